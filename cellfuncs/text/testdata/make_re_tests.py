#!/usr/bin/python3
"""Writes re_tests.json from CPython's own table of regular-expression tests
(test/re_tests.py, Debian package libpython3.11-testsuite), as regexMatch and
regexReplace see them.

Each row is [pattern, subject, outcome] with outcome
  "error"                      the pattern does not compile, or
  [matched, replaced]          re.search(...) is not None, and
                               re.sub(pattern, "[\\g<0>|\\g<1>|...]", subject)
                               (every match with every group marked).
Rows whose subject or pattern is not valid text are left out.
Run: /usr/bin/python3 make_re_tests.py
"""
import json
import os
import re
import sys

sys.path.insert(0, "/usr/lib/python3.11")
from test.re_tests import tests, SYNTAX_ERROR  # noqa: E402

# Cases the table lacks: IGNORECASE with the dotted and dotless i, octal
# escapes in a class, group names longer than 32 characters.
LONG = "a_group_name_longer_than_thirty_two_chars"
extra = [
    ("(?i)i", "\u0130"), ("(?i)i", "\u0131"), ("(?i)I", "x\u0131"), ("(?i)\u0130", "i"),
    ("(?i)\u0131+", "Ii\u0130"), ("(?i)[i]", "\u0130"), ("(?i)[a-z]+", "I\u0130\u0131i"),
    ("(?i)[^i]", "\u0131"), ("(?i:i)x", "\u0130x"), ("(?i:i)x", "\u0130X"), ("i", "\u0130"),
    ("(?i)[h-j]", "\u0131"), ("(?i)s", "\u017f"), ("(?i)k", "\u212a"),
    (r"[\41]", "a!b"), (r"[\1]", "\x01"), (r"[\141-\143]+", "abcd"), (r"[\0]", "\x00"),
    (r"[\400]", ""), (r"[\8]", ""),
    ("(?P<%s>x)(?P=%s)" % (LONG, LONG), "axxb"), ("(?P<%s>x)|(?P<b>y)" % LONG, "yx"),
    ("(?P<\u540d\u5b57>x)(?P=\u540d\u5b57)", "xx"), ("(?P<a>x)(?P<a>y)", ""), ("(?P<a>x(?P=a))", ""),
    ("(?P<a>x)(?(a)y|z)", "xy"), ("(?P=nope)", ""), ("(?P<>x)", ""),
]
extra = [(p, t, None) for p, t in extra]

rows = []
for t in tests + extra:
    pattern, subject, outcome = t[0], t[1], t[2]
    if not isinstance(pattern, str) or not isinstance(subject, str):
        continue
    try:
        pattern.encode("utf-8")
        subject.encode("utf-8")
    except UnicodeEncodeError:
        continue
    try:
        r = re.compile(pattern)
    except re.error:
        rows.append([pattern, subject, "error"])
        continue
    if outcome == SYNTAX_ERROR:
        continue  # the table expects an error Python no longer gives
    templ = "[" + "|".join("\\g<%d>" % i for i in range(r.groups + 1)) + "]"
    rows.append([pattern, subject, [r.search(subject) is not None, r.sub(templ, subject)]])

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "re_tests.json"), "w", encoding="utf-8") as out:
    json.dump(rows, out, ensure_ascii=True, indent=0)
print(len(rows), "rows")
