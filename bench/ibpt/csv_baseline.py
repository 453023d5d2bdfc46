#!/usr/bin/env python3
"""Python's csv module reading an IBPT table: semicolon delimiter, Windows-1252, every row kept.

Usage: csv_baseline.py FILE RUNS  -> prints "<best seconds> <rows>".
"""
import csv
import sys
import time


def read(path):
    with open(path, encoding="cp1252", newline="") as f:
        return list(csv.reader(f, delimiter=";"))


def main():
    path, runs = sys.argv[1], int(sys.argv[2])
    best, rows = None, 0
    for _ in range(runs):
        t = time.perf_counter()
        rows = len(read(path))
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    print(f"{best:.6f} {rows}")


if __name__ == "__main__":
    main()
