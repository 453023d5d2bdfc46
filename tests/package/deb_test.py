#!/usr/bin/python3
"""The server's Debian package as an administrator gets it: scripts/package builds it from the
native tree; dpkg-deb shows its files, modes, conffiles and maintainer scripts; lintian finds no
error; systemd-analyze verifies the unit; and the packaged binary, started from an unpacked copy
the way the unit starts it (its Environment=, EnvironmentFile= and ExecStart= read from the
packaged unit, the packaged configuration filled in for an embedded sample database),
answers a /login with the credentials of the credentials file, and refuses others.

  deb_test.py --root SRC --native-build DIR --version V --sampledb PATH --work DIR
"""
import argparse
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import urllib.parse
import urllib.request

FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)
    return cond


def env_file(path):
    """KEY=VALUE lines as systemd reads an EnvironmentFile: # and ; comments, values in single
    quotes taken as they are, in double quotes with \\ before \\ " ` $ dropped, bare ones
    trimmed with \\ escaping any character."""
    out = {}
    for raw in open(path, encoding="utf-8").read().splitlines():
        line = raw.strip()
        if not line or line[0] in "#;":
            continue
        key, _, value = line.partition("=")
        key, value = key.strip(), value.strip()
        if value[:1] == "'" and value.endswith("'") and len(value) >= 2:
            value = value[1:-1]
        elif value[:1] == '"' and value.endswith('"') and len(value) >= 2:
            value = re.sub(r'\\([\\"`$])', r'\1', value[1:-1])  # other \x stay as they are
        else:
            value = re.sub(r'\\(.)', r'\1', value)
        out[key] = value
    return out


def unit_settings(path):
    keys = {}
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if "=" in line and not line.startswith(("#", "[")):
            k, _, v = line.partition("=")
            keys.setdefault(k, []).append(v)
    return keys


def exec_start(template, env):
    """ExecStart= as systemd expands it: ${VAR} one word, $VAR a word of its own split at
    whitespace."""
    argv = []
    for word in template.split():
        m = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
        if m:
            argv.extend(env.get(m.group(1), "").split())
        else:
            argv.append(re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}", lambda g: env.get(g.group(1), ""), word))
    return argv


def post(url, fields):
    data = urllib.parse.urlencode(fields, encoding="cp1252").encode()
    with urllib.request.urlopen(urllib.request.Request(url, data=data), timeout=30) as r:
        return r.read().decode("cp1252")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--native-build", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--sampledb", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    v = a.version

    shutil.rmtree(a.work, ignore_errors=True)
    dist = os.path.join(a.work, "dist")
    os.makedirs(dist)
    subprocess.run([f"{a.root}/scripts/package", "--prebuilt", "--only", "deb",
                    "--native-build", a.native_build, "--out", dist], check=True, timeout=300)
    deb = os.path.join(dist, f"sqlwebserver_{v}_amd64.deb")
    if not check(os.path.exists(deb), f"no {deb}"):
        return 1
    r = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=dist, capture_output=True, text=True)
    check(r.returncode == 0 and f"sqlwebserver_{v}_amd64.deb: OK" in r.stdout, f"SHA256SUMS: {r.stdout}")

    # --- what dpkg-deb shows ------------------------------------------------------------------
    field = lambda name: subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True,
                                        text=True).stdout.strip()
    check(field("Package") == "sqlwebserver" and field("Version") == v
          and field("Architecture") == "amd64", "control: name, version or architecture")
    depends = field("Depends")
    check("libfbclient2" in depends and "libc6" in depends and "adduser" in depends,
          f"Depends: {depends}")
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True).stdout
    modes = {}
    for line in listing.splitlines():
        parts = line.split()
        modes["/" + parts[-1].lstrip("./")] = (parts[0], parts[1])
    expected = {
        "/usr/sbin/sqlwebserver": "-rwxr-xr-x",
        "/etc/sqlwebserver/sqlwebserver.conf": "-rw-r--r--",
        "/etc/sqlwebserver/credentials": "-rw-------",
        "/lib/systemd/system/sqlwebserver.service": "-rw-r--r--",
        "/etc/logrotate.d/sqlwebserver": "-rw-r--r--",
        "/usr/share/doc/sqlwebserver/nginx-sqlwebserver.conf": "-rw-r--r--",
        "/usr/share/doc/sqlwebserver/README.md": "-rw-r--r--",
        "/usr/share/doc/sqlwebserver/copyright": "-rw-r--r--",
        "/usr/share/doc/sqlwebserver/changelog.gz": "-rw-r--r--",
        "/usr/share/man/man8/sqlwebserver.8.gz": "-rw-r--r--",
    }
    for path, mode in expected.items():
        got = modes.get(path)
        check(got == (mode, "root/root"), f"{path}: {got}, expected {mode} root/root")

    ctl = os.path.join(a.work, "control")
    subprocess.run(["dpkg-deb", "-e", deb, ctl], check=True)
    conffiles = open(os.path.join(ctl, "conffiles")).read().split()
    check(sorted(conffiles) == sorted(["/etc/sqlwebserver/sqlwebserver.conf",
                                       "/etc/sqlwebserver/credentials",
                                       "/etc/logrotate.d/sqlwebserver"]), f"conffiles: {conffiles}")
    for script in ("postinst", "prerm", "postrm"):
        p = os.path.join(ctl, script)
        check(os.path.exists(p) and os.stat(p).st_mode & stat.S_IXUSR, f"{script} missing or not executable")
        check(subprocess.run(["sh", "-n", p]).returncode == 0, f"{script}: not valid sh")
    postinst = open(os.path.join(ctl, "postinst")).read()
    check(re.search(r"adduser --quiet --system --group .*sqlwebserver", postinst.replace("\\\n", " "))
          is not None, "postinst does not create the system user")
    check("chmod 0600 /etc/sqlwebserver/credentials" in postinst, "postinst leaves the credentials' mode")
    check("rm -rf /var/log/sqlwebserver" in open(os.path.join(ctl, "postrm")).read(),
          "postrm does not remove the logs on purge")

    # --- lintian ------------------------------------------------------------------------------
    r = subprocess.run(["lintian", "--tag-display-limit", "0", deb], capture_output=True, text=True,
                       timeout=240)
    errors = [l for l in r.stdout.splitlines() if l.startswith("E:")]
    check(not errors and r.returncode in (0, 1), f"lintian errors: {errors} (status {r.returncode})")
    if r.stdout.strip():
        print("lintian:\n" + r.stdout)

    # --- the unit -----------------------------------------------------------------------------
    root = os.path.join(a.work, "root")
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    unit = os.path.join(root, "lib/systemd/system/sqlwebserver.service")
    u = unit_settings(unit)
    for key, value in [("User", "sqlwebserver"), ("NoNewPrivileges", "yes"),
                       ("ProtectSystem", "strict"), ("ProtectHome", "yes"), ("PrivateTmp", "yes"),
                       ("LogsDirectory", "sqlwebserver")]:
        check(u.get(key) == [value], f"unit: {key}={u.get(key)}")
    check(u.get("EnvironmentFile") == ["/etc/sqlwebserver/sqlwebserver.conf",
                                       "/etc/sqlwebserver/credentials"],
          f"unit: EnvironmentFile={u.get('EnvironmentFile')}")
    check(not re.search(r"PASSWORD|_USER", u["ExecStart"][0]), "the credentials reach the command line")
    if shutil.which("systemd-analyze"):
        # The unit as installed, its binary at the unpacked copy's place.
        probe = os.path.join(a.work, "sqlwebserver.service")
        text = open(unit).read().replace("/usr/sbin/sqlwebserver", os.path.join(root, "usr/sbin/sqlwebserver"))
        open(probe, "w").write(text)
        r = subprocess.run(["systemd-analyze", "verify", "--man=no", "--recursive-errors=no", probe],
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 0 and not r.stderr.strip(), f"systemd-analyze verify: {r.stderr}")
    else:
        print("systemd-analyze is not installed: unit not verified")

    # --- the packaged binary with the packaged configuration ----------------------------------
    binary = os.path.join(root, "usr/sbin/sqlwebserver")
    r = subprocess.run([binary, "--version"], capture_output=True, text=True)
    check(r.stdout == f"sqlwebserver {v}\n", f"packaged sqlwebserver --version: {r.stdout!r}")

    db = os.path.join(a.work, "KVTSUPORTE.FDB")
    user, password = "SYSDBA", "s3 cr\"e$t\\x"  # blank, quote, dollar and backslash
    subprocess.run([a.sampledb, "--db", db], check=True, capture_output=True, timeout=120)
    logdir = os.path.join(a.work, "log")
    os.makedirs(logdir)
    # The administrator's edits: the packaged files with their commented examples filled in.
    conf = os.path.join(root, "etc/sqlwebserver/sqlwebserver.conf")
    text = open(conf).read()
    text = re.sub(r"(?m)^SQLWEBSERVER_DATABASES=.*$", f"SQLWEBSERVER_DATABASES='--database {db}'", text)
    text = re.sub(r"(?m)^SQLWEBSERVER_PORT=.*$", "SQLWEBSERVER_PORT=0", text)
    text = re.sub(r"(?m)^SQLWEBSERVER_LOG=.*$", f"SQLWEBSERVER_LOG={logdir}/sqlwebserver.log", text)
    open(conf, "w").write(text)
    cred = os.path.join(root, "etc/sqlwebserver/credentials")
    text = open(cred).read()
    check("#SQLWEBSERVER_USER=" in text and "#SQLWEBSERVER_PASSWORD=" in text,
          "the credentials file has no examples")
    text = re.sub(r"(?m)^#SQLWEBSERVER_USER=.*$", f"SQLWEBSERVER_USER={user}", text)
    text = re.sub(r"(?m)^#SQLWEBSERVER_PASSWORD=.*$", lambda m: f"SQLWEBSERVER_PASSWORD='{password}'", text)
    open(cred, "w").write(text)

    env = {}
    for assignment in shlex.split(" ".join(u.get("Environment", []))):
        k, _, val = assignment.partition("=")
        env[k] = val
    for f in u["EnvironmentFile"]:
        env.update(env_file(os.path.join(root, f.lstrip("-/"))))
    argv = exec_start(u["ExecStart"][0], env)
    check(argv[0] == "/usr/sbin/sqlwebserver", f"ExecStart runs {argv[0]}")
    argv[0] = binary
    child_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    child_env.update({k: val for k, val in env.items() if k.startswith("SQLWEBSERVER_")})
    proc = subprocess.Popen(argv, env=child_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    try:
        first = proc.stdout.readline()
        m = re.match(r"listening on ([0-9.]+):(\d+)", first)
        if check(m is not None, f"the packaged server did not start: {first!r} {proc.stderr.read() if proc.poll() is not None else ''}"):
            base = f"http://{m.group(1)}:{m.group(2)}/ikvtwebserver.dll"
            ok = post(base + "/login", {"db": db, "u": user.lower(), "p": password})
            check(ok == "true", f"/login with the credentials file's user and password: {ok!r}")
            bad = post(base + "/login", {"db": db, "u": user, "p": password + " "})
            check(bad == "false", f"/login with another password: {bad!r}")
            other = post(base + "/login", {"db": db + "x", "u": user, "p": password})
            check(other == "false", f"/login for a database not in the conf file: {other!r}")
    finally:
        proc.terminate()
        proc.wait(timeout=30)
    log = open(os.path.join(logdir, "sqlwebserver.log"), encoding="utf-8", errors="replace").read() \
        if os.path.exists(os.path.join(logdir, "sqlwebserver.log")) else ""
    check(log.count("/login") == 3 and password not in log, f"the configured log: {log!r}")

    # --- the nginx example is the README's ----------------------------------------------------
    example = open(os.path.join(root, "usr/share/doc/sqlwebserver/nginx-sqlwebserver.conf")).read()
    readme = open(os.path.join(a.root, "README.md")).read()
    body = "\n".join(l for l in example.splitlines() if not l.startswith("#"))
    check(body.strip() and all(("    " + l if l else "") in readme for l in body.splitlines()),
          "the packaged nginx example differs from the README's")
    check(shutil.which("nginx") is None or subprocess.run(
        ["nginx", "-t", "-q", "-p", a.work, "-c", write_nginx_conf(a.work, example)],
        capture_output=True).returncode == 0, "nginx does not accept the packaged example")

    if FAILURES:
        print(f"{len(FAILURES)} failure(s)")
        return 1
    print("deb: contents, maintainer scripts, lintian, unit, packaged server's /login: as expected")
    return 0


def write_nginx_conf(work, example):
    """A minimal nginx.conf around the example (an http-level snippet), for nginx -t."""
    path = os.path.join(work, "nginx-test.conf")
    with open(path, "w") as f:
        f.write(f"pid {work}/nginx.pid;\nerror_log {work}/nginx-error.log;\n"
                f"events {{}}\nhttp {{\n access_log off;\n{example}\n}}\n")
    return path


if __name__ == "__main__":
    sys.exit(main())
