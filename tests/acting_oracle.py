"""What a formula that acts sends is what it gives against the final cells.

Seeded random books with several formulas that act (chat requests, requests
that generate rows, requests by example), answered by the local counting
peer (counting_peer.py), among plain formulas that spill (split, sort,
unique) or read (join, &) across two sheets, and placed in each book, at
random places, two of the layouts where formulas that act may each reach
what another reads (a chat cell reading the second row of a generating
cell, a generating cell reading a whole column, the two across sheets, a
generating cell reading a whole column of its own sheet, a request by
example reading a whole column).

For each book, `brivex calc --trust` is run once; then every formula that
acts is evaluated once more, alone, against the saved book at its own cell
(`brivex eval --book OUT --cell CELL`), which asks the peer again. What it
asks must be among what the calculation asked: no formula acted on a value
that was not final (one that did would ask differently now). The
calculation asks at most once a formula, and no more than once for each
formula that asks now, but for those showing #CALC! (a ring through its own
result acted once). The formulas of the placed layouts show no error but a
ring (where two layouts meet) or #SPILL!.

    acting_oracle.py BRIVEX [--books N] [--first SEED]

ORACLE_BOOKS / ORACLE_SEED give more books or others. Prints one line per
failing check and "N passed, N failed"; exit status 1 when a check failed.
Needs openpyxl (/usr/bin/python3).
"""
import collections
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

import openpyxl
from openpyxl.utils import get_column_letter as L

HERE = os.path.dirname(os.path.abspath(__file__))
ROWS, COLS = 24, 10
SHEETS = ["F", "S"]


class Book:
    """A random book: values, formulas and the cells each may fill (its box)."""

    def __init__(self, seed):
        self.rnd = random.Random(seed)
        self.cells = {}      # (sheet, row, col) -> value or formula text
        self.taken = set()   # cells of boxes and values, with a margin
        self.acting = []     # (sheet, row, col) of formulas that act
        self.placed = set()  # those of the placed layouts
        for _ in range(2):
            self.place_layout()
        for s in SHEETS:
            for _ in range(self.rnd.randint(4, 8)):
                r, c = self.rnd.randint(1, ROWS), self.rnd.randint(1, COLS)
                if self.free(s, r, c, 1, 1):
                    self.put(s, r, c, "d%d" % self.rnd.randint(1, 9), 1, 1)
        for _ in range(self.rnd.randint(5, 9)):
            self.add_formula()

    def free(self, s, r, c, h, w):
        if r + h - 1 > ROWS + 12 or c + w - 1 > COLS + 3:
            return False
        return all((s, i, j) not in self.taken for i in range(r, r + h + 1) for j in range(c, c + w + 1))

    def put(self, s, r, c, text, h, w, acts=False, placed=False):
        self.cells[(s, r, c)] = text
        for i in range(r, r + h):
            for j in range(c, c + w):
                self.taken.add((s, i, j))
        if acts:
            self.acting.append((s, r, c))
        if placed:
            self.placed.add((s, r, c))

    # -- the layouts where two formulas that act may each reach the other
    def place_layout(self):
        rnd = self.rnd
        for _ in range(50):
            kind = rnd.randint(0, 4)
            r, c = rnd.randint(1, ROWS - 10), rnd.randint(1, COLS - 4)
            if all(self.free(s, r, c, 10, 5) for s in SHEETS):
                break
        else:
            return
        for s in SHEETS:  # the layout's cells are its own
            for i in range(r, r + 10):
                for j in range(c, c + 5):
                    self.taken.add((s, i, j))
        A, B, C, D = (L(c + k) for k in range(4))

        def at(s, row, col, text, acts=True):
            self.cells[(s, row, col)] = text
            if acts:
                self.acting.append((s, row, col))
                self.placed.add((s, row, col))

        if kind == 0:  # A1 asks about C2, which C1's rows fill; C1 reads B5:B7
            at("F", r, c, '=bt_LLM("问 "&F!%s%d)' % (C, r + 1))
            at("F", r, c + 2, "=bt_LLMGen(F!%s%d:%s%d,3)" % (B, r + 4, B, r + 6))
            at("F", r + 6, c + 1, "z", acts=False)
        elif kind == 1:  # the same, D1 reading the whole column B
            at("F", r, c, '=bt_LLM("问 "&F!%s%d)' % (D, r + 1))
            at("F", r, c + 3, "=bt_LLMGen(F!%s:%s,3)" % (B, B))
            at("F", r + 6, c + 1, "z%d" % r, acts=False)
        elif kind == 2:  # across two sheets
            at("F", r, c, '=bt_LLM("问 "&S!%s%d)' % (C, r + 1))
            at("S", r, c + 2, "=bt_LLMGen(F!%s%d:%s%d,3)" % (A, r + 2, A, r + 8))
            at("F", r + 8, c, "z", acts=False)
        elif kind == 3:  # a whole column of its own sheet
            at("F", r, c, "x%d" % r, acts=False)
            at("F", r + 1, c, "y", acts=False)
            at("F", r, c + 1, "=bt_LLMGen(F!%s:%s,3)" % (A, A))
        else:  # a request by example over a whole column
            at("S", r, c, "in1", acts=False)
            at("S", r, c + 1, "out1", acts=False)
            at("S", r + 1, c, "in2", acts=False)
            at("S", r + 1, c + 1, "out2", acts=False)
            at("S", r, c + 2, "q%d" % r, acts=False)
            at("S", r, c + 3, "=bt_LLMEx(S!%s%d:%s%d,S!%s:%s)" % (A, r, B, r + 1, C, C))

    # -- random formulas
    def ref(self, own):
        s = self.rnd.choice(SHEETS)
        while True:
            r, c = self.rnd.randint(1, ROWS), self.rnd.randint(1, COLS)
            if not own(s, r, c):
                return "%s!%s%d" % (s, L(c), r)

    def column_range(self, own):
        s = self.rnd.choice(SHEETS)
        while True:
            r, c, n = self.rnd.randint(1, ROWS - 2), self.rnd.randint(1, COLS), self.rnd.randint(2, 3)
            if not any(own(s, r + k, c) for k in range(n)):
                return "%s!%s%d:%s%d" % (s, L(c), r, L(c), r + n - 1)

    def add_formula(self):
        rnd = self.rnd
        kind = rnd.choice(["chat", "gen", "ex", "split", "sort", "unique", "join", "amp", "gen", "chat"])
        h, w = {"gen": (3, 1), "ex": (3, 1), "split": (1, 2), "sort": (3, 1), "unique": (3, 1)}.get(kind, (1, 1))
        for _ in range(100):
            s, r, c = rnd.choice(SHEETS), rnd.randint(1, ROWS), rnd.randint(1, COLS)
            if self.free(s, r, c, h, w):
                break
        else:
            return
        own = lambda s2, r2, c2: s2 == s and r <= r2 < r + h + 1 and c <= c2 < c + w + 1
        if kind == "chat":
            text = '=bt_LLM("问 "&%s)' % self.ref(own)
        elif kind == "gen":
            if rnd.random() < 0.2:
                s2 = rnd.choice(SHEETS)
                col = rnd.choice([k for k in range(1, COLS + 1) if not (s2 == s and c <= k <= c + w)])
                rng = "%s!%s:%s" % (s2, L(col), L(col))
            else:
                rng = self.column_range(own)
            text = "=bt_LLMGen(%s,%d)" % (rng, rnd.randint(1, 3))
        elif kind == "ex":
            text = "=bt_LLMEx(%s,%s)" % (self.example_range(own), self.column_range(own))
        elif kind == "split":
            text = '=split("x,"&%s,",")' % self.ref(own)
        elif kind in ("sort", "unique"):
            text = "=%s(%s%s)" % (kind, self.column_range(own), ",1" if kind == "sort" else "")
        elif kind == "join":
            text = '=join("-",TRUE,%s)' % self.column_range(own)
        else:
            text = '=%s&"!"' % self.ref(own)
        self.put(s, r, c, text, h, w, acts=kind in ("chat", "gen", "ex"))

    def example_range(self, own):
        """Two rows of input and output values, typed where they are free."""
        for _ in range(100):
            s, r, c = self.rnd.choice(SHEETS), self.rnd.randint(1, ROWS - 1), self.rnd.randint(1, COLS - 1)
            if self.free(s, r, c, 2, 2) and not any(own(s, r + i, c + j) for i in (0, 1) for j in (0, 1)):
                for i in (0, 1):
                    self.put(s, r + i, c, "in%d" % i, 1, 1)
                    self.put(s, r + i, c + 1, "out%d" % i, 1, 1)
                return "%s!%s%d:%s%d" % (s, L(c), r, L(c + 1), r + 1)
        return "F!A1:B2"

    def save(self, path):
        wb = openpyxl.Workbook()
        wb.active.title = SHEETS[0]
        for s in SHEETS[1:]:
            wb.create_sheet(s)
        for (s, r, c), v in sorted(self.cells.items()):
            wb[s].cell(r, c, v)
        wb.save(path)


def main():
    args = sys.argv[1:]
    brivex = os.path.realpath(args[0])
    books = int(os.environ.get("ORACLE_BOOKS", "0")) or (int(args[args.index("--books") + 1]) if "--books" in args else 50)
    first = int(os.environ.get("ORACLE_SEED", "0")) or (int(args[args.index("--first") + 1]) if "--first" in args else 1)
    work = tempfile.mkdtemp()
    log = os.path.join(work, "requests.log")
    open(log, "w").close()
    peer = subprocess.Popen([sys.executable, os.path.join(HERE, "counting_peer.py"), os.path.join(work, "port"), log])
    for _ in range(600):
        if os.path.exists(os.path.join(work, "port")):
            break
        time.sleep(0.05)
    port = open(os.path.join(work, "port")).read().strip()
    env = dict(os.environ, BRIVEX_LLM_API_KEY="k", BRIVEX_LLM_MODEL="m",
               BRIVEX_LLM_BASE_URL="http://127.0.0.1:%s/v1" % port, BRIVEX_NO_BROWSER="1",
               XDG_DATA_HOME=os.path.join(work, "data"), XDG_CONFIG_HOME=os.path.join(work, "config"))
    env.pop("DISPLAY", None)

    def asked_since(offset):
        with open(log, encoding="utf-8") as f:
            f.seek(offset)
            return [json.loads(line)["prompt"] for line in f.read().splitlines() if line], os.path.getsize(log)

    passed = failed = placed = flagged = 0
    try:
        for seed in range(first, first + books):
            book = Book(seed)
            path, out = os.path.join(work, "b%d.xlsx" % seed), os.path.join(work, "o%d.xlsx" % seed)
            book.save(path)
            offset = os.path.getsize(log)
            run = subprocess.run([brivex, "calc", path, "--trust", "-o", out], env=env, cwd=work,
                                 capture_output=True, text=True)
            asked, offset = asked_since(offset)
            errors = dict(re.findall(r"^  (\S+): (#\S+.*)$", run.stdout, re.M))
            problems = []
            if run.returncode != 0:
                problems.append("calc exit %d: %s" % (run.returncode, run.stdout + run.stderr))
            again = []
            for s, r, c in book.acting:
                cell = "%s!%s%d" % (s, L(c), r)
                if (s, r, c) in book.placed:
                    placed += 1
                    # A ring where two layouts meet is the book's; a tie or
                    # an act on what changed after it is the rule's.
                    e = errors.get(cell, "")
                    if e and not e.startswith(("#CALC! circular reference", "#SPILL!")):
                        problems.append("%s %s shows %s" % (cell, book.cells[(s, r, c)], e))
                if errors.get(cell, "").startswith("#CALC!"):
                    flagged += 1
                    continue
                ev = subprocess.run([brivex, "eval", "--book", out, "--cell", cell, book.cells[(s, r, c)]],
                                    env=env, cwd=work, capture_output=True, text=True)
                # 0: a value, 1: an error value; anything else is eval failing.
                if ev.returncode not in (0, 1) or not ev.stdout.strip():
                    problems.append("%s: eval exit %d: %s" % (cell, ev.returncode, ev.stdout + ev.stderr))
                now, offset = asked_since(offset)
                if len(now) > 1:
                    problems.append("%s asked %d times alone" % (cell, len(now)))
                for p in now:
                    again.append((cell, p))
            missing = collections.Counter(p for _, p in again) - collections.Counter(asked)
            for cell, p in again:
                if missing[p] > 0:
                    problems.append("%s now asks %r, which the calculation never asked" % (cell, p))
                    missing[p] -= 1
            calc_flagged = sum(1 for cell, e in errors.items() if e.startswith("#CALC!"))
            if len(asked) > len(again) + calc_flagged:
                problems.append("the calculation asked %d times for %d formulas that ask now" % (len(asked), len(again)))
            if problems:
                failed += 1
                print("FAIL book %d (%s):" % (seed, path))
                for p in problems:
                    print("   ", p)
                for (s, r, c), v in sorted(book.cells.items()):
                    if str(v).startswith("="):
                        print("      %s!%s%d %s" % (s, L(c), r, v))
            else:
                passed += 1
    finally:
        peer.kill()
    print("%d formulas of the placed layouts, %d showing #CALC!" % (placed, flagged))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
