"""An independent model of a calculation's order, on the user's path.

Seeded random books where each formula reads only data and the results of
the formulas made before it, so the right values are plain: evaluate the
formulas in the order they were made, here in Python. The formulas are
placed at random cells of random sheets, so the order of positions (sheet
by sheet, row by row) and the order of what they read disagree: readers of
cells of a spill other than its anchor, readers placed before what they
read, chains across sheets, fixed (CSE) array areas, spills that grow and
shrink when the data changes.

Some books hold rings of cells too: one to three formulas down a column,
each reading the next one's cell (the last the first's; one alone reads its
own). The spreadsheet program's rule holds there: every member shows the
circular error (#CALC!) and every other formula reads those errors as it
reads any error: a join of their range writes each as its text, distinct
values keep one, `&` passes it on, a whole column of theirs read from
another sheet joins them with the rest of the column (made last, so the
model knows every cell of the column).

The functions used are the ones whose results are plain to compute: split
(one row), sort and unique (of one column: texts by code points, empty
cells last; distinct values in order of first occurrence), join, `&`, and
fixed array areas of split and sort (cut to their area, #N/A beyond a
result, a single value repeated). Every value is a non-empty text (a join
is prefixed), so no reading of numbers or of empty texts enters. No two formulas' results ever meet: each is given a box
that holds its result in both states of the data, and a free row and column
beside it.

For each book: `brivex calc` of the book as written must equal the model,
every cell the model knows (the data, every cell of every box, so the empty
cells below and beside each spill too); then the data cells are edited (the
sheet parts rewritten as a spreadsheet program would, the spills' marks
kept), the book is calculated again and must equal the model of the new
data; then the data goes back and once more.

    calc_order_model.py BRIVEX [--books N] [--first SEED] [--jobs J]

Every random choice comes from the seed. A failing book is shrunk
(formulas nobody reads and data cells nobody reads dropped while it still
fails) and printed with its cells that differ. Needs openpyxl
(/usr/bin/python3). Exit status 1 when a book fails.
"""
import concurrent.futures
import os
import random
import subprocess
import sys
import zipfile

import openpyxl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import edit_sheet_part  # noqa: E402
import seeded_books  # noqa: E402
from spill_property import cell_ref, read_book  # noqa: E402

ROWS, COLS = 28, 9  # where boxes go
NA = ("error", "#N/A")
STATES = 2  # the data as written, and as edited


def is_error(v):
    return isinstance(v, tuple)


# ---- The model of the functions ----------------------------------------------------
# A result is a grid (a list of rows); None is an empty cell. A formula's
# value in a state is its grid; the cells it fills follow from its kind.

def text_of(v):
    return "" if v is None else v


def model_split(text):
    parts = [p for p in text.split(",") if p]
    return [parts] if parts else []


def model_sort(column, ascending):
    values = [v for v in column if v is not None]
    values.sort(reverse=not ascending)
    return [[v] for v in values + [None] * (len(column) - len(values))]


def model_unique(column):
    seen, out = set(), []
    for v in column:
        if v not in seen:
            seen.add(v)
            out.append([v])
    return out


def model_join(values):
    return "-".join(v[1] if is_error(v) else v for v in values if v not in (None, ""))


# ---- Books ---------------------------------------------------------------------------

TOKENS = ["a", "b", "c", "d", "e", "k1", "k2", "m", "z9", "aa"]


def random_list(rnd):
    return ",".join(rnd.choice(TOKENS) for _ in range(rnd.randint(1, 4)))


class Book:
    """A random book: sheets, data cells in two states, formulas in the
    order they were made, each with its box and its values in both states."""

    def __init__(self, seed):
        self.seed = seed
        rnd = random.Random(seed)
        self.rnd = rnd
        self.sheets = rnd.sample(["P", "Q", "R"], rnd.randint(2, 3))
        self.taken = {s: set() for s in self.sheets}  # cells of boxes and data, with their margins
        self.data = {}       # (sheet, row, col) -> [value in each state]
        self.formulas = []   # dicts, in the order made
        for _ in range(rnd.randint(2, 3)):
            self.add_data_run(rnd, lists=False)
        for _ in range(rnd.randint(1, 2)):
            self.add_data_run(rnd, lists=True)
        for _ in range(rnd.randint(6, 16)):
            if rnd.random() < 0.1:
                self.add_ring(rnd)
            else:
                self.add_formula(rnd)
        rings = [f for f in self.formulas if f["kind"] == "ring" and f["r1"] > f["r0"]]
        if rings:  # one: what it reads is then known whole
            self.add_column_reader(rnd, rings[0])

    # -- places
    def free(self, sheet, r0, c0, r1, c1):
        """Whether the box and its margin (a row below, a column right) are free."""
        if r1 + 1 > ROWS + 2 or c1 + 1 > COLS + 2:
            return False
        cells = self.taken[sheet]
        return not any((r, c) in cells for r in range(r0, r1 + 2) for c in range(c0, c1 + 2))

    def take(self, sheet, r0, c0, r1, c1):
        for r in range(r0, r1 + 2):
            for c in range(c0, c1 + 2):
                self.taken[sheet].add((r, c))

    def place(self, rnd, rows, cols, before=None):
        """A free place for a box; `before` (sheet, row, col): half the time
        one that comes before it, sheet by sheet and row by row, if any."""
        order = self.sheets.index
        early = before and rnd.random() < 0.5
        for k in range(60):
            sheet = rnd.choice(self.sheets)
            r0, c0 = rnd.randint(1, ROWS), rnd.randint(1, COLS)
            if early and k < 40 and (order(sheet), r0, c0) >= (order(before[0]), before[1], before[2]):
                continue
            if self.free(sheet, r0, c0, r0 + rows - 1, c0 + cols - 1):
                self.take(sheet, r0, c0, r0 + rows - 1, c0 + cols - 1)
                return sheet, r0, c0
        return None

    def add_data_run(self, rnd, lists, below=None):
        """A column of 1..4 data cells: tokens (sometimes blank) or lists;
        `below`: right under that formula's box, in its first column (a
        range read from the box on down meets both)."""
        n = rnd.randint(1, 4)
        if below:
            sheet, r0, c0 = below["sheet"], below["r1"] + 1, below["c0"]
            # The box's margin row is its own; the run's rows and margin must be free.
            if not self.free(sheet, r0 + 1, c0, r0 + n - 1, below["c1"]):
                return
            self.take(sheet, r0 + 1, c0, r0 + n - 1, below["c1"])
            at = (sheet, r0, c0)
        else:
            at = self.place(rnd, n, 1)
        if not at:
            return
        sheet, r0, c0 = at
        for i in range(n):
            states = []
            for st in range(STATES):
                if lists:
                    states.append(random_list(rnd))
                elif below:
                    # The values of the result above: its distinct
                    # values with the run's are fewer than while it is empty.
                    seen = sorted({v for v in below["cells"][st].values() if not is_error(v)}) or TOKENS[:2]
                    states.append(rnd.choice(seen))
                else:
                    states.append(rnd.choice(TOKENS) if rnd.random() < 0.8 else None)
            if not lists and states[0] is None and rnd.random() < 0.5:
                states[0] = rnd.choice(TOKENS)
            if rnd.random() < 0.3:
                states[1] = states[0]  # unchanged by the edit
            self.data[(sheet, r0 + i, c0)] = states

    # -- what a formula may read
    def value(self, state, sheet, r, c):
        """A cell's value in a state, as the model knows it (None: empty)."""
        if (sheet, r, c) in self.data:
            return self.data[(sheet, r, c)][state]
        for f in self.formulas:
            if f["sheet"] == sheet and f["r0"] <= r <= f["r1"] and f["c0"] <= c <= f["c1"]:
                return f["cells"][state].get((r, c))
        return None

    def sources(self, clean):
        """Boxes that may be read: data runs and formulas (`clean`: none
        that may hold an error)."""
        out = [("data", s, r, c, r, c) for (s, r, c) in self.data]
        for f in self.formulas:
            if clean and f["errors"]:
                continue
            out.append(("formula", f["sheet"], f["r0"], f["c0"], f["r1"], f["c1"]))
        return out

    def ref(self, sheet, here, r, c):
        name = cell_ref(r, c)
        return name if sheet == here and self.rnd.random() < 0.5 else f"{sheet}!{name}"

    def area_ref(self, sheet, here, r0, c0, r1, c1):
        a = f"{cell_ref(r0, c0)}:{cell_ref(r1, c1)}"
        return a if sheet == here and self.rnd.random() < 0.5 else f"{sheet}!{a}"

    def pick_source(self, rnd, clean, fit=lambda box: True):
        """A box to read: three times in four an earlier formula's when one fits."""
        boxes = [b for b in self.sources(clean) if fit(b)]
        formulas = [b for b in boxes if b[0] == "formula"]
        if formulas and rnd.random() < 0.75:
            return rnd.choice(formulas)
        return rnd.choice(boxes) if boxes else None

    def pick_cell(self, rnd, clean):
        """A cell to read: most often one of an earlier formula's box other
        than its anchor."""
        kind, sheet, r0, c0, r1, c1 = self.pick_source(rnd, clean)
        if kind == "formula" and (r1 > r0 or c1 > c0) and rnd.random() < 0.7:
            cells = [(r, c) for r in range(r0, r1 + 1) for c in range(c0, c1 + 1) if (r, c) != (r0, c0)]
            r, c = rnd.choice(cells)
            return sheet, r, c
        # The margin row below a box is empty: reading it is allowed too.
        r = rnd.randint(r0, r1 + (1 if rnd.random() < 0.1 else 0))
        c = rnd.randint(c0, c1)
        return sheet, r, c

    def pick_column(self, rnd):
        """A column range of 2..5 cells inside a clean box (and its margin)."""
        for _ in range(20):
            kind, sheet, r0, c0, r1, c1 = self.pick_source(rnd, True, lambda b: b[0] == "data" or b[4] > b[2])
            if kind == "data":
                # The run the cell belongs to.
                top = r0
                while (sheet, top - 1, c0) in self.data:
                    top -= 1
                bottom = r0
                while (sheet, bottom + 1, c0) in self.data:
                    bottom += 1
                r0, r1 = top, bottom
            c = rnd.randint(c0, c1)
            bottom = r1 + 1
            while (sheet, bottom, c) in self.data:  # a run right below the box
                bottom += 1
            if bottom > r1 + 1 and rnd.random() < 0.7:
                # From the result's rows (but its first, as a rule) into the run.
                start = rnd.randint(min(r0 + 1, r1), r1)
                end = rnd.randint(r1 + 1, bottom - 1)
                return sheet, start, c, end
            start = rnd.randint(r0, r1)
            end = min(max(r1 + 1, bottom - 1), start + rnd.randint(1, 5))
            if end > start:
                return sheet, start, c, end
        return None

    def pick_row(self, rnd):
        """A row range of 2..5 cells inside a clean formula box."""
        boxes = [s for s in self.sources(True) if s[0] == "formula" and s[5] > s[3]]
        if not boxes:
            return None
        _, sheet, r0, c0, r1, c1 = rnd.choice(boxes)
        r = rnd.randint(r0, r1)
        start = rnd.randint(c0, c1 - 1)
        return sheet, r, start, min(c1 + 1, start + rnd.randint(1, 4))

    # -- rings of cells and what reads them
    def add_ring(self, rnd):
        """One to three formulas down a column, each reading the next one's
        cell (the last the first's): all show #CALC!. A join of their range
        and, now and then, their distinct values read them."""
        k = rnd.randint(1, 3)
        at = self.place(rnd, k, 1)
        if not at:
            return
        sheet, r0, c0 = at
        texts = [(r0 + i, c0, f'={self.ref(sheet, sheet, r0 + (i + 1) % k, c0)}&"{i}"') for i in range(k)]
        error = {(r0 + i, c0): ("error", "#CALC!") for i in range(k)}
        self.formulas.append({
            "sheet": sheet, "r0": r0, "c0": c0, "r1": r0 + k - 1, "c1": c0, "text": texts[0][2], "texts": texts,
            "fixed": False, "kind": "ring", "cells": [dict(error) for _ in range(STATES)],
            "reads": [(sheet, r0 + i, c0) for i in range(k)], "errors": True,
        })
        span = (sheet, r0, c0, r0 + k)  # with the empty cell below: a range, never one cell
        self.add_formula(rnd, span_of=(span, "join"))
        if rnd.random() < 0.5:
            self.add_formula(rnd, span_of=(span, "unique"))

    def add_column_reader(self, rnd, ring):
        """A join of the ring's whole column, from another sheet: made after
        every other formula, so each cell of the column is known."""
        others = [s for s in self.sheets if s != ring["sheet"]]
        for _ in range(60):
            sheet, r0, c0 = rnd.choice(others), rnd.randint(1, ROWS), rnd.randint(1, COLS)
            if self.free(sheet, r0, c0, r0, c0):
                self.take(sheet, r0, c0, r0, c0)
                break
        else:
            return
        col = cell_ref(1, ring["c0"]).rstrip("0123456789")
        column = [(ring["sheet"], r, ring["c0"]) for r in range(1, ROWS + 4)]
        grids = [[["j" + model_join([self.value(st, *p) for p in column])]] for st in range(STATES)]
        self.formulas.append({
            "sheet": sheet, "r0": r0, "c0": c0, "r1": r0, "c1": c0,
            "text": f'="j"&join("-",TRUE,{ring["sheet"]}!{col}:{col})', "fixed": False, "kind": "join",
            "cells": [self.fill(g, r0, c0, 1, 1, False) for g in grids], "reads": column, "errors": False,
        })

    # -- formulas
    def add_formula(self, rnd, cat_of=None, span_of=None):
        kind = "cat" if cat_of else span_of[1] if span_of else rnd.choice(["split", "split", "sort", "sort", "unique", "unique", "join", "cat",
                                                "cat", "cat", "fixed_split", "fixed_sort"])
        here = rnd.choice(self.sheets)  # most refs are written as if from here; fixed after placing
        reads = []  # (sheet, r, c) of every cell read, for the shrinking
        if kind in ("split", "fixed_split"):
            parts = []
            for _ in range(rnd.randint(1, 2)):
                s, r, c = self.pick_cell(rnd, clean=True)
                reads.append((s, r, c))
                parts.append((s, r, c))
            def text(state, here, parts=parts):
                return ",".join(text_of(self.value(state, *p)) for p in parts) + ",z"
            def formula(here, parts=parts):
                return "split(" + '&","&'.join(self.ref(s, here, r, c) for s, r, c in parts) + '&",z",",")'
            grids = [model_split(text(st, None)) for st in range(STATES)]
        elif kind == "cat":
            s, r, c = cat_of or self.pick_cell(rnd, clean=False)
            reads.append((s, r, c))
            suffix = rnd.choice(["x", "?", "!"])
            def formula(here, s=s, r=r, c=c, suffix=suffix):
                return f'{self.ref(s, here, r, c)}&"{suffix}"'
            grids = []
            for st in range(STATES):
                v = self.value(st, s, r, c)
                grids.append([[v if is_error(v) else text_of(v) + suffix]])
        elif kind in ("sort", "unique", "fixed_sort", "join"):
            span = span_of[0] if span_of else (
                self.pick_column(rnd) if kind != "join" or rnd.random() < 0.5 else None)
            if span:
                s, start, c, end = span
                cells = [(s, r, c) for r in range(start, end + 1)]
                rng = (s, start, c, end, c)
            else:
                row = self.pick_row(rnd)
                if not row:
                    return
                s, r, start, end = row
                cells = [(s, r, c) for c in range(start, end + 1)]
                rng = (s, r, start, r, end)
            if not cells:
                return
            reads += cells
            ascending = rnd.choice([True, False])
            def formula(here, kind=kind, rng=rng, ascending=ascending):
                a = self.area_ref(rng[0], here, *rng[1:])
                if kind == "unique":
                    return f"unique({a})"
                if kind == "join":
                    return f'"j"&join("-",TRUE,{a})'
                return f"sort({a},1,{'TRUE' if ascending else 'FALSE'})"
            grids = []
            for st in range(STATES):
                column = [self.value(st, *p) for p in cells]
                if kind == "unique":
                    grids.append(model_unique(column))
                elif kind == "join":
                    grids.append([["j" + model_join(column)]])
                else:
                    grids.append(model_sort(column, ascending))
        fixed = kind.startswith("fixed_")
        if fixed:
            # The fixed area: 1x3 for a split, 3x1 (or 2x1) for a sort.
            rows, cols = (1, 3) if kind == "fixed_split" else (rnd.choice([2, 3]), 1)
        elif kind in ("sort", "unique") and span:
            # As tall as its range: a result calculated from values its
            # range holds for a while (before the formulas it reads settle)
            # never reaches past it.
            rows, cols = len(cells), 1
        else:
            rows = max([len(g) for g in grids] + [1])
            cols = max([len(g[0]) for g in grids if g] + [1])
        # Before the earliest formula it reads, now and then.
        read = [(self.sheets.index(g["sheet"]), g["r0"], g["c0"], g["sheet"]) for g in self.formulas
                if any(g["sheet"] == s and g["r0"] <= r <= g["r1"] and g["c0"] <= c <= g["c1"] for s, r, c in reads)]
        first = min(read) if read else None
        at = self.place(rnd, rows, cols, before=(first[3], first[1], first[2]) if first else None)
        if not at:
            return
        sheet, r0, c0 = at
        cells = [self.fill(g, r0, c0, rows, cols, fixed) for g in grids]
        self.formulas.append({
            "sheet": sheet, "r0": r0, "c0": c0, "r1": r0 + rows - 1, "c1": c0 + cols - 1,
            "text": "=" + formula(sheet), "fixed": fixed, "kind": kind, "cells": cells, "reads": reads,
            "errors": fixed or any(is_error(v) for cs in cells for v in cs.values()),
        })
        if kind == "unique" and any(r in self.data for r in reads) and not all(r in self.data for r in reads):
            # Distinct values of a result's rows and the data below it: fewer
            # once the result is there than while its rows were empty. A
            # reader of the last rows.
            self.add_formula(rnd, cat_of=(sheet, r0 + rows - 1, c0))
        if rows > 1 and cols == 1 and rnd.random() < (0.9 if all(len(cs) == rows for cs in cells) else 0.3):
            # Data right below the result: a range read from the result on
            # down holds values of both, and a distinct count that changes
            # as the result settles.
            self.add_data_run(rnd, lists=False, below=self.formulas[-1])

    @staticmethod
    def fill(grid, r0, c0, rows, cols, fixed):
        """The cells a result fills: {(row, col): value} (empty ones left out)."""
        out = {}
        if not fixed:
            for i, line in enumerate(grid):
                for j, v in enumerate(line):
                    if v is not None:
                        out[(r0 + i, c0 + j)] = v
            return out
        single = len(grid) == 1 and len(grid[0]) == 1
        for i in range(rows):
            for j in range(cols):
                if single:
                    v = grid[0][0]
                elif i < len(grid) and j < len(grid[0]):
                    v = grid[i][j]
                else:
                    v = NA
                if v is not None:
                    out[(r0 + i, c0 + j)] = v
        return out


# ---- Runs ------------------------------------------------------------------------------

def write_book(book, path):
    wb = openpyxl.Workbook()
    wb.active.title = book.sheets[0]
    for s in book.sheets[1:]:
        wb.create_sheet(s)
    for (s, r, c), states in book.data.items():
        if states[0] is not None:
            wb[s].cell(r, c, states[0])
    for f in book.formulas:
        ws = wb[f["sheet"]]
        ref = cell_ref(f["r0"], f["c0"])
        if f["fixed"]:
            area = f"{ref}:{cell_ref(f['r1'], f['c1'])}"
            try:
                from openpyxl.worksheet.formula import ArrayFormula  # openpyxl 3.1
                ws[ref] = ArrayFormula(area, f["text"])
            except ImportError:  # openpyxl 3.0 (Debian 12)
                ws[ref] = f["text"]
                ws.formula_attributes[ref] = {"t": "array", "ref": area}
        else:
            for r, c, text in f.get("texts", [(f["r0"], f["c0"], f["text"])]):
                ws[cell_ref(r, c)] = text
    wb.save(path)


def set_data(book, path, state):
    """Rewrites the data cells of each sheet's part to the state's values."""
    edits = {}
    for (s, r, c), states in book.data.items():
        edits.setdefault(s, []).append((cell_ref(r, c), states[state] or ""))
    with zipfile.ZipFile(path) as z:
        parts = {edit_sheet_part.sheet_part(z, s): sorted(e) for s, e in edits.items()}
        entries = [(i, z.read(i.filename)) for i in z.infolist()]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for info, data in entries:
            if info.filename in parts:
                data = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                        + edit_sheet_part.edit(data.decode("utf-8"), parts[info.filename], [])).encode("utf-8")
            out.writestr(info, data)


def calc(brivex, path):
    p = subprocess.run([brivex, "calc", path, "--trust"], capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"brivex calc exited {p.returncode}: {p.stdout}{p.stderr}")


def differences(book, path, state):
    """The cells the model knows that the calculated book holds otherwise."""
    saved = read_book(path)
    out = []

    def got(sheet, r, c):
        cell = saved.get(sheet, {}).get(cell_ref(r, c))
        if cell is None or cell[1] is None or cell[1] == "":
            return None
        kind, value = cell[0], cell[1]
        if kind == "e":
            return ("error", value)
        return value if kind == "str" else (kind, value)

    def compare(sheet, r, c, want):
        have = got(sheet, r, c)
        if have != want:
            out.append(f"{sheet}!{cell_ref(r, c)}: {have!r}, model {want!r}")

    for (s, r, c), states in book.data.items():
        compare(s, r, c, states[state])
    for f in book.formulas:
        for r in range(f["r0"], f["r1"] + 2):
            for c in range(f["c0"], f["c1"] + 2):
                if (f["sheet"], r, c) in book.data:
                    continue
                compare(f["sheet"], r, c, f["cells"][state].get((r, c)))
    return out


def check(brivex, book, work):
    """Fresh, edited and recalculated, edited back and recalculated: the
    differences from the model, each line naming its step."""
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "book.xlsx")
    write_book(book, path)
    out = []
    for step, state in (("fresh", 0), ("data edited, calculated again", 1), ("data back, calculated again", 0)):
        if step != "fresh":
            set_data(book, path, state)
        calc(brivex, path)
        out += [f"{step}: {d}" for d in differences(book, path, state)]
        if out:
            break
    return out


# ---- Shrinking and showing -------------------------------------------------------------

def without(book, drop_formula=None, drop_data=None):
    """A copy of the book without a formula or a data cell (only ones nobody reads)."""
    small = object.__new__(Book)
    small.__dict__.update(book.__dict__)
    small.formulas = [f for f in book.formulas if f is not drop_formula]
    small.data = {k: v for k, v in book.data.items() if k != drop_data}
    return small


def read_by_anyone(book, sheet, r0, c0, r1, c1):
    return any(s == sheet and r0 <= r <= r1 + 1 and c0 <= c <= c1 + 1
               for f in book.formulas for s, r, c in f["reads"])


def smaller_books(book):
    """The book less a formula or a data cell that nothing reads."""
    for f in reversed(book.formulas):
        if not read_by_anyone(book, f["sheet"], f["r0"], f["c0"], f["r1"], f["c1"]):
            yield without(book, drop_formula=f)
    for key in list(book.data):
        if not read_by_anyone(book, key[0], key[1], key[2], key[1] - 1, key[2] - 1):
            yield without(book, drop_data=key)


def show(book):
    lines = [f"seed {book.seed}: sheets {' '.join(book.sheets)} (in this order)", "data (as written -> as edited):"]
    for (s, r, c), states in sorted(book.data.items()):
        lines.append(f"  {s}!{cell_ref(r, c)} = {states[0]!r} -> {states[1]!r}")
    lines.append("formulas, in the order made (each reads only data and earlier ones):")
    for f in book.formulas:
        area = f" over {cell_ref(f['r0'], f['c0'])}:{cell_ref(f['r1'], f['c1'])}" if f["fixed"] else ""
        for r, c, text in f.get("texts", [(f["r0"], f["c0"], f["text"])]):
            lines.append(f"  {f['sheet']}!{cell_ref(r, c)} {'{' if f['fixed'] else ''}{text}"
                         f"{'}' if f['fixed'] else ''}{area}")
    return "\n".join(lines)


def shapes(book):
    """How many formulas the book has; of them, how many read a cell of an
    earlier formula's box other than its anchor, are placed (sheet by sheet,
    row by row) before a formula they read, and read another sheet."""
    order = {s: i for i, s in enumerate(book.sheets)}
    out = [len(book.formulas), 0, 0, 0]
    for f in book.formulas:
        others = set()
        for s, r, c in f["reads"]:
            for g in book.formulas:
                if g is not f and g["sheet"] == s and g["r0"] <= r <= g["r1"] and g["c0"] <= c <= g["c1"]:
                    others.add((id(g), (r, c) != (g["r0"], g["c0"])))
        readers = [g for g in book.formulas if any(id(g) == k for k, _ in others)]
        out[1] += any(not_anchor for _, not_anchor in others)
        out[2] += any((order[f["sheet"]], f["r0"], f["c0"]) < (order[g["sheet"]], g["r0"], g["c0"]) for g in readers)
        out[3] += any(s != f["sheet"] for s, _, _ in f["reads"])
    return out


def main():
    def summary(seeds, passed, total):
        counts = [0, 0, 0, 0]
        for s in seeds:
            for i, c in enumerate(shapes(Book(s))):
                counts[i] += c
        return (f"{passed} of {total} books equal the model ({counts[0]} formulas:"
                f" {counts[1]} read cells of an earlier result other than its anchor, {counts[2]} are placed before"
                f" a formula they read, {counts[3]} read another sheet)")

    def show_option(ap):
        ap.add_argument("--show", action="store_true", help="print each book")

    return seeded_books.run("calc_order_model", Book, check, smaller_books, show, summary, books=40, budget=60,
                            extra_args=show_option)


if __name__ == "__main__":
    sys.exit(main())
