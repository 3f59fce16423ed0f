#!/usr/bin/python3
"""The openpyxl side of bench/xlsx_vs_openpyxl.sh: the same workbook as
xlsx_bench (ROWS x 10: five columns of numbers, five of texts).
  xlsx_openpyxl.py write FILE [ROWS]
  xlsx_openpyxl.py read FILE
"""
import math
import sys
import time

from openpyxl import Workbook, load_workbook

mode, path = sys.argv[1], sys.argv[2]
t0 = time.monotonic()
if mode == "write":
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    wb = Workbook()
    ws = wb.active
    for r in range(rows):
        ws.append([float(r), r * 0.5, float(r % 97), math.sqrt(r), -float(r),
                   f"name{r}", f"类别{r % 100}", f"text {r % 1000}", "x", f"中文文本{r}"])
    wb.save(path)
    print(f"write {rows} rows: {time.monotonic() - t0:.3f} s")
else:
    wb = load_workbook(path)
    ws = wb.worksheets[0]
    total = 0.0
    texts = cells = 0
    for row in ws.iter_rows(values_only=True):
        for v in row:
            if v is None:
                continue
            cells += 1
            if isinstance(v, (int, float)):
                total += v
            else:
                texts += len(v.encode("utf-8"))
    print(f"read {cells} cells: {time.monotonic() - t0:.3f} s (checksum {total:.1f}, {texts} text bytes)")
