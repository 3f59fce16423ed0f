#!/usr/bin/python3
"""Writes openpyxl_book.xlsx: the workbook the .xlsx round-trip tests load,
save and compare. Run with Debian's python3 (python3-openpyxl):
    /usr/bin/python3 host/xlsx/testdata/make_openpyxl_book.py host/xlsx/testdata/openpyxl_book.xlsx
"""
import datetime
import sys

from openpyxl import Workbook
from openpyxl.chart import BarChart, Reference
from openpyxl.formatting.rule import FormulaRule, CellIsRule, ColorScaleRule
from openpyxl.styles import Font, PatternFill
from openpyxl.worksheet.hyperlink import Hyperlink

out = sys.argv[1] if len(sys.argv) > 1 else "openpyxl_book.xlsx"
wb = Workbook()
ws = wb.active
ws.title = "数据"
ws.append(["名称", "数量", "单价", "日期", "备注"])
rows = [
    ("苹果", 3, 2.5, datetime.datetime(2024, 1, 31), "first"),
    ("香蕉", 12, 0.75, datetime.datetime(2024, 2, 29, 13, 30), "  padded  "),
    ("橙子", -4, 1e-7, datetime.datetime(1999, 12, 31), "line1\nline2"),
    ("001", 0, 123456789.123, datetime.datetime(2000, 1, 1), "a < b & c > 'd'"),
]
for r in rows:
    ws.append(list(r))
for r in range(2, 6):
    ws.cell(row=r, column=4).number_format = "yyyy/mm/dd"
    ws.cell(row=r, column=6, value=f"=B{r}*C{r}")
ws["A5"].number_format = "@"
ws["B7"] = True
ws["C7"] = False
ws["D7"] = "#N/A"
ws["B8"] = "=SUM(B2:B5)"
ws["B9"] = '=IF(B8>10,"大","小")'
ws["H2"] = "=B2:B5*2"
ws.formula_attributes["H2"] = {"t": "array", "ref": "H2:H5"}
ws["A1"].font = Font(bold=True)
ws["B1"].font = Font(bold=True, italic=True, color="FFFF0000")
ws["C1"].fill = PatternFill("solid", fgColor="FF00FF00")
ws["C2"].number_format = "0.00"
ws.column_dimensions["A"].width = 20
ws.column_dimensions["E"].width = 30
ws.row_dimensions[3].height = 30

ws["A10"] = "跳到 Sheet 2"
ws["A10"].hyperlink = Hyperlink(ref="A10", location="'Sheet 2'!A1", display="跳到 Sheet 2")
ws["A11"] = "外部"
ws["A11"].hyperlink = "https://example.com/a?b=1&c=2"

ws.conditional_formatting.add(
    "A1:ZZ100", FormulaRule(formula=['find("1",$B1)>0'], fill=PatternFill(bgColor="FFFFC7CE"), stopIfTrue=False))
ws.conditional_formatting.add(
    "A1:ZZ100", FormulaRule(formula=['$B1="t"'], font=Font(color="FFFFFFFF", bold=True, underline="double")))
ws.conditional_formatting.add("B2:B5", CellIsRule(operator="greaterThan", formula=["5"], font=Font(italic=True)))
ws.conditional_formatting.add("C2:C5", ColorScaleRule(start_type="min", start_color="FFF8696B",
                                                      end_type="max", end_color="FF63BE7B"))

chart = BarChart()
chart.title = "数量"
chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=5), titles_from_data=True)
chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=5))
ws.add_chart(chart, "J2")

ws2 = wb.create_sheet("Sheet 2")
ws2["A1"] = "它's here"
ws2["B2"] = 42
ws2["C3"] = "=数据!B2+1"
wb.create_sheet("空").sheet_state = "hidden"
cs = wb.create_chartsheet("图表页")
pie = BarChart()
pie.add_data(Reference(ws, min_col=3, min_row=1, max_row=5), titles_from_data=True)
cs.add_chart(pie)
wb.save(out)
