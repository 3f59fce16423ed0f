#!/usr/bin/python3
"""Prints, as JSON, what openpyxl reads of a workbook: sheet order, cell
values and formulas, number formats, fonts and fills, column widths, row
heights, hyperlinks, conditional formats and charts. The .xlsx tests compare
this dump for a workbook before and after our load and save.
Usage: /usr/bin/python3 dump_xlsx.py BOOK.xlsx
"""
import datetime
import json
import sys

from openpyxl import load_workbook


def val(v):
    if isinstance(v, datetime.datetime):
        return ["datetime", v.isoformat()]
    if hasattr(v, "text") and hasattr(v, "ref"):  # ArrayFormula
        return ["array", v.ref, v.text]
    return [type(v).__name__, v]


def color(c):
    if c is None or c.type != "rgb":
        return None
    return c.rgb


wb = load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames, "active": wb.active.title if wb.active else None,
       "chartsheets": [[cs.title, len(cs._charts)] for cs in wb.chartsheets],
       "states": {ws.title: ws.sheet_state for ws in wb.worksheets}}
for ws in wb.worksheets:
    s = {"cells": {}, "formats": {}, "fonts": {}, "fills": {}, "links": {}, "widths": {}, "heights": {},
         "cf": [], "charts": []}
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                s["cells"][c.coordinate] = val(c.value)
            if c.number_format != "General":
                s["formats"][c.coordinate] = c.number_format
            if c.font is not None and (c.font.b or c.font.i or color(c.font.color)):
                s["fonts"][c.coordinate] = [bool(c.font.b), bool(c.font.i), color(c.font.color)]
            if c.fill is not None and c.fill.fill_type == "solid":
                s["fills"][c.coordinate] = color(c.fill.fgColor)
            if c.hyperlink is not None:
                h = c.hyperlink
                s["links"][c.coordinate] = [h.target, h.location, h.display]
    for k, d in ws.column_dimensions.items():
        if d.customWidth:
            s["widths"][k] = round(d.width, 4)
    for k, d in ws.row_dimensions.items():
        if d.customHeight:
            s["heights"][str(k)] = d.height
    for cf in ws.conditional_formatting:
        for rule in cf.rules:
            dxf = rule.dxf
            font = fill = None
            if dxf is not None and dxf.font is not None:
                f = dxf.font
                font = [f.b, f.i, f.u, color(f.color)]
            if dxf is not None and dxf.fill is not None:
                fill = color(dxf.fill.bgColor) or color(dxf.fill.fgColor)
            s["cf"].append([str(cf.sqref), rule.type, rule.operator, list(rule.formula or []),
                            bool(rule.stopIfTrue), font, fill, rule.colorScale is not None])
    for ch in ws._charts:
        a = ch.anchor
        s["charts"].append([type(ch).__name__, a._from.col, a._from.row, a._from.colOff, a._from.rowOff])
    out[ws.title] = s
print(json.dumps(out, ensure_ascii=False, sort_keys=True, indent=1))
