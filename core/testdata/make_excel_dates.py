#!/usr/bin/python3
"""Writes excel_dates.json: Excel 1900 serial numbers and the calendar dates,
weekdays and ISO weeks that Python's datetime gives for them.

Serials below 60 count from 1899-12-31, from 61 on from 1899-12-30; 60 is
Excel's 1900-02-29, which is no calendar day. Run: /usr/bin/python3 make_excel_dates.py
"""
import datetime as dt
import json
import os


def civil(serial):
    base = dt.date(1899, 12, 31) if serial < 60 else dt.date(1899, 12, 30)
    return base + dt.timedelta(days=serial)


serials = sorted(set(list(range(1, 70)) + list(range(1, 2958466, 1999)) +
                     [25569, 36526, 36891, 39813, 44197, 44200, 45000, 45291, 45292, 2958465]))
serials.remove(60)
rows = []
for s in serials:
    d = civil(s)
    iy, iw, iwd = d.isocalendar()
    rows.append([s, d.year, d.month, d.day, d.weekday(), iy, iw, iwd])

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "excel_dates.json"), "w") as f:
    json.dump(rows, f, separators=(",", ":"))
