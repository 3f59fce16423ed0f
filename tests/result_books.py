"""Writes small workbooks whose one formula asks for a result far larger
than its input: a grid of row keys times column keys, or a field named
thousands of times over. Each has a sheet "Data" and the formula in
"Out"!A1. Written with openpyxl.

    result_books.py OUT.xlsx CASE N

pivot_grid    pivot_by of N rows, each its own row key and its own column
              key: a grid of N x N (5001 passes 25,000,000 cells)
pivot_wide    pivot_by of N rows over 1,000 row keys, each row its own
              column key: 1,000 x N (past 16,384 columns no sheet holds it)
pivot_fields  pivot_by of N rows, each its own row key, whose row fields
              name that one column 16,383 times (a 32,767-character text in
              Data!E1): N x 16,383
group_fields  group_by the same way: N groups x 16,383 group columns
pivot_labels  pivot_by of N rows whose column key, a text of 30,000
              characters, is named by 16,383 column fields: N column
              labels of half a gigabyte each, were they made
spread_dates  bc_pie_ts (a chart page) of a long table of N rows, each its
              own date and its own name: spread wide to N x N values
"""
import datetime
import sys

import openpyxl

FIELDS = ",".join(["r"] * 16383)  # 32,765 characters: one cell holds it


def main():
    path, case, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    data.append(["r", "c", "v"])
    first = datetime.date(2000, 1, 1)
    for i in range(n):
        if case == "pivot_wide":
            data.append([i % 1000, i, 1])
        elif case == "pivot_labels":
            data.append([i, "x" * 30000 + str(i), 1])
        elif case == "spread_dates":
            data.append([(first + datetime.timedelta(days=i)).isoformat(), f"k{i}", 1])
        else:
            data.append([i, i, 1])
    last = n + 1
    formulas = {
        "pivot_grid": f'=pivot_by(Data!A1:C{last},"r","c","v")',
        "pivot_wide": f'=pivot_by(Data!A1:C{last},"r","c","v")',
        "pivot_fields": f'=pivot_by(Data!A1:C{last},Data!E1,"","v")',
        "group_fields": f'=group_by(Data!A1:C{last},Data!E1,"v:sum")',
        "pivot_labels": f'=pivot_by(Data!A1:C{last},"r",Data!F1,"v")',
        "spread_dates": f'=bc_pie_ts(Data!A1:C{last},"r","c","v")',
    }
    if case not in formulas:
        sys.exit(f"unknown case {case}: one of {', '.join(formulas)}")
    data["E1"] = FIELDS
    data["F1"] = FIELDS.replace("r", "c")
    wb.create_sheet("Out")["A1"] = formulas[case]
    wb.save(path)


main()
