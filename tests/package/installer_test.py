#!/usr/bin/python3
"""The Windows release as IT installs it: scripts/package makes the installer, the ZIP and their
SHA-256 sums from the win32 tree; the installer runs silently under Wine into a prefix of the
test's own, over an older Vendrola.dll (with and without a version resource) and into a new
folder, with the fbclient.dll bridge in place, with a foreign DLL of that name beside the host,
with the bridge's placeholder alone (a file that does not load) and with no fbclient.dll at all; kvthost.exe opens the installed module; a running host
keeps everything as it was; the uninstaller puts the older DLL back.

  installer_test.py --root SRC --win32-build DIR --version V --work DIR
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

import pefile

FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)
    return cond


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def snapshot(folder):
    return {n: sha(os.path.join(folder, n)) for n in sorted(os.listdir(folder))}


class Wine:
    """Programs of the prefix run straight through wine, with the environment of scripts/wine-env
    (its prefix, display and fbclient bridge), so that `wineserver -w` waits for all of them."""

    def __init__(self, root):
        subprocess.run([f"{root}/scripts/wine-env", "--prime"], check=True, capture_output=True,
                       timeout=300)
        out = subprocess.run(["bash", "-c", f"source '{root}/scripts/wine-env' && env -0"],
                             check=True, capture_output=True, timeout=300).stdout
        self.env = dict(kv.split("=", 1) for kv in out.decode().split("\0") if "=" in kv)
        self.prefix = self.env["WINEPREFIX"]

    def c(self, windows_path):
        """The Linux path of C:\\..."""
        assert windows_path[:3].upper() == "C:\\"
        return os.path.join(self.prefix, "drive_c", *windows_path[3:].split("\\"))

    def run(self, args, bridge=True, cwd=None, timeout=120):
        """Status and standard output. The output goes through a file, not a pipe: the
        wineserver that Wine starts would keep a pipe open for as long as it lingers."""
        env = dict(self.env)
        if not bridge:
            env.pop("WINEDLLPATH", None)
        with tempfile.TemporaryFile() as out:
            r = subprocess.run(["wine"] + args, env=env, cwd=cwd, stdout=out,
                               stderr=subprocess.DEVNULL, timeout=timeout)
            out.seek(0)
            return r.returncode, out.read().decode("utf-8", "replace")

    def start(self, args, cwd=None):
        return subprocess.Popen(["wine"] + args, env=self.env, cwd=cwd,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait_all(self):
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=120)

    def kill_all(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
        self.wait_all()


def read_log(folder):
    p = os.path.join(folder, "Vendrola-instalacao.log")
    if not os.path.exists(p):
        return ""
    with open(p, "rb") as f:
        return f.read().decode("utf-16")


def old_builds(dll, work):
    """Vendrola.dll as an older release left it: the same file with version 0.9.0.0, and one
    from before version resources (the type of its VERSIONINFO renamed, so none is found)."""
    versioned = os.path.join(work, "old-0.9.dll")
    pe = pefile.PE(dll)
    fixed = pe.VS_FIXEDFILEINFO[0]
    fixed.FileVersionMS, fixed.FileVersionLS = 0x00000009, 0
    fixed.ProductVersionMS, fixed.ProductVersionLS = 0x00000009, 0
    pe.write(versioned)
    pe.close()
    plain = os.path.join(work, "old-plain.dll")
    pe = pefile.PE(dll)
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == pefile.RESOURCE_TYPE["RT_VERSION"]:
            entry.struct.Name = 0x7F00
    pe.write(plain)
    pe.close()
    return versioned, plain


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--win32-build", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    v = a.version
    v4 = ".".join((v.split(".") + ["0"] * 4)[:4])

    shutil.rmtree(a.work, ignore_errors=True)
    dist = os.path.join(a.work, "dist")
    os.makedirs(dist)
    built_dll = os.path.join(a.win32_build, "bin", "Vendrola.dll")
    kvthost = os.path.join(a.win32_build, "bin", "kvthost.exe")

    # --- the files of the release -------------------------------------------------------------
    subprocess.run([f"{a.root}/scripts/package", "--prebuilt", "--only", "windows",
                    "--win32-build", a.win32_build, "--out", dist], check=True, timeout=300)
    installer = os.path.join(dist, f"Vendrola-{v}-instalador.exe")
    zip_path = os.path.join(dist, f"Vendrola-{v}.zip")
    check(os.path.exists(installer), f"no {installer}")
    r = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=dist, capture_output=True, text=True)
    check(r.returncode == 0 and r.stdout.count(": OK") == 2, f"SHA256SUMS: {r.stdout}{r.stderr}")
    with zipfile.ZipFile(zip_path) as z:
        names = sorted(z.namelist())
        check(names == [f"Vendrola-{v}/", f"Vendrola-{v}/LEIAME.txt", f"Vendrola-{v}/Vendrola.dll"],
              f"ZIP holds {names}")
        check(z.read(f"Vendrola-{v}/Vendrola.dll") == open(built_dll, "rb").read(),
              "the ZIP's Vendrola.dll is not the build's")
        leia = z.read(f"Vendrola-{v}/LEIAME.txt")
        check(leia.startswith(b"\xef\xbb\xbf") and b"\n" not in leia.replace(b"\r\n", b""),
              "LEIAME.txt is not UTF-8 with BOM and CR LF lines")
        text = leia.decode("utf-8-sig")
        check(f"Vendrola {v}" in text and "fbclient.dll" in text and "Firebird 3" in text
              and "@" not in text, "LEIAME.txt lacks the version or the fbclient note")

    wine = Wine(a.root)
    versioned, plain = old_builds(built_dll, a.work)
    new_hash, versioned_hash, plain_hash = sha(built_dll), sha(versioned), sha(plain)
    base = wine.c("C:\\pkgtest")
    shutil.rmtree(base, ignore_errors=True)
    placeholder = wine.c("C:\\windows\\system32\\fbclient.dll")
    uninst_key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vendrola"

    def install(win_dir, bridge=True):
        return wine.run([installer, "/S", f"/D={win_dir}"], bridge=bridge)[0]

    def uninstall(folder):
        rc = wine.run([os.path.join(folder, "Desinstalar-Vendrola.exe"), "/S"])[0]
        wine.wait_all()  # the uninstaller runs from a copy of itself that it starts and leaves
        return rc

    # --- over an older versioned build, fbclient bridge in place ------------------------------
    win_a = "C:\\pkgtest\\a\\Bin"
    A = wine.c(win_a)
    os.makedirs(A)
    shutil.copy(versioned, os.path.join(A, "Vendrola.dll"))
    shutil.copy(kvthost, A)
    rc = install(win_a)
    check(rc == 0, f"install over 0.9: status {rc}")
    backup = f"Vendrola.dll.0.9.0.0.bak"
    check(sha(os.path.join(A, "Vendrola.dll")) == new_hash, "the new DLL is not in the chosen folder")
    check(os.path.exists(os.path.join(A, backup)) and sha(os.path.join(A, backup)) == versioned_hash,
          f"the replaced DLL is not kept as {backup}: {os.listdir(A)}")
    check(os.path.exists(os.path.join(A, "Desinstalar-Vendrola.exe")), "no uninstaller")
    log = read_log(A)
    check("fbclient.dll: C:\\windows\\system32\\fbclient.dll (Firebird 3" in log
          and "precisa" not in log, f"with the bridge, the log says: {log}")
    rc, out = wine.run(["reg", "query", uninst_key, "/v", "DisplayVersion"])
    check(rc == 0 and v in out, f"no uninstall entry with version {v}: {out}")

    # The host in that folder loads the installed module by name and opens it.
    host_log = wine.c("C:\\pkgtest\\a\\host.log")
    rc = wine.run(["kvthost.exe", "--open", "--answer-boxes", "--quit-after", "1500",
                   "--log", "C:\\pkgtest\\a\\host.log"], cwd=A)[0]
    text = open(host_log, "rb").read().decode("cp1252") if os.path.exists(host_log) else ""
    check("Description Vendrola" in text and "CallProc returned; window" in text,
          f"kvthost did not open the installed module (status {rc}): {text}")

    # The same version again (a repair): the copy of the older build stays the one to restore.
    rc = install(win_a)
    check(rc == 0, f"reinstall: status {rc}")
    check(not os.path.exists(os.path.join(A, f"Vendrola.dll.{v4}.bak")),
          "a reinstallation kept the same version as the copy to restore")

    # A running host has the DLL loaded: nothing changes, the status says so.
    os.remove(host_log)
    before = snapshot(A)
    host = wine.start(["kvthost.exe", "--answer-boxes", "--log", "C:\\pkgtest\\a\\host.log"], cwd=A)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and host.poll() is None:
        if os.path.exists(host_log) and "Category" in open(host_log, "rb").read().decode("cp1252"):
            break
        time.sleep(0.1)
    rc = install(win_a)
    check(rc == 2, f"install while the host runs: status {rc}, expected 2")
    after = snapshot(A)
    after.pop("host.log", None)
    check(after == before, f"install while the host runs changed the folder: {before} -> {after}")
    # The uninstaller too (run in place with _?=, so that its status is its own).
    rc = wine.run([os.path.join(A, "Desinstalar-Vendrola.exe"), "/S", f"_?={win_a}"])[0]
    check(rc == 2, f"uninstall while the host runs: status {rc}, expected 2")
    after = snapshot(A)
    after.pop("host.log", None)
    check(after == before, f"uninstall while the host runs changed the folder: {before} -> {after}")
    wine.kill_all()
    host.wait(timeout=30)

    rc = uninstall(A)
    check(rc == 0, f"uninstall: status {rc}")
    left = sorted(os.listdir(A))
    check(left == ["Vendrola.dll", "kvthost.exe"], f"after uninstall the folder holds {left}")
    check(sha(os.path.join(A, "Vendrola.dll")) == versioned_hash, "the uninstaller did not restore 0.9")
    rc, out = wine.run(["reg", "query", uninst_key])
    check(rc != 0, f"the uninstall entry is still there: {out}")

    # --- fbclient.dll beside the host comes first: one that loads but is no Firebird 3 client
    # (a 32-bit DLL without fb_get_master_interface) is the one the host would take. Without the
    # bridge on WINEDLLPATH: with it, Wine loads the bridge (a builtin) for any fbclient.dll.
    win_d = "C:\\pkgtest\\d\\Bin"
    D = wine.c(win_d)
    os.makedirs(D)
    shutil.copy(built_dll, os.path.join(D, "fbclient.dll"))
    rc = install(win_d, bridge=False)
    log = read_log(D)
    check(rc == 0 and f"fbclient.dll: {win_d}\\fbclient.dll não serve" in log
          and "O modo direto precisa" in log,
          f"with a foreign fbclient.dll beside the host: status {rc}, log {log}")
    rc = uninstall(D)
    check(rc == 0 and sorted(os.listdir(D)) == ["fbclient.dll"], f"uninstall left {os.listdir(D)}")

    # --- fbclient.dll: its placeholder alone (does not load), then none at all ----------------
    moved = placeholder + ".moved"
    win_b = "C:\\pkgtest\\b\\Bin"
    B = wine.c(win_b)
    os.makedirs(B)
    shutil.copy(plain, os.path.join(B, "Vendrola.dll"))
    rc = install(win_b, bridge=False)
    check(rc == 0, f"install over an unversioned build: status {rc}")
    check(sha(os.path.join(B, "Vendrola.dll.sem-versao.bak")) == plain_hash
          if os.path.exists(os.path.join(B, "Vendrola.dll.sem-versao.bak")) else False,
          f"an unversioned DLL is not kept as Vendrola.dll.sem-versao.bak: {os.listdir(B)}")
    log = read_log(B)
    check("system32\\fbclient.dll não serve" in log and "O modo direto precisa" in log
          and "o modo remoto não" in log, f"with a client that does not load, the log says: {log}")
    rc = uninstall(B)
    check(rc == 0 and sha(os.path.join(B, "Vendrola.dll")) == plain_hash
          and sorted(os.listdir(B)) == ["Vendrola.dll"],
          f"uninstall did not restore the unversioned DLL: {os.listdir(B)}")

    os.rename(placeholder, moved)
    try:
        win_c = "C:\\pkgtest\\c\\Novo"  # a folder that is not there yet
        C = wine.c(win_c)
        rc = install(win_c, bridge=False)
        check(rc == 0, f"install into a new folder: status {rc}")
        check(os.path.exists(C) and sha(os.path.join(C, "Vendrola.dll")) == new_hash,
              "no DLL in the new folder")
        check(not [n for n in os.listdir(C) if n.endswith(".bak")], "a backup without a DLL before")
        log = read_log(C)
        check("fbclient.dll: não encontrado" in log and "O modo direto precisa" in log,
              f"without any client, the log says: {log}")
        check(f"Vendrola.dll {v} instalado" in log, f"the log does not say the DLL went in: {log}")
        rc = uninstall(C)
        check(rc == 0 and os.listdir(C) == [], f"uninstall left {os.listdir(C)}")
    finally:
        os.rename(moved, placeholder)
        wine.kill_all()

    if FAILURES:
        print(f"{len(FAILURES)} failure(s)")
        return 1
    print("installer: upgrade, reinstall, in use, unversioned, new folder, four fbclient cases, "
          "uninstall: all as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
