#!/usr/bin/python3
"""Python baseline for the row parsing measured by livefeed_bench: the same
rows (100 symbols, 100 rows per message, 32 parts each) parsed into 33-key
records with float() the straightforward way. Prints rows/s.

usage: bench_parse_reference.py [ROWS]
"""
import sys
import time

KEYS = ["symbol", "name", "open", "preClose", "lastPrice", "high", "low", "col6", "col7", "volume",
        "turnOver"] + [f"{side}{kind}{i}" for side in ("bid", "ask") for i in range(1, 6)
                       for kind in ("Volume", "Price")] + ["date", "time"]


def row_head(i):
    p = 10.0 + i * 0.37
    nums = [f"{p:.2f}", f"{p - 0.1:.2f}", f"{p + 0.05:.2f}", f"{p + 0.3:.2f}", f"{p - 0.2:.2f}",
            f"{p + 0.04:.2f}", f"{p + 0.06:.2f}", str(123456700 + i), f"{98765432.125 + i:.3f}"]
    for k, d in enumerate((0, -0.01, -0.02, -0.03, -0.04)):
        nums += [str(100 * (k + 1) + i), f"{p + d:.2f}"]
    for k, d in enumerate((0.01, 0.02, 0.03, 0.04, 0.05)):
        nums += [str(100 * (k + 6) + i), f"{p + d:.2f}"]
    return f"sh{600000 + i}=股票{i}," + ",".join(nums) + ",2024-06-07,"


def main():
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    heads = [row_head(i) for i in range(100)]
    msgs = ["\n".join(heads[r % 100] + "15:00:00" for r in range(start, min(start + 100, rows)))
            for start in range(0, rows, 100)]
    t0 = time.perf_counter()
    parsed = 0
    for msg in msgs:
        for row in msg.split("\n"):
            trimmed = row.strip()
            if not trimmed or len(trimmed.split(",")) < 32:
                continue
            cols = row.split(",")
            symbol, name = cols[0].split("=")[:2]
            values = [symbol, name] + [float(c) for c in cols[1:30]] + [cols[30], cols[31]]
            record = dict(zip(KEYS, values))
            parsed += record is not None
    secs = time.perf_counter() - t0
    print(f"python reference parse: {parsed} rows in {secs:.3f} s: {parsed / secs / 1e6:.2f} M rows/s")


if __name__ == "__main__":
    main()
