#!/usr/bin/python3
"""The openpyxl side of bench/xlsx_vs_openpyxl.sh, in openpyxl's fastest
ordinary modes: write_only for writing, read_only for reading.
  xlsx_openpyxl.py write FILE [ROWS]  the workbook of xlsx_bench (ROWS x 10:
                                      five columns of numbers, five of texts;
                                      past a million rows, the next million
                                      beside them)
  xlsx_openpyxl.py read FILE          load every row into memory (as brivex
                                      holds the workbook), then the checksum
  xlsx_openpyxl.py calc IN OUT        the `brivex calc` equivalent: read IN's
                                      numbers and formulas "=A<r>*2+1", compute
                                      each formula, write values to OUT
  xlsx_openpyxl.py calc-dates IN OUT  the same for dates and formulas
                                      "=days_in_month(A<r>)" (calendar.
                                      monthrange); prints "checksum N", the
                                      sum of the results
  xlsx_openpyxl.py calc-calls IN OUT  the same for the many-small-calls book
                                      of xlsx_bench calls: "=day_of_week(A<r>)"
                                      (date.isoweekday) or
                                      "=join("-",TRUE,B<r>:D<r>)" (str.join of
                                      the row's non-empty cells)
  xlsx_openpyxl.py calc-spills IN OUT the same for the spill book of
                                      bench/spills_vs_openpyxl.sh, every
                                      sheet: "=A<r>&"!"" (text + "!"),
                                      "=split(A<r>,",")" (str.split, the
                                      parts written right of the formula) and
                                      "=sort(A<r>:B<r>,1)" (the rows sorted by
                                      their first cell, written from the
                                      formula right and down); a reference may
                                      name a sheet ("Sheet1!A2")
  xlsx_openpyxl.py summary-all FILE   "N cells checksum X, T text bytes" of
                                      every sheet's values (data_only)
The read and calc lines print what xlsx_bench read prints, so the script can
compare results.
"""
import calendar
import math
import re
import sys
import time

from openpyxl import Workbook, load_workbook

mode = sys.argv[1]
t0 = time.monotonic()


def summary(rows):
    total = 0.0
    texts = cells = 0
    for row in rows:
        for v in row:
            if v is None:
                continue
            cells += 1
            if isinstance(v, bool):
                continue
            if isinstance(v, (int, float)):
                total += v
            else:
                texts += len(v.encode("utf-8"))
    return cells, total, texts


if mode == "write":
    path = sys.argv[2]
    rows = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    wb = Workbook(write_only=True)
    ws = wb.create_sheet()
    # Past a million rows, the next million go to columns K:T, and so on
    # (a sheet holds 1,048,576 rows), as xlsx_bench lays them out.
    for i in range(min(rows, 1000000)):
        row = []
        for r in range(i, rows, 1000000):
            row += [float(r), r * 0.5, float(r % 97), math.sqrt(r), -float(r),
                    f"name{r}", f"类别{r % 100}", f"text {r % 1000}", "x", f"中文文本{r}"]
        ws.append(row)
    wb.save(path)
    print(f"write {rows} rows: {time.monotonic() - t0:.3f} s")
elif mode == "read":
    wb = load_workbook(sys.argv[2], read_only=True)
    rows = list(wb.worksheets[0].iter_rows(values_only=True))
    cells, total, texts = summary(rows)
    print(f"read {cells} cells: {time.monotonic() - t0:.3f} s (checksum {total:.1f}, {texts} text bytes)")
elif mode in ("calc", "calc-dates"):
    if mode == "calc":
        # Formulas of the form =<ref>*<number>+<number>, parsed once each.
        pattern = re.compile(r"^=?\$?([A-Z]+)\$?(\d+)\*([0-9.]+)\+([0-9.]+)$")
        compute = lambda ref, m: ref * float(m.group(3)) + float(m.group(4))
    else:
        # Formulas =days_in_month(<ref>) of date cells.
        pattern = re.compile(r"^=days_in_month\(\$?([A-Z]+)\$?(\d+)\)$")
        compute = lambda ref, m: calendar.monthrange(ref.year, ref.month)[1]
    wb = load_workbook(sys.argv[2], read_only=True)
    rows = list(wb.worksheets[0].iter_rows(values_only=True))
    col_of = lambda letters: sum((ord(ch) - 64) * 26 ** i for i, ch in enumerate(reversed(letters))) - 1
    out = Workbook(write_only=True)
    ws = out.create_sheet()
    results = []
    total = 0
    for row in rows:
        new = list(row)
        for j, v in enumerate(row):
            if isinstance(v, str) and v.startswith("="):
                m = pattern.match(v)
                new[j] = compute(rows[int(m.group(2)) - 1][col_of(m.group(1))], m)
                total += new[j]
        results.append(new)
        ws.append(new)
    out.save(sys.argv[3])
    if mode == "calc-dates":
        print(f"checksum {total}")
    else:
        cells, total, texts = summary(results)
        print(f"calc {cells} cells: {time.monotonic() - t0:.3f} s (checksum {total:.1f}, {texts} text bytes)")
elif mode == "calc-calls":
    # One formula a row, each reading its own row: a date's weekday, or the
    # row's texts joined (a short range).
    weekday = re.compile(r'^=day_of_week\(\$?([A-Z]+)\$?(\d+)\)$')
    join = re.compile(r'^=join\("((?:[^"]|"")*)",TRUE,\$?([A-Z]+)\$?(\d+):\$?([A-Z]+)\$?(\d+)\)$')
    col_of = lambda letters: sum((ord(ch) - 64) * 26 ** i for i, ch in enumerate(reversed(letters))) - 1
    wb = load_workbook(sys.argv[2], read_only=True)
    rows = list(wb.worksheets[0].iter_rows(values_only=True))
    out = Workbook(write_only=True)
    ws = out.create_sheet()
    formulas = 0
    for row in rows:
        new = list(row)
        for j, v in enumerate(row):
            if not (isinstance(v, str) and v.startswith("=")):
                continue
            formulas += 1
            if m := weekday.match(v):
                new[j] = rows[int(m.group(2)) - 1][col_of(m.group(1))].isoweekday()
            elif m := join.match(v):
                r0, r1 = int(m.group(3)) - 1, int(m.group(5))
                c0, c1 = col_of(m.group(2)), col_of(m.group(4)) + 1
                cells = [x for r in rows[r0:r1] for x in r[c0:c1] if x is not None and x != ""]
                new[j] = m.group(1).replace('""', '"').join(str(x) for x in cells)
            else:
                sys.exit(f"calc-calls: no rule for {v}")
        ws.append(new)
    out.save(sys.argv[3])
    print(f"calc-calls {formulas} formulas: {time.monotonic() - t0:.3f} s")
elif mode == "calc-spills":
    ref = r"(?:([A-Za-z0-9_]+)!)?\$?([A-Z]+)\$?(\d+)"
    concat = re.compile(rf'^={ref}&"!"$')
    split = re.compile(rf'^=split\({ref},","\)$')
    sort = re.compile(rf'^=sort\({ref}:\$?([A-Z]+)\$?(\d+),1\)$')
    col_of = lambda letters: sum((ord(ch) - 64) * 26 ** i for i, ch in enumerate(reversed(letters))) - 1
    wb = load_workbook(sys.argv[2], read_only=True)
    sheets = {ws.title: [list(r) for r in ws.iter_rows(values_only=True)] for ws in wb.worksheets}
    cell = lambda name, own, r, c: (sheets[name or own][r] + [None] * (c + 1))[c]
    out = Workbook(write_only=True)
    formulas = 0
    for title, rows in sheets.items():
        grid = [list(r) for r in rows]
        for i, row in enumerate(rows):
            for j, v in enumerate(row):
                if not (isinstance(v, str) and v.startswith("=")):
                    continue
                formulas += 1
                if m := concat.match(v):
                    result = [[str(cell(m.group(1), title, int(m.group(3)) - 1, col_of(m.group(2)))) + "!"]]
                elif m := split.match(v):
                    result = [cell(m.group(1), title, int(m.group(3)) - 1, col_of(m.group(2))).split(",")]
                elif m := sort.match(v):
                    r0, r1 = int(m.group(3)) - 1, int(m.group(5))
                    c0, c1 = col_of(m.group(2)), col_of(m.group(4)) + 1
                    src = sheets[m.group(1) or title]
                    result = sorted(([(src[r] + [None] * c1)[c] for c in range(c0, c1)] for r in range(r0, r1)),
                                    key=lambda x: x[0])
                else:
                    sys.exit(f"calc-spills: no rule for {v}")
                for di, rrow in enumerate(result):
                    while len(grid) <= i + di:
                        grid.append([])
                    g = grid[i + di]
                    g.extend([None] * (j + len(rrow) - len(g)))
                    g[j:j + len(rrow)] = rrow
        ws = out.create_sheet(title)
        for r in grid:
            ws.append(r)
    out.save(sys.argv[3])
    print(f"calc-spills {formulas} formulas: {time.monotonic() - t0:.3f} s")
elif mode == "summary-all":
    wb = load_workbook(sys.argv[2], read_only=True, data_only=True)
    cells = texts = 0
    total = 0.0
    for ws in wb.worksheets:
        c, t, x = summary(ws.iter_rows(values_only=True))
        cells, total, texts = cells + c, total + t, texts + x
    print(f"{cells} cells checksum {total:.1f}, {texts} text bytes")
