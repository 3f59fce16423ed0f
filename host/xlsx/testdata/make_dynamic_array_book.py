#!/usr/bin/python3
"""Writes dynamic_array_book.xlsx: spills in the form the spreadsheet program
saves them (the dynamic-array cell metadata), beside a fixed-area array
formula, for the tests of reading and writing spills. Run with Debian's
python3 (python3-xlsxwriter):
    /usr/bin/python3 host/xlsx/testdata/make_dynamic_array_book.py host/xlsx/testdata/dynamic_array_book.xlsx

Sheet "S": B1:B4 = a, b, a, c;
  A1  =unique(B1:B4), a spill over A1:A3 holding a, b, c;
  D1  {=B1:B2}, a fixed-area array formula over D1:D2 holding a, b;
  F1  =_xlfn.SORT(B1:B4), a spill of the spreadsheet's own function over
      F1:F4 holding a, a, b, c (kept by brivex, which does not calculate it).
"""
import sys

import xlsxwriter

out = sys.argv[1] if len(sys.argv) > 1 else "dynamic_array_book.xlsx"
wb = xlsxwriter.Workbook(out)
ws = wb.add_worksheet("S")
for i, v in enumerate(["a", "b", "a", "c"]):
    ws.write_string(i, 1, v)
ws.write_dynamic_array_formula("A1:A3", "=unique(B1:B4)", None, "a")
ws.write_array_formula("D1:D2", "{=B1:B2}", None, "a")
ws.write_dynamic_array_formula("F1:F4", "=_xlfn.SORT(B1:B4)", None, "a")
# The other cells of each area hold values only, as the spreadsheet saves them.
for r, v in [(1, "b"), (2, "c")]:
    ws.write_string(r, 0, v)
ws.write_string(1, 3, "b")
for r, v in [(1, "a"), (2, "b"), (3, "c")]:
    ws.write_string(r, 5, v)
wb.close()
