#!/usr/bin/python3
"""Writes the workbooks the brivexpy tests run the commands on. Run with
Debian's python3 (python3-openpyxl) from this folder:
    /usr/bin/python3 make_books.py
"""
import datetime

from openpyxl import Workbook
from openpyxl.chart import BarChart, LineChart, Reference
from openpyxl.styles import Font, PatternFill


def data_sheet(ws):
    ws.append(["月份", "收入", "支出"])
    for m in range(1, 7):
        ws.append([f"{m}月", m * 100, m * 60])


def bar(ws, title, height_cm=7.5, width_cm=15):
    ch = BarChart()
    ch.title = title
    ch.height = height_cm
    ch.width = width_cm
    ch.add_data(Reference(ws, min_col=2, min_row=1, max_row=7), titles_from_data=True)
    return ch


# Sheets with names that need quoting in a link, and a chart sheet.
wb = Workbook()
ws = wb.active
ws.title = "数据"
data_sheet(ws)
wb.create_sheet("My Sheet")["A1"] = "blank in name"
wb.create_sheet("Q1-2024")["A1"] = "dash"
wb.create_sheet("O'Brien")["A1"] = "apostrophe"
wb.create_sheet("汇总（一）")["A1"] = "full-width brackets"
cs = wb.create_chartsheet("图表页")
cs.add_chart(bar(ws, "收入图"))
wb.save("sheets.xlsx")

# Five charts: three in a ragged top row (tops 0, 15 and 30 points), two
# lower. The active cell A1 (a single cell) selects them all for capture.
wb = Workbook()
ws = wb.active
ws.title = "图表"
data_sheet(ws)
for anchor, title in [("J2", "二"), ("A1", "一"), ("S3", "三"), ("B25", "四"), ("K30", "五")]:
    ws.add_chart(bar(ws, title, height_cm=6, width_cm=10), anchor)
# Two small charts exactly 50 points apart (rows of 25 points).
ws2 = wb.create_sheet("相距50")
data_sheet(ws2)
for r in range(1, 40):
    ws2.row_dimensions[r].height = 25
ws2.add_chart(bar(ws2, "上", height_cm=1.5, width_cm=6), "E1")
ws2.add_chart(bar(ws2, "下", height_cm=1.5, width_cm=6), "E3")
# One chart only.
ws3 = wb.create_sheet("单图")
data_sheet(ws3)
ws3.add_chart(bar(ws3, "唯一"), "E2")
wb.save("charts.xlsx")

# Cells to capture: a selection A1:C5 saved in the sheet view.
wb = Workbook()
ws = wb.active
ws.title = "表格"
ws.append(["名称", "数量", "日期"])
ws.append(["苹果", 3, datetime.datetime(2024, 1, 31)])
ws.append(["香蕉", 12.5, datetime.datetime(2024, 2, 29)])
ws.append(["橙子", -4, datetime.datetime(1999, 12, 31)])
ws.append(["合计", "=SUM(B2:B4)", None])
for c in "ABC":
    ws[f"{c}1"].font = Font(bold=True)
ws["A5"].fill = PatternFill("solid", fgColor="FFFFC7CE")
ws.column_dimensions["A"].width = 20
ws.column_dimensions["C"].width = 14
ws.row_dimensions[1].height = 30
ws.sheet_view.selection[0].sqref = "A1:C5"
ws.sheet_view.selection[0].activeCell = "A1"
wb.save("cells.xlsx")

# Books to merge.
wb = Workbook()
ws = wb.active
ws.append(["姓名", "分数"])
ws.append(["张三", 90])
ws.append(["李四", 85.5])
ws2 = wb.create_sheet("其他")
ws2["A1"] = "not the active sheet"
wb.save("merge_a.xlsx")

wb = Workbook()
ws = wb.active
ws.append(["编号", "名称", "日期", "备注"])
ws.append([1, "甲", datetime.datetime(2024, 3, 1), "x"])
wb.save("merge_b.xlsx")

wb = Workbook()
wb.active["A1"] = "sheet two is active"
wb.create_sheet("空")
wb.active = 1
wb.save("merge_empty.xlsx")

wb = Workbook()
wb.active["C3"] = "只有一格"
wb.save("q1.report.xlsx")

with open("corrupt.xlsx", "wb") as f:
    f.write(b"this is not a zip file\n")

# A book to run the commands on.
wb = Workbook()
wb.active.title = "Sheet1"
wb.active["A1"] = "host"
wb.save("host.xlsx")
