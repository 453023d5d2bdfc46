#!/usr/bin/python3
"""The release's version where users and support read it: the VERSIONINFO resource of each
Windows file (read back with pefile, as Explorer's Properties -> Details shows it) and the
--version of each program, native and under Wine, against the version the build was given.

  version_test.py --version V --company C --year Y --win32-bin DIR --wine-env SCRIPT
                  --native NAME=PATH...
"""
import argparse
import os
import subprocess
import sys
import tempfile

import pefile

WINDOWS_FILES = ["Vendrola.dll", "kvthost.exe", "vendrola-cli.exe", "sampledb.exe"]
# The programs with --version, and the Windows builds of them.
WINDOWS_PROGRAMS = ["vendrola-cli.exe", "sampledb.exe"]


def version_resource(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        return None, None, None
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings, translations = {}, []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                for k, v in table.entries.items():
                    strings[k.decode()] = v.decode()
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                translations.append(var.entry.get(b"Translation"))  # "0x0416 0x04b0"
    return ({"file": numbers(fixed.FileVersionMS, fixed.FileVersionLS),
             "product": numbers(fixed.ProductVersionMS, fixed.ProductVersionLS),
             "type": fixed.FileType}, strings, translations)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--version", required=True)
    ap.add_argument("--company", required=True)
    ap.add_argument("--year", required=True)
    ap.add_argument("--win32-bin", required=True)
    ap.add_argument("--wine-env", required=True)
    ap.add_argument("--native", action="append", default=[])
    a = ap.parse_args()

    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)

    parts = [int(p) for p in a.version.split(".")]
    numeric = tuple((parts + [0, 0, 0, 0])[:4])

    for name in WINDOWS_FILES:
        path = os.path.join(a.win32_bin, name)
        if not os.path.exists(path):
            failures.append(f"{name}: not built ({path})")
            continue
        fixed, s, translations = version_resource(path)
        if fixed is None:
            failures.append(f"{name}: no version resource")
            continue
        check(fixed["file"] == numeric, f"{name}: FILEVERSION {fixed['file']} != {numeric}")
        check(fixed["product"] == numeric, f"{name}: PRODUCTVERSION {fixed['product']} != {numeric}")
        # VFT_DLL = 2, VFT_APP = 1.
        check(fixed["type"] == (2 if name.endswith(".dll") else 1), f"{name}: FILETYPE {fixed['type']}")
        expected = {
            "FileVersion": a.version,
            "ProductVersion": a.version,
            "ProductName": "Vendrola",
            "CompanyName": a.company,
            "OriginalFilename": name,
            "LegalCopyright": f"© {a.year} {a.company}",
        }
        for key, value in expected.items():
            check(s.get(key) == value, f"{name}: {key} = {s.get(key)!r}, expected {value!r}")
        desc = s.get("FileDescription", "")
        check(len(desc) > 10, f"{name}: FileDescription {desc!r}")
        # Portuguese, its accents intact through the resource compiler (UTF-16 in the file).
        if name == "Vendrola.dll":
            check("parametrizações fiscais" in desc, f"{name}: FileDescription {desc!r}")
        # Portuguese (Brazil), Unicode: what the string table's block is named after.
        check("0x0416 0x04b0" in translations,
              f"{name}: Translation {translations}")

    def version_line(cmd):
        # Into a file, not a pipe: a wineserver that Wine starts keeps its copy of the pipe open
        # for as long as it lingers.
        with tempfile.TemporaryFile() as out:
            r = subprocess.run(cmd, stdout=out, stderr=subprocess.DEVNULL, timeout=120)
            out.seek(0)
            return r.returncode, out.read().decode("ascii", "replace").replace("\r", "")

    for item in a.native:
        prog, path = item.split("=", 1)
        rc, out = version_line([path, "--version"])
        check(rc == 0 and out == f"{prog} {a.version}\n",
              f"{prog} --version: status {rc}, printed {out!r}")

    for name in WINDOWS_PROGRAMS:
        prog = name[:-4]
        rc, out = version_line([a.wine_env, "wine", os.path.join(a.win32_bin, name), "--version"])
        check(rc == 0 and out == f"{prog} {a.version}\n",
              f"{name} --version under Wine: status {rc}, printed {out!r}")

    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1
    print(f"version {a.version}: {len(WINDOWS_FILES)} version resources and "
          f"{len(a.native) + len(WINDOWS_PROGRAMS)} --version outputs agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
