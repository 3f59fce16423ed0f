#!/usr/bin/python3
"""Writes excel_times.json: Excel serial numbers with a time of day and what
openpyxl reads them as: [serial, str(datetime), repr(datetime)].

The serials are times as programs write them: the nearest double of day +
seconds / 86400 (repr, 17 digits), the same cut to 16 and to 15 significant
digits (45322.35416666666 for 08:30), and serials near second boundaries,
near midnight and before the phantom 1900-02-29.
Run: /usr/bin/python3 make_excel_times.py
"""
import json
import os
import random

from openpyxl.utils.datetime import from_excel

random.seed(20240131)
serials = set()
for day in (2, 59, 61, 45322, 2958465):
    for secs in [0, 1, 59, 60, 30600, 30601, 43200, 45296, 86340, 86399] + random.sample(range(86400), 40):
        exact = day + secs / 86400
        for s in (exact, float("%.16g" % exact), float("%.15g" % exact)):
            serials.add(s)
    for ms in (0.4, 0.5, 0.6, 1, 499.5, 500, 999, 999.4, 999.5, 999.6):
        serials.add(day + ms / 86400e3)                  # just after midnight
        serials.add(day + 1 - ms / 86400e3)              # just before the next midnight
        serials.add(day + (30600 + ms / 1000) / 86400)   # near 08:30:00
        serials.add(day + (30600 - ms / 1000) / 86400)
serials.update([60.5, 60.25, 45322.35416666666, 45322.1234567, 45322.9999999999, 45322.99999999])
rows = []
for s in sorted(serials):
    try:
        d = from_excel(s)
    except OverflowError:  # past 9999-12-31
        continue
    rows.append([s, str(d), repr(d)])

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "excel_times.json"), "w") as f:
    json.dump(rows, f, ensure_ascii=False, indent=0)
