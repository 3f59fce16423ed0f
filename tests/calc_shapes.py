"""Layouts where the order of positions and the order of what formulas read
disagree, through `brivex calc` on real books: every formula must show the
value that follows from the final values of the cells it reads, whatever
sheet and row it sits on.

Each case is a book written with openpyxl and the values some of its cells
must hold; the book is calculated, checked, calculated again unchanged and
checked again, and the report must say "0 errors".

    calc_shapes.py BRIVEX [CASE ...]

Prints one line per failing check and "N passed, N failed"; exit status 1
when a check failed. Needs openpyxl (/usr/bin/python3).
"""
import os
import shutil
import subprocess
import sys
import tempfile

import openpyxl


def fixed(ws, ref, area, formula):
    """A fixed (CSE) array formula over `area`, as openpyxl 3.0 and 3.1 write it."""
    try:
        from openpyxl.worksheet.formula import ArrayFormula  # openpyxl 3.1
        ws[ref] = ArrayFormula(area, formula)
    except ImportError:  # openpyxl 3.0 (Debian 12)
        ws[ref] = formula
        ws.formula_attributes[ref] = {"t": "array", "ref": area}


def sheets(*names):
    wb = openpyxl.Workbook()
    wb.active.title = names[0]
    for n in names[1:]:
        wb.create_sheet(n)
    return wb


def sorts_under_an_anchor(wb):
    """D!A1:A3 = 3, 1, 2; S!C1 sorts them (C1:C3 = 1, 2, 3); S!A1 sorts the
    rows under C1's anchor, descending (A1:A2 = 3, 2)."""
    for i, v in enumerate([3, 1, 2], 1):
        wb["D"].cell(i, 1, v)
    wb["S"]["C1"] = "=sort(D!A1:A3,1)"
    wb["S"]["A1"] = "=sort(S!C2:C3,1,FALSE)"
    return wb


# ---- The cases ---------------------------------------------------------------
# Each returns (book, {"Sheet!A1": value}); a value None is an empty cell.

def sort_rows_under_an_anchor():
    # S!A1 sorts the rows under C1's anchor (it is calculated before C1 and
    # again after); E1 reads A1's second row.
    wb = sorts_under_an_anchor(sheets("D", "S"))
    wb["S"]["E1"] = '=A2&"x"'
    return wb, {"S!C1": 1, "S!C2": 2, "S!C3": 3, "S!A1": 3, "S!A2": 2, "S!A3": None, "S!E1": "2x"}


def summary_sheet_before_the_data():
    # The reader of S!A2 on a sheet placed before all the others.
    wb = sorts_under_an_anchor(sheets("Sum", "D", "S"))
    wb["Sum"]["B2"] = '=S!A2&"x"'
    return wb, {"S!A1": 3, "S!A2": 2, "Sum!B2": "2x"}


def later_sheet_reads_the_second_row():
    wb = sorts_under_an_anchor(sheets("D", "S", "L"))
    wb["L"]["A1"] = '=S!A2&"x"'
    return wb, {"S!A1": 3, "S!A2": 2, "L!A1": "2x"}


def join_over_a_tables_rows():
    # C1 spills the distinct rows of D (its second row is a header); A1
    # groups the rows from that header down (not C1's anchor: calculated
    # before C1 and again after), the groups in order; E1 joins A1's rows
    # under its header.
    wb = sheets("D", "S")
    d, s = wb["D"], wb["S"]
    for row in [["x", "x"], ["g", "v"], ["b", 1], ["a", 2], ["b", 3]]:
        d.append(row)
    s["C1"] = "=unique(D!A1:B5)"
    s["A1"] = '=group_by(S!C2:D6,"g","v:sum")'
    s["E1"] = '=join(",",TRUE,A2:A4)'
    return wb, {"S!C2": "g", "S!C5": "b", "S!A1": "g", "S!A2": "a", "S!A3": "b", "S!E1": "a,b"}


def reader_above_a_spill_reaching_its_cell():
    # A1 reads A4, which only A2's final result covers; A2 reads C11:C13,
    # rows of the spill C10 made after it.
    wb = sheets("D", "S")
    for i, v in enumerate(["d", "c", "b", "a"], 1):
        wb["D"].cell(i, 1, v)
    s = wb["S"]
    s["A1"] = '=S!A4&"?"'
    s["A2"] = "=unique(S!C11:C13)"
    s["C10"] = "=sort(D!A1:A4,1)"
    return wb, {"S!C10": "a", "S!C13": "d", "S!A2": "b", "S!A3": "c", "S!A4": "d", "S!A5": None, "S!A1": "d?"}


def fixed_area_reads_a_later_spill():
    # The fixed area A1:A2 sorts the rows under C1's anchor; E1 reads its
    # second cell.
    wb = sheets("D", "S")
    for i, v in enumerate([3, 1, 2], 1):
        wb["D"].cell(i, 1, v)
    s = wb["S"]
    s["C1"] = "=sort(D!A1:A3,1)"
    fixed(s, "A1", "A1:A2", "=sort(S!C2:C3,1,FALSE)")
    s["E1"] = '=A2&"x"'
    return wb, {"S!A1": 3, "S!A2": 2, "S!E1": "2x"}


def chain_from_a_later_spill():
    # X (A1) reads rows of the later spill G1, Y (C1) reads X's anchor, Z
    # (E1) reads Y's second row.
    wb = sheets("D", "S")
    for i, v in enumerate(["d", "b", "c", "a"], 1):
        wb["D"].cell(i, 1, v)
    s = wb["S"]
    s["G1"] = "=sort(D!A1:A4,1)"
    s["A1"] = "=sort(S!G2:G4,1)"
    s["C1"] = "=sort(A1:A3,1,FALSE)"
    s["E1"] = '=C2&"z"'
    return wb, {"S!A1": "b", "S!A3": "d", "S!C1": "d", "S!C2": "c", "S!C3": "b", "S!E1": "cz"}


def result_shrinks_as_it_settles():
    # A1 takes the distinct values of G2:G5: rows of the spill G1 (made
    # after it) and two typed values. Calculated first on the empty rows, it
    # has three values; once G1 has spilled, two. C1 read A1's third row
    # before: it must see the row empty.
    wb = sheets("D", "S")
    for i, v in enumerate(["p", "p", "a"], 1):
        wb["D"].cell(i, 1, v)
    s = wb["S"]
    s["G1"] = "=sort(D!A1:A3,1)"
    s["G4"], s["G5"] = "p", "q"
    s["A1"] = "=unique(S!G2:G5)"
    s["C1"] = '=A3&"!"'
    return wb, {"S!G2": "p", "S!A1": "p", "S!A2": "q", "S!A3": None, "S!C1": "!"}


ROWS = 300


def row_layout():
    # Each row r: A = unique(F:G) (the row E's split spills into, read
    # without its anchor), D = B & "x", E = split(H), H = "a<r>,b<r>,c<r>".
    wb = sheets("S")
    s = wb["S"]
    want = {}
    for r in range(1, ROWS + 1):
        s[f"A{r}"] = f"=unique(F{r}:G{r})"
        s[f"D{r}"] = f'=B{r}&"x"'
        s[f"E{r}"] = f'=split(H{r},",")'
        s[f"H{r}"] = f"a{r},b{r},c{r}"
        want.update({f"S!A{r}": f"b{r}", f"S!B{r}": f"c{r}", f"S!D{r}": f"c{r}x", f"S!F{r}": f"b{r}"})
    return wb, want


LINKS = 6


def chain_against_positions(two_sheets):
    # Link k (row k) splits "y," and the D cell of the row below, which the
    # next link's split fills; the last link splits "y,end". Every D cell
    # must end as "end". On two sheets the links alternate between them.
    names = ["P", "Q"] if two_sheets else ["P"]
    wb = sheets(*names)
    want = {}
    for k in range(1, LINKS + 1):
        here, there = names[k % len(names)], names[(k + 1) % len(names)]
        wb[here][f"C{k}"] = f'=split("y,"&{there}!D{k + 1},",")' if k < LINKS else '=split("y,end",",")'
        want[f"{here}!C{k}"] = "y"
        want[f"{here}!D{k}"] = "end"
    return wb, want


CASES = {
    "sort reading the rows under another sort's anchor": sort_rows_under_an_anchor,
    "a summary sheet before the data reads the second row": summary_sheet_before_the_data,
    "a later sheet reads the second row": later_sheet_reads_the_second_row,
    "join over a table's rows under its header": join_over_a_tables_rows,
    "a reader above a spill whose final result reaches its cell": reader_above_a_spill_reaching_its_cell,
    "a fixed area reads a later spill": fixed_area_reads_a_later_spill,
    "a chain from a later spill": chain_from_a_later_spill,
    "a reader of a result's row that goes as the result settles": result_shrinks_as_it_settles,
    f"the row layout, {ROWS} rows": row_layout,
    f"a chain of {LINKS} against the order of positions": lambda: chain_against_positions(False),
    f"a chain of {LINKS} against positions, alternating sheets": lambda: chain_against_positions(True),
}


def value_of(v):
    """A cell's value as compared: whole numbers as ints, None for empty."""
    if isinstance(v, float) and v.is_integer():
        return int(v)
    return v


def main():
    brivex = os.path.realpath(sys.argv[1])
    chosen = sys.argv[2:] or list(CASES)
    home = tempfile.mkdtemp(prefix="calc_shapes.")
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               BRIVEX_NO_BROWSER="1")
    env.pop("DISPLAY", None)
    passed = failed = 0
    try:
        for i, name in enumerate(chosen):
            wb, want = CASES[name]()
            path = os.path.join(home, f"case{i}.xlsx")
            wb.save(path)
            for run in ("calculated", "calculated again"):
                p = subprocess.run([brivex, "calc", path, "--trust"], capture_output=True, text=True, env=env)
                problems = []
                first = (p.stdout.splitlines() or [""])[0]
                if p.returncode != 0 or " 0 errors" not in first:
                    problems.append(f"report: {(p.stdout + p.stderr).strip()[:400]}")
                else:
                    book = openpyxl.load_workbook(path, data_only=True)
                    for ref, value in want.items():
                        sheet, cell = ref.split("!")
                        got = value_of(book[sheet][cell].value)
                        if got != value:
                            problems.append(f"{ref}: {got!r}, expected {value!r}")
                if problems:
                    failed += 1
                    shown = problems[:6] + ([f"... {len(problems) - 6} more"] if len(problems) > 6 else [])
                    print(f"FAIL {name} ({run}): " + "; ".join(shown))
                else:
                    passed += 1
        print(f"{passed} passed, {failed} failed")
        return 1 if failed else 0
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
