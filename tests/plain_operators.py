"""The operators brivex calculates itself (around the add-in's calls) give
what the spreadsheet gives, through `brivex calc` on a real book.

Each case is a formula and the value the spreadsheet gives for it, and
whether LibreOffice agrees. The book is written with openpyxl (formulas
without saved values) and calculated by brivex; where LibreOffice agrees it
calculates the same book too, in a Chinese setting as our users' is (texts
ordered by pinyin), and must give that value as well; the book LibreOffice
saved is then calculated by brivex again and must give every value of the
table. Where the two differ
(a truth value is no number to the spreadsheet, so =TRUE=1 is FALSE; its
text of a large number has a two-digit exponent) the spreadsheet's value
holds, and cases of the add-in's functions are for brivex alone.

    plain_operators.py BRIVEX

Prints one line per failing check and "N passed, N failed"; exit status 1
when a check failed. Needs openpyxl (/usr/bin/python3); the LibreOffice
half is skipped, and says so, when /usr/bin/soffice is missing.
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile

import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))

# The cells the formulas read: A1 5, A2 empty, A3 "abc", A4 0.1.
DATA = {"A1": 5, "A3": "abc", "A4": 0.1}

# (formula, the spreadsheet's value, LibreOffice agrees)
CASES = [
    # Numbers compare to 15 significant digits.
    ("=0.1+0.2=0.3", True, True),
    ("=A4*3=0.3", True, True),
    ("=0.1+0.2>0.3", False, True),
    ("=1+1E-15=1", True, True),
    ("=1+1E-14=1", False, True),
    # A formula ending in a difference that cancels to 15 digits shows 0.
    ("=0.1+0.2-0.3", 0, True),
    ("=(0.5-0.4-0.1)", 0, True),
    ("=A4*3-0.3", 0, True),
    # The percent operator.
    ("=A1*10%", 0.5, True),
    ("=10%%", 0.001, True),
    ("=-10%", -0.1, True),
    ("=2^50%", math.sqrt(2), True),
    ('="50"%', 0.5, True),
    ("=A2%", 0, True),
    # Powers: a negative number has its real roots of odd degree; zero has
    # no power 0 and no negative power.
    ("=(-8)^(1/3)", -2, True),
    ("=-8^(1/3)", -2, True),
    ("=(-32)^0.2", -2, True),
    ("=(-8)^(-1/3)", -0.5, True),
    ("=(-8)^(2/3)", "#NUM!", True),
    ("=(-2)^0.5", "#NUM!", True),
    ("=(-2)^-3", -0.125, True),
    ("=0^0", "#NUM!", False),
    ("=A2^0", "#NUM!", False),
    ("=0^-1", "#DIV/0!", False),
    ("=0^0.5", 0, True),
    # A plus sign changes nothing; minus signs read a number.
    ("=+A3", "abc", True),
    ('=+A2&"x"', "x", True),
    ('=--"5"', 5, True),
    ('=-"abc"', "#VALUE!", True),
    # No negative zero.
    ('=-A2&""', "0", True),
    ('=-0&"x"', "0x", True),
    ('=0*-1&""', "0", True),
    # Texts: case folded for every letter, accents after the plain letter,
    # Chinese by pinyin.
    ('="é"="É"', True, True),
    ('="ǅ"="ǆ"', True, True),
    ('="é"="e"', False, True),
    ('="e"<"é"', True, True),
    ('="é"<"f"', True, True),
    ('="éa"<"eb"', True, True),
    ('="a"<"B"', True, True),
    ('="中"<"国"', False, True),
    ('="a"<"中"', True, True),
    # Kinds: numbers before texts before truth values.
    ('=1<"a"', True, True),
    ("=TRUE=1", False, False),
    ("=TRUE>1", True, False),
    ('="a"<TRUE', True, False),
    # Empty cells take the other side's kind.
    ('=A2=""', True, True),
    ("=A2=0", True, True),
    ("=A2=FALSE", True, True),
    ('=A2<"a"', True, True),
    # A number's text: 15 significant digits.
    ('=1/3&""', "0.333333333333333", True),
    ('=0.1+0.2&""', "0.3", True),
    ('=123456789012345.6&""', "123456789012346", True),
    ('=12345678901234567&""', "1.23456789012346E+16", False),
    # Around the add-in's functions.
    (r'=regexExtract("a12","\d+")*10%', 1.2, None),
    ('=join("",TRUE,"É")="é"', True, None),
    ('=+regexExtract("a12","[a-z]")', "a", None),
    ('=regexExtract("0.1","[0-9.]+")*3=0.3', True, None),
]


def same(got, want):
    if isinstance(want, bool) or isinstance(got, bool):
        return got is want
    if isinstance(want, (int, float)) and isinstance(got, (int, float)):
        return got == want if want == 0 else math.isclose(got, want, rel_tol=1e-14)
    return got == want


def make_book(path):
    wb = openpyxl.Workbook()
    s = wb.active
    s.title = "S"
    for ref, v in DATA.items():
        s[ref] = v
    for row, (formula, _, _) in enumerate(CASES, 1):
        s.cell(row, 3, formula)
    wb.save(path)


def values(path):
    s = openpyxl.load_workbook(path, data_only=True)["S"]
    return [s.cell(row, 3).value for row in range(1, len(CASES) + 1)]


def main():
    brivex = os.path.realpath(sys.argv[1])
    home = tempfile.mkdtemp(prefix="plain_operators.")
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               BRIVEX_NO_BROWSER="1")
    env.pop("DISPLAY", None)
    passed = failed = 0

    def check(ok, what):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print("FAIL " + what)

    try:
        ours = os.path.join(home, "ours.xlsx")
        make_book(ours)
        p = subprocess.run([brivex, "calc", ours, "--trust"], capture_output=True, text=True, env=env)
        report = (p.stdout + p.stderr).strip()
        errors = sum(isinstance(want, str) and want.startswith("#") for _, want, _ in CASES)
        check(p.returncode == 0 and f" {errors} errors" in report.splitlines()[0] and "kept" not in report,
              f"brivex calc: exit {p.returncode}: {report[:600]}")
        for (formula, want, _), got in zip(CASES, values(ours)):
            check(same(got, want), f"brivex {formula}: {got!r}, the spreadsheet gives {want!r}")

        if not os.access("/usr/bin/soffice", os.X_OK):
            print("LibreOffice not installed: its half skipped")
        else:
            theirs_in = os.path.join(home, "in", "theirs.xlsx")
            os.makedirs(os.path.dirname(theirs_in))
            make_book(theirs_in)
            out = os.path.join(home, "lo")
            lo_env = dict(env, LANG="zh_CN.UTF-8")
            lo_env.pop("LC_ALL", None)
            lo = subprocess.run(["bash", os.path.join(HERE, "libreoffice.sh"), os.path.join(home, "profile"),
                                 "--convert-to", "xlsx", "--outdir", out, theirs_in],
                                capture_output=True, text=True, env=lo_env)
            converted = os.path.join(out, "theirs.xlsx")
            check(lo.returncode == 0 and os.path.exists(converted), f"LibreOffice: exit {lo.returncode}: {lo.stdout[:600]}")
            if os.path.exists(converted):
                for (formula, want, agrees), got in zip(CASES, values(converted)):
                    if agrees:
                        check(same(got, want), f"LibreOffice {formula}: {got!r}, the table says {want!r}")
                # The book as LibreOffice saved it (every TRUE written TRUE(),
                # names of functions it does not know in its own case)
                # calculates in brivex as the one written by openpyxl.
                p = subprocess.run([brivex, "calc", converted, "--trust"], capture_output=True, text=True, env=env)
                report = (p.stdout + p.stderr).strip()
                check(p.returncode == 0 and "kept" not in report,
                      f"brivex calc of LibreOffice's book: exit {p.returncode}: {report[:600]}")
                for (formula, want, _), got in zip(CASES, values(converted)):
                    check(same(got, want), f"brivex {formula} as LibreOffice saved it: {got!r}, the spreadsheet gives "
                                           f"{want!r}")
        print(f"{passed} passed, {failed} failed")
        return 1 if failed else 0
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
