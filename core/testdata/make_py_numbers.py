#!/usr/bin/python3
"""Writes py_numbers.json: texts and what Python's float() and int() make of
them, for the number-text reader every module uses (core/py_number.h).

Each row is [text, float_repr or null, int or null, int_overflows, str(int)
or null]. Beside
hand-picked edge cases it holds, for every script with decimal digits, the
ten digits in a row, and every white-space character around a number.
Run: /usr/bin/python3 make_py_numbers.py
"""
import json
import os
import sys
import unicodedata

cases = [
    "1", " 1 ", "-7", "+3", "1.5", ".5", "5.", ".", "", " ", "-", "1e3", "1E-3", "1e", "1e+", "e3",
    "1_000", "1__000", "_1", "1_", "1_.5", "1._5", "1e1_0", "0_1", "00", "+_1",
    "inf", " inf", "-Infinity", "iNf", "nan", "-nan", "NaN", "infinit", "in f",
    "0x10", "0x1A", "0b1", "0o7", "1,000", "1 000", "50%", "$5", "(5)", "1e400", "-1e400", "1e-400",
    "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
    "123456789012345678901234567890", "-000_123456789012345678901234567890", "-0", "+00",
    "\u00a01\u00a0", "\u30002\u3000", "\u20281\u2029", "\x851", "1\u3000 2", "\x1c1", "1\x1f", "\t\n1\r\x0b\x0c",
    "\uff12", "\uff0d\uff11", "\uff11.\uff15e\uff12", "\u0663", "\u0661\u0662.\u0665", "1\u00b2", "\u2460",
    "\u4e00", "\u00bd", "\U0001d7d9", "\u200b1", "1\ufeff", "\u00ad1",
]
# Every block of ten decimal digits Python knows, written 0..9.
for cp in range(sys.maxunicode + 1):
    ch = chr(cp)
    if unicodedata.category(ch) == "Nd" and unicodedata.decimal(ch) == 0 and cp > 0x7F:
        cases.append("".join(chr(cp + k) for k in range(10)))
# Every white-space character on both sides.
for cp in range(sys.maxunicode + 1):
    if chr(cp).isspace():
        cases.append(chr(cp) + "42" + chr(cp))

rows = []
for t in cases:
    try:
        f = repr(float(t))
    except ValueError:
        f = None
    try:
        i = int(t)
    except ValueError:
        i = None
    big = i is not None and not (-2**63 <= i < 2**63)
    rows.append([t, f, None if big else i, big, None if i is None else str(i)])

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "py_numbers.json"), "w", encoding="utf-8") as out:
    json.dump(rows, out, ensure_ascii=True, indent=0)
