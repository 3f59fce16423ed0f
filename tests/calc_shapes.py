"""Layouts where the order of positions and the order of what formulas read
disagree, through `brivex calc` on real books: every formula must show the
value that follows from the final values of the cells it reads, whatever
sheet and row it sits on.

Each case is a book written with openpyxl, the values some of its cells
must hold and the errors the report lists (none for most); the book is
calculated, checked, calculated again unchanged and checked again.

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


def chain_against_positions(two_sheets, links=LINKS):
    # Link k (row k) splits "y," and the D cell of the row below, which the
    # next link's split fills; the last link splits "y,end". Every D cell
    # must end as "end". On two sheets the links alternate between them.
    names = ["P", "Q"] if two_sheets else ["P"]
    wb = sheets(*names)
    want = {}
    for k in range(1, links + 1):
        here, there = names[k % len(names)], names[(k + 1) % len(names)]
        wb[here][f"C{k}"] = f'=split("y,"&{there}!D{k + 1},",")' if k < links else '=split("y,end",",")'
        want[f"{here}!C{k}"] = "y"
        want[f"{here}!D{k}"] = "end"
    return wb, want


def summary_over_growing_results(links):
    # Row k: C splits "y," and F (E's split's second cell), E splits "y,k":
    # every C grows once E is written. A1 joins D1:D<links> (their second
    # cells): "1|2|...". Each result changes once; no ring.
    wb = sheets("S")
    s = wb["S"]
    s["A1"] = f'=join("|",TRUE,D1:D{links})'
    for k in range(1, links + 1):
        s[f"C{k}"] = f'=split("y,"&F{k},",")'
        s[f"E{k}"] = f'=split("y,{k}",",")'
    return wb, {"S!A1": "|".join(str(k) for k in range(1, links + 1)), f"S!D{links}": str(links)}


def summary_sheet_over_per_column_uniques():
    # Sheet Sum (first) joins the first row of 25 per-column uniques on U,
    # each of which reads a column a sort on D fills later.
    wb = sheets("Sum", "U", "D")
    for c in range(1, 26):
        col = openpyxl.utils.get_column_letter(c)
        for r, v in enumerate(["q", "p", "q"], 1):
            wb["D"].cell(r, c, f"{v}{c}")
        wb["D"][f"{col}5"] = f"=sort(D!{col}1:{col}3,1)"
        wb["U"][f"{col}1"] = f"=unique(D!{col}5:{col}7)"
    wb["Sum"]["A1"] = '=join(",",TRUE,U!A1:Y1)'
    return wb, {"Sum!A1": ",".join(f"p{c}" for c in range(1, 26)), "U!Y2": "q25"}


def whole_column_from_three_sheets():
    # K1:K3 of S hold a, b, c; a spill on S, made from a later sheet's
    # result, lengthens S to row 5. A whole-column join on a sheet before S,
    # on S and after S reads K to row 5 (an empty cell joins as None).
    wb = sheets("A", "S", "Z")
    for i, v in enumerate("abc", 1):
        wb["S"].cell(i, 11, v)
    for name in ("A", "S", "Z"):
        wb[name]["A1"] = '=join(",",FALSE,S!K:K)'
    wb["S"]["D1"] = "=sort(Z!B1:B5,1)"
    wb["Z"]["B1"] = "=sort(Z!C1:C5,1)"
    for i in range(1, 6):
        wb["Z"].cell(i, 3, i)
    return wb, {name + "!A1": "a,b,c,None,None" for name in ("A", "S", "Z")}


def blocker_that_shrinks():
    # B1 takes the distinct values of E1:E3; E2:E3 hold m, E1 is D1's
    # split's second cell (m), written after B1 first ran (then it had two
    # values, B2 keeping A2's split out). Once B1 is one value, A2 spills.
    wb = sheets("S")
    s = wb["S"]
    s["E2"], s["E3"] = "m", "m"
    s["B1"] = "=unique(E1:E3)"
    s["D1"] = '=split("k,m",",")'
    s["A2"] = '=split("a,b,c",",")'
    return wb, {"S!B1": "m", "S!B2": "b", "S!C2": "c"}


def empty_cells_as_the_spreadsheet_reads_them():
    wb = sheets("S")
    s = wb["S"]
    s["A1"] = '=B1=""'
    s["A2"] = "=B1=0"
    s["A3"] = "=B1=FALSE"
    s["A4"] = '=B1<>""'
    s["A5"] = "=B5"
    s["A6"] = "=B5+0"
    s["A7"] = '=B1&"x"'
    return wb, {"S!A1": True, "S!A2": True, "S!A3": True, "S!A4": False, "S!A5": 0, "S!A6": 0, "S!A7": "x"}


def ring(n):
    # Result k (row 3k+1) splits "k," and the B cell of the next result's
    # row, with an "x": each reads the next one's result, the last the
    # first's. Every member shows the ring; D1, which reads one, does not.
    wb = sheets("S")
    s = wb["S"]
    for k in range(n):
        s[f"A{3 * k + 1}"] = f'=split("{k},"&B{3 * ((k + 1) % n) + 1}&"x",",")'
    s["D1"] = '=A1&"!"'
    errors = [f"S!A{3 * k + 1}: #CALC! circular reference" for k in range(n)] + ["S!D1: #CALC! circular reference"]
    return wb, {"S!B1": None}, errors


def self_ring():
    wb = sheets("S")
    wb["S"]["A1"] = '=split("a,"&B1&"x",",")'
    return wb, {"S!B1": None}, ["S!A1: #CALC! circular reference: its result covers cells it reads"]


def ring_of_cells(alone):
    # A1 and B1 read each other's cells (or A1 its own); a join of their
    # range, their distinct values, a chain after the join and a whole
    # column on a sheet before read them. Only the members show the ring;
    # the others are calculated on the members' errors (the distinct values
    # pass the error on in their first cell).
    wb = sheets("Sum", "S")
    s = wb["S"]
    if alone:
        s["A1"] = '=A1&"0"'
        members = ["S!A1"]
        ring = "#CALC! circular reference: S!A1 reads its own cell"
    else:
        s["A1"], s["B1"] = '=B1&"0"', '=A1&"1"'
        members = ["S!A1", "S!B1"]
        ring = "#CALC! circular reference: S!A1 and S!B1 read one another's cells"
    s["A3"] = "d"
    s["D1"] = '=join(",",FALSE,A1:B1)'
    s["E1"] = "=unique(A1:A2)"
    s["F1"] = '=D1&"!"'
    wb["Sum"]["A1"] = '=join(",",FALSE,S!A:A)'
    joined = "#CALC!,#CALC!" if not alone else "#CALC!,None"
    want = {"S!D1": joined, "S!F1": joined + "!", "Sum!A1": "#CALC!,None,d", "S!E2": None}
    return wb, want, [f"{m}: {ring}" for m in members + ["S!E1"]]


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
    "a summary over 25 results that grow while settling": lambda: summary_over_growing_results(25),
    "a summary sheet over 25 per-column uniques": summary_sheet_over_per_column_uniques,
    "a chain of 60 against positions, alternating sheets": lambda: chain_against_positions(True, 60),
    "a whole column read from a sheet before, the sheet and one after": whole_column_from_three_sheets,
    "a result kept out by one that shrinks as it settles": blocker_that_shrinks,
    "empty cells compared and shown": empty_cells_as_the_spreadsheet_reads_them,
    "a result over a cell it reads": self_ring,
    "a ring of 3 results": lambda: ring(3),
    "a ring of 1000 results": lambda: ring(1000),
    "two cells reading each other, and what reads them": lambda: ring_of_cells(False),
    "a cell reading itself, and what reads it": lambda: ring_of_cells(True),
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
            wb, want, *errors = CASES[name]()
            errors = errors[0] if errors else []
            path = os.path.join(home, f"case{i}.xlsx")
            wb.save(path)
            for run in ("calculated", "calculated again"):
                p = subprocess.run([brivex, "calc", path, "--trust"], capture_output=True, text=True, env=env)
                problems = []
                lines = p.stdout.splitlines() or [""]
                listed = sorted(line.strip() for line in lines[1:] if line.startswith("  "))
                if p.returncode != 0 or f" {len(errors)} errors" not in lines[0] or len(listed) != len(errors) or \
                        not all(got.startswith(w) for got, w in zip(listed, sorted(errors))):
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
