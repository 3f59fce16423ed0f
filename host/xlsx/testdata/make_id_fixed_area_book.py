#!/usr/bin/python3
"""Writes id_fixed_area_book.xlsx: the ID record as a fixed-area array
formula, the form an earlier version's spill takes and what
xlsxwriter's write_array_formula gives, for the test of writing the
formula again through its dialog. Run with Debian's python3
(python3-xlsxwriter):
    /usr/bin/python3 host/xlsx/testdata/make_id_fixed_area_book.py host/xlsx/testdata/id_fixed_area_book.xlsx

Sheet "Out": A1 an ID number, A12 a note of the user's;
  B2:C10 {=bt_idcard_info($A$1)}: the anchor and, as xlsxwriter writes
  them, zeros in the other cells of the area (no calculated values).
"""
import sys

import xlsxwriter

out = sys.argv[1] if len(sys.argv) > 1 else "id_fixed_area_book.xlsx"
wb = xlsxwriter.Workbook(out)
ws = wb.add_worksheet("Out")
ws.write_string(0, 0, "11010519491231001X")
ws.write_array_formula("B2:C10", "{=bt_idcard_info($A$1)}")
ws.write_string(11, 0, "备注")
wb.close()
