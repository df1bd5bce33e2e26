#!/usr/bin/python3
"""The floor of reading a holders file: Python's csv module reading the same
file the import reads, decoded the same way, every row into a list. Times the
read alone (the interpreter's start is not counted) and prints one BENCH line.
  holders_csv_floor.py FILE RUNS"""
import csv
import sys
import time

path, runs = sys.argv[1], int(sys.argv[2])
samples = []
for _ in range(runs):
    t0 = time.perf_counter()
    with open(path, newline="", encoding="cp1252") as f:
        rows = list(csv.reader(f, delimiter=";"))
    samples.append((time.perf_counter() - t0) * 1e6)
    assert len(rows) > 1
samples.sort()
med = samples[len(samples) // 2]
p99 = samples[int(0.99 * (len(samples) - 1))]
print(f"BENCH|batch files: Python csv reading the same 50,000 holders (floor)|{runs}|{med:.1f}|{p99:.1f}")
