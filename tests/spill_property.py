"""Property test of spills on the user's path: a calculation of an edited
book equals a first calculation of it.

For seeded random books B (a data sheet "D", a sheet "S" of spilling
formulas of every family the add-in has, and at times a spill on "D"
itself), and a random edit E of D's XML part (rows added and removed,
values and kinds changed, dates turned into numbers, values typed into the
way of D's spills), `brivex calc` of E(calc(B)) must equal `brivex calc` of
E(B) cell for cell on every sheet: values and their kinds, which cells are
empty, whether a value shows as a date, the formulas and their areas.

Both runs are the same program, so a fault they share passes that check:
for a share of the books (every MODEL_EVERY-th seed) the formulas are drawn
from the families an independent model here computes (split,
regexExtract, seasonal_decom by statsmodels, prophet by its layout), and
the fresh calculation must also equal the model: where each spill lands or
is blocked (#SPILL!) in sheet and row order, every value, and which cells
show as dates.

    spill_property.py BRIVEX [--books N] [--first SEED] [--jobs J]

Books are numbered by seed from --first; every random choice comes from
the seed, none from the clock. A failing seed is shrunk (formulas, data
rows and edits dropped while it still fails) and printed as a minimal book
with the cells that differ. Needs openpyxl (/usr/bin/python3). Exit status
1 when a book fails.
"""
import concurrent.futures
import datetime
import os
import random
import re
import shutil
import subprocess
import sys
import zipfile
import xml.etree.ElementTree as ET

import openpyxl
from openpyxl.styles.numbers import BUILTIN_FORMATS, is_date_format

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import edit_sheet_part  # noqa: E402
import seeded_books  # noqa: E402

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
HEADERS = ["g", "h", "v", "t", "ds", "y", "id"]
LAST = 24  # the formulas read D's rows 1..LAST: the data grows and shrinks inside
IDS = ["11010519491231002X", "110105194912310021", "123X", "11010519491231001X", ""]


def cell_ref(row, col):  # 1-based
    name = ""
    while col:
        col, rem = divmod(col - 1, 26)
        name = chr(65 + rem) + name
    return f"{name}{row}"


def col_row(ref):
    letters, digits = re.match(r"([A-Z]+)(\d+)$", ref).groups()
    col = 0
    for ch in letters:
        col = col * 26 + ord(ch) - 64
    return int(digits), col


# ---- Books ---------------------------------------------------------------

def random_value(rnd, col):
    """A data value of column `col` (1-based) of D: texts, numbers, blanks and dates mixed."""
    k = rnd.random()
    if col == 1:  # g
        return rnd.choice(["a", "b", "c", "甲", 1, 2, None]) if k < 0.95 else datetime.datetime(2024, 2, 29)
    if col == 2:  # h
        return rnd.choice(["x", "y", "x", None])
    if col == 3:  # v
        if k < 0.6:
            return rnd.choice([rnd.randint(-5, 40), round(rnd.uniform(0, 99), 2)])
        if k < 0.75:
            return datetime.datetime(2024, rnd.randint(1, 12), rnd.randint(1, 28))
        return rnd.choice(["seven", None, 45351])
    if col == 4:  # t
        return rnd.choice(["a,b", "a,b,c,d", "c", "b,,a", "x,y,z,w,v", None, 3])
    return None


def series_row(rnd, i):
    """Row i (0-based) of the monthly series seasonal_decom reads (ds, y)."""
    month = datetime.datetime(2020 + i // 12, i % 12 + 1, 1)
    return month, round(10 + (i % 4) * 3 + rnd.uniform(-1, 1), 2)


FAMILIES = [
    lambda rnd: f"sort(D!C2:C{LAST},1,{rnd.choice(['TRUE', 'FALSE'])})",
    lambda rnd: f"sort(D!A2:C{LAST},{rnd.randint(1, 3)},{rnd.choice(['TRUE', 'FALSE'])})",
    lambda rnd: f"sortN(D!A2:C{LAST},{rnd.randint(1, 6)},{rnd.randint(0, 2)},3,FALSE)",
    lambda rnd: rnd.choice(["unique(D!A:A)", f"unique(D!A2:B{LAST})", f"unique(D!C2:C{LAST})"]),
    lambda rnd: f'group_by(D!A1:C{LAST},"g","v:sum")',
    lambda rnd: f'pivot_by(D!A1:C{LAST},"g","h","v","{rnd.choice(["sum", "count"])}")',
    lambda rnd: f'split(D!D{rnd.randint(2, 6)},",")',
    # A text, not an array (a range gives its TypeError): a plain formula in a spill's way.
    lambda rnd: f'regexExtract(D!D{rnd.randint(2, 9)},"[a-c]")',
    # <END>: the series' last row, now and then a row past it (an empty row
    # in the range: a date that is no number).
    lambda rnd: 'seasonal_decom(D!E1:F<END>,"ds","y",4)',
    lambda rnd: "bt_idcard_info(D!G2)",
    lambda rnd: f'prophet(D!E1:F<END>,"ds","y",{rnd.randint(0, 3)})',
]
# The families the model below computes, and those of them spilling on D.
MODELLED = [FAMILIES[6], FAMILIES[7], FAMILIES[8], FAMILIES[10]]
MODELLED_ON_D = [FAMILIES[6], FAMILIES[8]]
MODEL_EVERY = 4


def random_case(seed):
    rnd = random.Random(seed)
    modelled = seed % MODEL_EVERY == 0
    families = MODELLED if modelled else FAMILIES
    rows = rnd.randint(2, 12)
    data = {(1, c + 1): h for c, h in enumerate(HEADERS)}
    for r in range(2, rows + 2):
        for c in range(1, 5):
            v = random_value(rnd, c)
            if v is not None:
                data[(r, c)] = v
    months = rnd.randint(8, 16)
    for i in range(months):
        data[(i + 2, 5)], data[(i + 2, 6)] = series_row(rnd, i)
    data[(2, 7)] = rnd.choice(IDS[:4])
    formulas = []
    taken = set()
    for _ in range(rnd.randint(3, 7)):
        while True:  # close together, so that spills meet and cross
            at = (rnd.randint(1, 10), rnd.randint(1, 6))
            if at not in taken:
                break
        taken.add(at)
        formulas.append(("S", cell_ref(*at), rnd.choice(families)(rnd)))
    if rnd.random() < 0.6:  # a spill on the data sheet, right of the data
        formulas.append(("D", cell_ref(rnd.randint(1, 4), rnd.choice([10, 11, 12])),
                         rnd.choice(MODELLED_ON_D if modelled else FAMILIES[:7])(rnd)))
    formulas = [(sheet, ref, f.replace("<END>", str(months + 1 + (rnd.random() < 0.15))))
                for sheet, ref, f in formulas]
    return {"seed": seed, "data": data, "formulas": formulas, "edit": random_edit(rnd, data), "modelled": modelled}


def random_edit(rnd, data):
    """The new values of D's data cells: rows added or removed, values and
    kinds changed. Returns {ref: value} ("" removes); the cells typed into
    a spill's way are added once the first calculation is known."""
    rows = max(r for r, _ in data)
    grid = [[data.get((r, c)) for c in range(1, 5)] for r in range(2, rows + 1)]
    for _ in range(rnd.randint(1, 5)):
        op = rnd.random()
        if op < 0.25 and grid:
            at = rnd.randrange(len(grid))
            del grid[at:at + rnd.randint(1, 4)]
        elif op < 0.5:
            at = rnd.randrange(len(grid) + 1)
            for _ in range(rnd.randint(1, 5)):
                grid.insert(at, [random_value(rnd, c) for c in range(1, 5)])
        elif grid:
            row = rnd.choice(grid)
            c = rnd.randrange(4)
            row[c] = rnd.choice([random_value(rnd, c + 1), rnd.randint(0, 60), "changed", None, 45351])
    edit = {}
    for i in range(max(len(grid), rows - 1)):
        for c in range(4):
            new = grid[i][c] if i < len(grid) else None
            old = data.get((i + 2, c + 1))
            # A date the edit writes is its serial number: a date of the data
            # turns into a number now and then.
            if new != old or (isinstance(new, datetime.datetime) and rnd.random() < 0.5):
                edit[cell_ref(i + 2, c + 1)] = text_of(new)
    if rnd.random() < 0.5:  # the series loses or changes a value
        r = rnd.randint(2, 17)
        edit[cell_ref(r, 6)] = rnd.choice(["", "12.5", "n/a"])
    if rnd.random() < 0.4:
        edit["G2"] = rnd.choice(IDS)
    return {"cells": edit, "typed": rnd.randint(0, 2), "typed_seed": rnd.random()}


def text_of(v):
    """A value as edit_sheet_part writes it: a number for a number, a date
    as its serial number (the edit keeps no format), "" for none."""
    if v is None:
        return ""
    if isinstance(v, datetime.datetime):
        return str((v - datetime.datetime(1899, 12, 30)).days)
    return str(v)


def write_book(case, path):
    wb = openpyxl.Workbook()
    d = wb.active
    d.title = "D"
    for (r, c), v in case["data"].items():
        d.cell(r, c, v)
    s = wb.create_sheet("S")
    for sheet, ref, formula in case["formulas"]:
        (d if sheet == "D" else s)[ref] = "=" + formula
    wb.save(path)


# ---- Runs ------------------------------------------------------------------

def calc(brivex, path):
    p = subprocess.run([brivex, "calc", path, "--trust"], capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"brivex calc {path} exited {p.returncode}: {p.stdout}{p.stderr}")


def areas_on(path, sheet):
    """The areas (r0, c0, r1, c1) of the array formulas of a sheet."""
    out = []
    for ref, cell in read_book(path)[sheet].items():
        if cell[3]:
            a, _, b = cell[3].partition(":")
            (r0, c0), (r1, c1) = col_row(a), col_row(b or a)
            out.append((r0, c0, r1, c1))
    return out


def edit_cells(case, first):
    """The case's edit, with the typed cells placed where a spill of D
    would grow (below or right of its area in the first calculation), never
    inside an area: a value written inside a spill's saved area is read as
    part of the spill (the file cannot tell them apart)."""
    cells = dict(case["edit"]["cells"])
    rnd = random.Random(case["edit"]["typed_seed"])
    areas = areas_on(first, "D") if first else []
    anchors = [col_row(ref) for sheet, ref, _ in case["formulas"] if sheet == "D"]
    for _ in range(case["edit"]["typed"]):
        if not anchors:
            break
        r, c = rnd.choice(anchors)
        tr, tc = r + rnd.randint(1, 12), c + rnd.randint(0, 2)
        if any(a[0] <= tr <= a[2] and a[1] <= tc <= a[3] for a in areas) or (tr, tc) in anchors:
            continue
        cells[cell_ref(tr, tc)] = rnd.choice(["typed", "7"])
    return cells


def apply_edit(path, cells):
    with zipfile.ZipFile(path) as z:
        part = edit_sheet_part.sheet_part(z, "D")
        entries = [(i, z.read(i.filename)) for i in z.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for info, data in entries:
            if info.filename == part:
                data = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                        + edit_sheet_part.edit(data.decode("utf-8"), sorted(cells.items()), [])).encode("utf-8")
            out.writestr(info, data)


def read_book(path):
    """{sheet: {ref: (kind, value, formula, area, shows a date)}} for every
    cell holding a value or a formula; an area only when it spans cells."""
    with zipfile.ZipFile(path) as z:
        wb = ET.fromstring(z.read("xl/workbook.xml"))
        rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        targets = {r.get("Id"): r.get("Target") for r in rels}
        strings = []
        if "xl/sharedStrings.xml" in z.namelist():
            for si in ET.fromstring(z.read("xl/sharedStrings.xml")).iter(MAIN + "si"):
                strings.append("".join(t.text or "" for t in si.iter(MAIN + "t")))
        styles = ET.fromstring(z.read("xl/styles.xml"))
        codes = {int(n.get("numFmtId")): n.get("formatCode") for n in styles.iter(MAIN + "numFmt")}
        xfs = styles.find(MAIN + "cellXfs")
        dates = []
        for xf in xfs.findall(MAIN + "xf") if xfs is not None else []:
            i = int(xf.get("numFmtId", "0"))
            dates.append(is_date_format(codes.get(i, BUILTIN_FORMATS.get(i, "General"))))
        out = {}
        for s in wb.iter(MAIN + "sheet"):
            rid = s.get("{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id")
            target = targets[rid].lstrip("/")
            part = target if target.startswith("xl/") else "xl/" + target
            cells = {}
            for c in ET.fromstring(z.read(part)).iter(MAIN + "c"):
                t, v, f = c.get("t", "n"), c.find(MAIN + "v"), c.find(MAIN + "f")
                value = None
                if t == "inlineStr":
                    value = "".join(x.text or "" for x in c.iter(MAIN + "t"))
                    t = "str"
                elif v is not None:
                    value = strings[int(v.text)] if t == "s" else (v.text or "")
                    t = "str" if t == "s" else t
                if value is None and f is None:
                    continue
                area = f.get("ref") if f is not None and f.get("t") == "array" else None
                if area and ":" not in area:
                    area = None
                shown = value is not None and t == "n" and dates[int(c.get("s", "0"))]
                cells[c.get("r")] = (t, value, None if f is None else f.text, area, shown)
            out[s.get("name")] = cells
        return out


def differences(a, b):
    """The cells that differ."""
    out = []
    for sheet in sorted(set(a) | set(b)):
        x, y = a.get(sheet, {}), b.get(sheet, {})
        for ref in sorted(set(x) | set(y), key=lambda r: col_row(r)):
            if x.get(ref) != y.get(ref):
                out.append(f"{sheet}!{ref}: recalculated {x.get(ref)} / fresh {y.get(ref)}")
    return out


# ---- The model ---------------------------------------------------------------
# What a first calculation of a book of the modelled families gives, worked
# out here from the functions' definitions (statsmodels for the
# decomposition) and the spill rule: formulas in sheet and row order (none
# reads another's cells), a spill blocked by any value or formula in its
# area but its anchor (an earlier spill's values included), the empty
# values of a result taking no cell.

EPOCH = datetime.datetime(1899, 12, 30)


class ModelError(Exception):
    pass


def serial_of(v):
    if isinstance(v, datetime.datetime):
        return (v - EPOCH).total_seconds() / 86400
    return number_of(v)


def model_split(v):
    if isinstance(v, str):
        return [[p for p in re.split("[,]", v) if p]]
    return [[v]]  # not a text: the value as given (the error is caught)


def model_extract(v):
    if v is None or v == "" or v == 0 or v is False:
        return ""
    if not isinstance(v, str):
        raise ModelError("not a text")
    return ",".join(re.findall("[a-c]", v))


def series_table(data, end):
    """D!E1:F<end> as the functions read it: the header, then the records."""
    rows = [[data.get((r, 5)), data.get((r, 6))] for r in range(1, end + 1)]
    if not rows or rows[0] != ["ds", "y"]:
        raise ModelError("header")
    return rows[1:]


def number_of(v):
    if isinstance(v, bool) or v is None:
        raise ModelError("no number")
    if isinstance(v, (int, float)):
        return float(v)
    try:
        return float(v)
    except ValueError:
        raise ModelError("no number")


def model_decompose(data, end, period):
    import pandas as pd
    from statsmodels.tsa.seasonal import seasonal_decompose
    records = series_table(data, end)
    ds = [serial_of(r[0]) for r in records]
    ys = [number_of(r[1]) for r in records]
    if len(ys) < 2 * period:
        raise ModelError("too short")
    index = pd.to_datetime([EPOCH + datetime.timedelta(days=d) for d in ds])
    parts = seasonal_decompose(pd.Series(ys, index=index), model="additive", period=period)
    out = [["ds", "y", "趋势", "季节性", "残差"]]
    for i, d in enumerate(ds):
        def cell(x):
            return None if x != x else float(x)
        out.append([("date", d), ys[i], cell(parts.trend.iloc[i]), cell(parts.seasonal.iloc[i]),
                    cell(parts.resid.iloc[i])])
    return out


def model_forecast(data, end, periods):
    """prophet's layout: its dates (every distinct date of the table, then one
    a day), the table's y joined by date; yhat and its bounds any number."""
    records = series_table(data, end)
    ds = [serial_of(r[0]) for r in records]
    ys = [None if r[1] is None else number_of(r[1]) for r in records]
    if sum(y is not None for y in ys) < 2:
        raise ModelError("too few values")
    days = sorted(set(ds))
    days += [days[-1] + k for k in range(1, periods + 1)]
    out = [["ds", "y", "yhat", "yhat_lower", "yhat_upper"]]
    for d in days:
        for y in ([y for x, y in zip(ds, ys) if x == d] or [None]):
            out.append([("date", d), y, "any number", "any number", "any number"])
    return out


def model_result(formula, data):
    """The result of a modelled formula: a grid of values, or ModelError."""
    m = re.match(r'split\(D!D(\d+),","\)$', formula)
    if m:
        return model_split(data.get((int(m.group(1)), 4)))
    m = re.match(r'regexExtract\(D!D(\d+),"\[a-c\]"\)$', formula)
    if m:
        return [[model_extract(data.get((int(m.group(1)), 4)))]]
    m = re.match(r'seasonal_decom\(D!E1:F(\d+),"ds","y",(\d+)\)$', formula)
    if m:
        return model_decompose(data, int(m.group(1)), int(m.group(2)))
    m = re.match(r'prophet\(D!E1:F(\d+),"ds","y",(\d+)\)$', formula)
    if m:
        return model_forecast(data, int(m.group(1)), int(m.group(2)))
    raise AssertionError("not modelled: " + formula)


def model_cell(v):
    """A model value as compare() sees a cell: (kind, value, shows a date)."""
    if isinstance(v, tuple) and v[0] == "date":
        return ("n", v[1], True)
    if isinstance(v, datetime.datetime):
        return ("n", serial_of(v), True)
    if isinstance(v, str):
        return ("any", None, False) if v == "any number" else ("str", v, False)
    if isinstance(v, bool):
        return ("b", v, False)
    return ("n", float(v), False)


def model_book(data, formulas):
    """{sheet: {ref: (kind, value, shows a date)}} of what a first calculation
    gives: D's values, then each formula's result where it may spill."""
    book = {"D": {}, "S": {}}
    for (r, c), v in data.items():
        if v is not None and v != "":
            book["D"][cell_ref(r, c)] = model_cell(v)
    for sheet, ref, _ in formulas:
        book[sheet][ref] = ("", None, False)  # a formula cell, until its value comes
    for sheet, ref, formula in sorted(formulas, key=lambda f: (f[0] != "D", col_row(f[1]))):
        cells = book[sheet]
        r0, c0 = col_row(ref)
        try:
            grid = model_result(formula, data)
        except ModelError:
            cells[ref] = ("e", None, False)
            continue
        if not grid or not grid[0] or (len(grid) == 1 and len(grid[0]) == 1):
            v = grid[0][0] if grid and grid[0] else None
            if v is None:
                del cells[ref]
            else:
                cells[ref] = model_cell(v)
            continue
        area = {cell_ref(r0 + i, c0 + j) for i in range(len(grid)) for j in range(len(grid[0]))}
        if any(x in cells for x in area - {ref}):
            cells[ref] = ("e", None, False)
            continue
        del cells[ref]
        for i, row in enumerate(grid):
            for j, v in enumerate(row):
                if v is not None:
                    cells[cell_ref(r0 + i, c0 + j)] = model_cell(v)
    return book


def data_of(path):
    """D's cells before a calculation: {(row, col): value} as openpyxl reads them."""
    ws = openpyxl.load_workbook(path)["D"]
    return {(c.row, c.column): c.value for row in ws.iter_rows() for c in row
            if c.value is not None and not (isinstance(c.value, str) and c.value.startswith("="))}


def model_differences(calculated, model):
    """The cells where a calculated book (read_book) and the model differ."""
    def seen(cell):
        kind, value, _, _, shown = cell
        if value is None:
            return None  # a formula whose value is empty
        if kind == "e":
            return ("e", None, False)
        if kind == "n":
            return ("n", float(value), shown)
        if kind == "b":
            return ("b", value == "1", False)
        return ("str", value, shown)

    def same(got, want):
        if want[0] == "any":
            return got[0] == "n" and not got[2]
        if want[0] == "n" and got[0] == "n":
            return abs(got[1] - want[1]) <= 1e-6 * max(1.0, abs(want[1])) and got[2] == want[2]
        return got == want

    out = []
    for sheet in ("D", "S"):
        x, y = calculated.get(sheet, {}), model[sheet]
        for ref in sorted(set(x) | set(y), key=lambda r: col_row(r)):
            got = seen(x[ref]) if ref in x else None
            if got is None and ref not in y:
                continue
            want = y.get(ref)
            if got is None or want is None:
                if got != want:
                    out.append(f"{sheet}!{ref}: calculated {got} / model {want}")
            elif not same(got, want):
                out.append(f"{sheet}!{ref}: calculated {got} / model {want}")
    return out


def check(brivex, case, work):
    """The cells that differ between calc(edit(calc(B))) and calc(edit(B))."""
    os.makedirs(work, exist_ok=True)
    book = os.path.join(work, "book.xlsx")
    write_book(case, book)
    again, fresh = os.path.join(work, "again.xlsx"), os.path.join(work, "fresh.xlsx")
    shutil.copy(book, again)
    calc(brivex, again)
    cells = edit_cells(case, again)
    apply_edit(again, cells)
    calc(brivex, again)
    shutil.copy(book, fresh)
    apply_edit(fresh, cells)
    data = data_of(fresh) if case.get("modelled") else None
    calc(brivex, fresh)
    calculated = read_book(fresh)
    out = differences(read_book(again), calculated)
    if data is not None:
        out += ["model: " + d for d in model_differences(calculated, model_book(data, case["formulas"]))]
    return out


# ---- Shrinking and showing ---------------------------------------------------

def smaller_cases(c):
    """The case less one formula, data row, data cell or edited cell."""
    for i in range(len(c["formulas"])):
        if len(c["formulas"]) > 1:
            yield dict(c, formulas=c["formulas"][:i] + c["formulas"][i + 1:])
    for row in sorted({r for r, _ in c["data"] if r > 1}, reverse=True):
        yield dict(c, data={k: v for k, v in c["data"].items() if k[0] != row})
    for key in sorted(k for k in c["data"] if k[0] > 1):
        yield dict(c, data={k: v for k, v in c["data"].items() if k != key})
    for ref in sorted(c["edit"]["cells"]):
        cells = {k: v for k, v in c["edit"]["cells"].items() if k != ref}
        yield dict(c, edit=dict(c["edit"], cells=cells))


def show(case):
    lines = [f"seed {case['seed']}: sheet D before the edit:"]
    rows = sorted({r for r, _ in case["data"]})
    for r in rows:
        cells = [f"{cell_ref(r, c)}={case['data'][(r, c)]!r}" for c in range(1, 8) if (r, c) in case["data"]]
        lines.append("  " + "  ".join(cells))
    lines.append("formulas:")
    lines += [f"  {sheet}!{ref} ={f}" for sheet, ref, f in case["formulas"]]
    lines.append("edit of D: " + "  ".join(f"{k}={v!r}" for k, v in sorted(case["edit"]["cells"].items(),
                                                                          key=lambda kv: col_row(kv[0]))))
    if case["edit"]["typed"]:
        lines.append(f"  and {case['edit']['typed']} value(s) typed below D's spills")
    return "\n".join(lines)


def main():
    def summary(seeds, passed, total):
        modelled = sum(1 for s in seeds if s % MODEL_EVERY == 0)
        return (f"{passed} of {total} books: a recalculation equals a fresh calculation"
                f" ({modelled} of them checked against the model too)")
    return seeded_books.run("spill_property", random_case, check, smaller_cases, show, summary, books=300, budget=120)


if __name__ == "__main__":
    sys.exit(main())
