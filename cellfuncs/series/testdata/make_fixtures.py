#!/usr/bin/python3
"""Writes the reference fixtures of the series, date and filter functions.

Run with Debian's interpreter (it has scipy, sklearn, statsmodels, pandas):
    /usr/bin/python3 cellfuncs/series/testdata/make_fixtures.py
Each JSON file holds a list of cases; an empty cell or a gap is null.
"""
import calendar
import datetime as dt
import json
import math
import os
import random

import numpy as np
import pandas as pd
from scipy.interpolate import CubicSpline
from sklearn.impute import KNNImputer
from statsmodels.tsa.seasonal import seasonal_decompose

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(20240611)


def nan_to_none(seq):
    return [None if (isinstance(v, float) and math.isnan(v)) else float(v) for v in seq]


def dump(name, cases):
    with open(os.path.join(HERE, name), "w", encoding="utf-8") as f:
        f.write("[\n" + ",\n".join(json.dumps(c, ensure_ascii=False, separators=(",", ":")) for c in cases) + "\n]\n")


# ---- fill_with_cs: scipy CubicSpline, not-a-knot, extrapolated ends -------
def spline_case(name, series):
    y = np.array([np.nan if v is None else v for v in series], dtype=float)
    known = np.flatnonzero(~np.isnan(y))
    cs = CubicSpline(known.astype(float), y[known])
    return {"name": name, "series": series, "expected": nan_to_none(cs(np.arange(len(y), dtype=float)))}


def random_series(n, gap_rate, scale):
    out = []
    for i in range(n):
        if rng.random() < gap_rate:
            out.append(None)
        else:
            out.append(scale * math.sin(i / 7.0) + rng.uniform(-scale, scale) * 0.1 + i * 0.3)
    return out


spline = [
    spline_case("two points: a line", [1, None, 3]),
    spline_case("three points: a parabola", [1, None, 9, 16]),
    spline_case("both ends extrapolated", [None, 2, 4, None]),
    spline_case("four points, long end gaps", [None, None, 5, None, -2, 7, None, 3, None, None, None]),
    spline_case("no gaps", [3.5, -1, 2, 8, 0.25, 6]),
    spline_case("two far points", [None, 10, None, None, None, None, None, -4, None]),
    spline_case("three uneven points", [None, 2, None, None, None, 7, 1, None]),
]
for n, rate, scale in [(12, 0.3, 5.0), (60, 0.4, 100.0), (400, 0.5, 1e6), (1000, 0.2, 1e-3), (300, 0.8, 42.0)]:
    s = random_series(n, rate, scale)
    if s[0] is not None and rng.random() < 0.7:
        s[0] = None
    s[-1] = None
    spline.append(spline_case(f"random n={n} gaps={rate} scale={scale}", s))
dump("spline.json", spline)


# ---- fill_with_knn: sklearn KNNImputer (nan_euclidean, uniform) ----------
def uniform_over_defined_distances(dist):
    # Equal weights for the donors at a defined distance, none for a donor
    # that shares no coordinate with the row it would fill: scikit-learn's
    # uniform weighting from 1.6 on (scikit-learn#29135). Debian 12's 1.2
    # lets such donors into a uniform mean once k reaches past the others,
    # picked in an order of numpy's partition.
    return np.where(np.isnan(dist), 0.0, 1.0)


def knn_case(name, a, b, k):
    X = np.array([[np.nan if u is None else u, np.nan if v is None else v] for u, v in zip(a, b)], dtype=float)
    out = KNNImputer(n_neighbors=k, weights=uniform_over_defined_distances).fit_transform(X)[:, 1]
    return {"name": name, "a": a, "b": b, "k": k, "expected": nan_to_none(out)}


knn = [
    knn_case("mean of three nearest", [1, 2, 3, 10], [10, 20, None, 100], 3),
    knn_case("two nearest", [1, 2, 3, 10], [10, 20, None, 100], 2),
    knn_case("no shared coordinate: column mean", [1, None, 3], [10, None, 30], 3),
    knn_case("k above the donor count", [1, 2, 3, 4, 5], [None, 2, None, 8, None], 10),
    knn_case("no gap", [1, 2, 3], [4, 5, 6], 3),
]
for n, k in [(30, 1), (200, 3), (1000, 5), (500, 2)]:
    a = [None if rng.random() < 0.1 else rng.uniform(0, 100) for _ in range(n)]
    b = [None if rng.random() < 0.3 else rng.uniform(-50, 50) for _ in range(n)]
    knn.append(knn_case(f"random n={n} k={k}", a, b, k))
# k at and past the donors with a guide value (16 of the 18 with a value).
random30 = next(c for c in knn if c["name"] == "random n=30 k=1")
for k in (16, 17, 100):
    knn.append(knn_case(f"random n=30 k={k}", random30["a"], random30["b"], k))
knn.append(knn_case("a donor without a guide value never votes", [1, None, 3, 4], [10, 1000, None, 40], 3))
dump("knn.json", knn)


# ---- seasonal_decom: statsmodels seasonal_decompose additive, two-sided --
def decompose_case(name, y, period):
    r = seasonal_decompose(np.array(y, dtype=float), model="additive", period=period, two_sided=True)
    return {"name": name, "y": y, "period": period, "trend": nan_to_none(r.trend),
            "seasonal": nan_to_none(r.seasonal), "resid": nan_to_none(r.resid)}


decompose = []
for n, p in [(36, 12), (24, 12), (9, 3), (20, 4), (100, 7), (730, 365), (50, 2), (5, 1), (131, 13)]:
    y = [round(50 + 10 * math.sin(2 * math.pi * i / p) + 0.05 * i * i + rng.gauss(0, 2), 6) for i in range(n)]
    decompose.append(decompose_case(f"n={n} period={p}", y, p))
dump("decompose.json", decompose)


# ---- calendar figures: python datetime ------------------------------------
def calendar_row(d):
    first = d.replace(day=1)
    return {"date": [d.year, d.month, d.day], "days_in_month": calendar.monthrange(d.year, d.month)[1],
            "days_in_year": 366 if (d.year % 4 == 0 and d.year % 100 != 0) or d.year % 400 == 0 else 365,
            "day_of_week": d.isoweekday(), "week_of_month": int(math.ceil((d.day + first.weekday()) / 7.0)),
            "week_of_year": d.isocalendar()[1], "quarter_of_year": (d.month - 1) // 3 + 1}


days = [dt.date(1900, 1, 1), dt.date(1900, 2, 28), dt.date(1900, 3, 1), dt.date(2000, 2, 29), dt.date(2021, 1, 1),
        dt.date(2020, 12, 31), dt.date(2024, 12, 30), dt.date(2026, 1, 1), dt.date(2027, 1, 3), dt.date(2024, 9, 1),
        dt.date(2024, 9, 2), dt.date(2024, 9, 30), dt.date(2023, 10, 31), dt.date(9999, 12, 31), dt.date(1, 1, 1)]
start = dt.date(1890, 1, 1).toordinal()
for _ in range(1500):
    days.append(dt.date.fromordinal(start + rng.randrange(0, 80000)))
dump("calendar.json", [calendar_row(d) for d in days])


# ---- calendar figures of serial numbers near midnight: python datetime ----
# A serial is the datetime Python gets by adding its days to the epoch (to
# the microsecond): a time within half a millisecond of midnight is still
# its day; within half a microsecond, the next.
def serial_datetime(s):
    return (dt.datetime(1899, 12, 31) if s < 60 else dt.datetime(1899, 12, 30)) + dt.timedelta(days=s)


def serial_row(s):
    row = calendar_row(serial_datetime(s))
    row["serial"] = s
    return row


near = []
for day in [45291, 45657, 36891, 366, 59, 61, 2958464]:  # 2023-12-31, 2024-12-31, 2000-12-31, 1900-12-31, ...
    for before in [0.0004, 0.0002, 0.00049, 0.00051, 0.0006, 0.001, 0.000001, 0.0000004]:
        near.append(day + (86400 - before) / 86400)
    near += [day + 0.5] + ([float(day + 1), day + 1 + 0.0004 / 86400] if day != 59 else [])  # 60: no such day
near += [100 + (1 - 1e-12), 1000.9999999999999]  # within half a microsecond: the next day
serial_rows = [serial_row(s) for s in near]
pairs = []
for s, e in [(45291 + 86399.9996 / 86400, 45657.0), (45291 + 86399.9996 / 86400, 45292.5),
             (36891.5, 36891 + 86399.9996 / 86400), (45290.0, 45291 + 86399.9996 / 86400),
             (59 + 86399.9996 / 86400, 61.0), (45657 + 86399.9996 / 86400, 45291 + 86399.9996 / 86400)]:
    a, b = serial_datetime(s), serial_datetime(e)
    pairs.append({"start": s, "end": e, "Y": b.year - a.year - ((b.month, b.day) < (a.month, a.day)),
                  "M": (b.year - a.year) * 12 + b.month - a.month - (b.day < a.day), "D": (b - a).days})
with open(os.path.join(HERE, "serial_days.json"), "w", encoding="utf-8") as f:
    json.dump({"figures": serial_rows, "date_dif": pairs}, f, ensure_ascii=False, indent=0)
    f.write("\n")


# ---- epochToDate: datetime.fromtimestamp(ts, tz=utc) ----------------------
def epoch_case(ts, unit):
    t = ts if unit == 1 else ts / (1000 if unit == 2 else 1000000)
    d = dt.datetime.fromtimestamp(t, tz=dt.timezone.utc)
    return {"timestamp": ts, "unit": unit,
            "expected": [d.year, d.month, d.day, d.hour, d.minute, d.second, d.microsecond]}


epochs = [epoch_case(0.0, 1), epoch_case(1700000000.0, 1), epoch_case(1700000000000.0, 2),
          epoch_case(1700000000123456.0, 3), epoch_case(1700000000.5, 1), epoch_case(0.0000005, 1),
          epoch_case(0.0000015, 1), epoch_case(0.0000025, 1), epoch_case(-0.0000005, 1), epoch_case(-1.25, 1),
          epoch_case(-2208988800.0, 1), epoch_case(253402300799.0, 1), epoch_case(1.0000005, 1),
          epoch_case(1234567.8915, 2), epoch_case(-86400000001.0, 3)]
for _ in range(400):
    unit = rng.choice([1, 2, 3])
    base = rng.uniform(-2.2e9, 7e9)
    ts = base * (1 if unit == 1 else 1000 if unit == 2 else 1000000)
    if rng.random() < 0.3:
        ts = float(round(ts))
    epochs.append(epoch_case(ts, unit))
dump("epoch.json", epochs)


# ---- sort, sortN, unique: pandas -------------------------------------------
def frame(n, n_num, n_txt, empties):
    rows = []
    for _ in range(n):
        row = [float(rng.randrange(0, 8)) for _ in range(n_num)] + [rng.choice("abcdeA") for _ in range(n_txt)]
        row.append(float(rng.randrange(0, 1000)))
        if empties:
            for j in range(len(row) - 1):
                if rng.random() < 0.1:
                    row[j] = None
        rows.append(row)
    return rows


def df_rows(df):
    out = []
    for row in df.itertuples(index=False):
        out.append([None if (v is None or (isinstance(v, float) and math.isnan(v))) else v for v in row])
    return out


sieve = []
for n, empties in [(40, False), (200, True), (6, False), (1, False)]:
    rows = frame(n, 2, 1, empties)
    df = pd.DataFrame(rows, dtype=object)
    for c1, a1, c2, a2 in [(1, True, None, True), (1, False, None, True), (3, True, 1, False), (2, False, 3, True),
                           (1, True, 2, True), (4, False, None, True)]:
        cols = [c1 - 1] + ([c2 - 1] if c2 else [])
        asc = [a1] + ([a2] if c2 else [])
        key_df = df.copy()
        for c in cols:  # numeric keys compare as numbers, texts as texts
            if all(v is None or isinstance(v, float) for v in key_df[c]):
                key_df[c] = key_df[c].astype(float)
        order = key_df.sort_values(cols, ascending=asc, kind="stable", na_position="last").index
        srt = df.loc[order]
        case = {"name": f"n={n} empties={empties} keys=({c1},{a1}),({c2},{a2})", "rows": rows,
                "sort_column": c1, "ascending": a1, "sort_column2": c2, "ascending2": a2,
                "sorted": df_rows(srt), "head3": df_rows(srt.head(3)),
                "distinct": df_rows(srt.drop_duplicates(keep="first"))}
        sieve.append(case)
dump("sieve.json", sieve)

uniq = []
for n, width in [(50, 2), (300, 3), (5, 1)]:
    rows = [[rng.choice([1.0, 2.0, "x", "y", None]) for _ in range(width)] for _ in range(n)]
    df = pd.DataFrame(rows, dtype=object)
    uniq.append({"name": f"rows n={n} width={width}", "rows": rows,
                 "first": df_rows(df.drop_duplicates(keep="first")),
                 "once": df_rows(df.drop_duplicates(keep=False)),
                 "columns_first": df_rows(df.T.drop_duplicates(keep="first").T),
                 "columns_once": df_rows(df.T.drop_duplicates(keep=False).T)})
dump("unique.json", uniq)
print("fixtures written to", HERE)
