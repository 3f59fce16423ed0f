#!/usr/bin/python3
"""Writes py_float_cases.jsonl: texts and what Python's float() makes of them.

Each line is {"in": text, "out": repr(float(text)) or null when float()
raises}. Run with Debian's /usr/bin/python3 from this folder.
"""
import json
import random

fixed = [
    "", " ", "0", "-0", "+0", "  -0  ", "1", "-1", "+1", "+-1", "-+1", "--1", "1.", ".5", "5.", ".",
    "-.", "1.e5", ".e5", "1e", "1e+", "1e-3", "1E3", "+.5e-3", "1_0", "1e1_0", "1__0", "_1", "1_",
    "1_.5", "1._5", "1.5_", "0_0.0_1", "inf", "INF", "-Infinity", "infinity", "infinit", "in", "nAn",
    "-nan", "+inf", "nan(1)", "0x10", "0b1", "1e400", "-1e400", "1e-400", "-1e-400", "0e999999",
    "123456789012345678901234567890", "0.1", "0.3", "2.2250738585072014e-308", "5e-324", "4e-324",
    "2e-324", "1.7976931348623157e308", "1.7976931348623159e308", "\t3.14\n", "\x0b1\x0c", "\r\n2\r\n",
    "\x1c1\x1f", "1 2", "1,2", "\u30001.5\u3000", "\u00a07\u00a0", "\u20287\u2029", "\u200b7",
    "\uff11\uff12", "\u0661\u0662.5", "\uff11e\uff13", "1\u00e9", "\u4e00", "12a", "a12", "3050.1234",
    "-0.0001", "1e-05", "00012", "1e0001", "9" * 400, "0." + "0" * 400 + "1",
]
rng = random.Random(20240607)
digits = "0123456789"
for _ in range(400):
    parts = []
    if rng.random() < 0.3:
        parts.append(rng.choice("+-"))
    parts.append("".join(rng.choice(digits) for _ in range(rng.randint(0, 12))))
    if rng.random() < 0.6:
        parts.append(".")
        parts.append("".join(rng.choice(digits) for _ in range(rng.randint(0, 12))))
    if rng.random() < 0.3:
        parts.append(rng.choice("eE"))
        if rng.random() < 0.5:
            parts.append(rng.choice("+-"))
        parts.append("".join(rng.choice(digits) for _ in range(rng.randint(0, 4))))
    text = "".join(parts)
    if rng.random() < 0.1 and len(text) > 2:
        k = rng.randint(0, len(text))
        text = text[:k] + "_" + text[k:]
    if rng.random() < 0.1:
        text = rng.choice([" ", "\t", "\u3000"]) + text + rng.choice([" ", "\n", ""])
    fixed.append(text)

with open("py_float_cases.jsonl", "w", encoding="utf-8") as f:
    for text in fixed:
        try:
            out = repr(float(text))
        except ValueError:
            out = None
        f.write(json.dumps({"in": text, "out": out}, ensure_ascii=False) + "\n")
