#!/usr/bin/python3
"""Benchmark inputs and Python reference timings for the series functions.

    series_reference.py gen DIR     write the shared inputs into DIR
    series_reference.py run DIR     time scipy/sklearn/statsmodels/pandas on them,
                                    write their results beside ours
    series_reference.py check DIR   compare our results with the references
"""
import json
import os
import sys
import time

import numpy as np
import pandas as pd
from scipy.interpolate import CubicSpline
from scipy.spatial import cKDTree
from sklearn.impute import KNNImputer
from statsmodels.tsa.seasonal import seasonal_decompose

N_CS, N_KNN, N_DAYS, N_ROWS = 1_000_000, 20_000, 100_000, 1_000_000


def knn_tree(X):
    a, b = X[:, 0], X[:, 1]
    donor = ~np.isnan(a) & ~np.isnan(b)
    out = b.copy()
    need = np.isnan(b) & ~np.isnan(a)
    _, idx = cKDTree(a[donor, None]).query(a[need, None], k=3)
    out[need] = b[donor][idx].mean(axis=1)
    out[np.isnan(b) & np.isnan(a)] = np.nanmean(b)
    return out


def best_of(fn, repeat=3):
    best, out = None, None
    for _ in range(repeat):
        t = time.perf_counter()
        out = fn()
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    return best, out


def gen(d):
    rng = np.random.default_rng(7)
    i = np.arange(N_CS)
    y = np.sin(i / 50.0) * 100 + i * 1e-3 + rng.normal(0, 1, N_CS)
    y[rng.random(N_CS) < 0.3] = np.nan
    y[0] = np.nan
    np.savetxt(os.path.join(d, "cs.txt"), y, fmt="%.17g")
    a = rng.uniform(0, 1000, N_KNN)
    b = np.sin(a / 30.0) * 10 + rng.normal(0, 0.5, N_KNN)
    a[rng.random(N_KNN) < 0.05] = np.nan
    b[rng.random(N_KNN) < 0.3] = np.nan
    np.savetxt(os.path.join(d, "knn.txt"), np.column_stack([a, b]), fmt="%.17g")
    t = np.arange(N_DAYS)
    v = 100 + 10 * np.sin(2 * np.pi * t / 7) + 20 * np.sin(2 * np.pi * t / 365.25) + t * 0.01 + rng.normal(0, 1, N_DAYS)
    np.savetxt(os.path.join(d, "decom.txt"), v, fmt="%.17g")
    letters = np.array(list("abcdefghij"))
    words = ["".join(x) for x in letters[rng.integers(0, 10, (N_ROWS, 3))]]
    df = pd.DataFrame({"k1": rng.integers(0, 1000, N_ROWS).astype(float), "k2": words,
                       "v": rng.integers(0, 50, N_ROWS).astype(float)})
    df.to_csv(os.path.join(d, "rows.tsv"), sep="\t", index=False, header=False)


def run(d):
    times = {}
    y = np.loadtxt(os.path.join(d, "cs.txt"))
    # The worksheet function reads the cells (numbers, empty for a gap) and
    # returns one number per cell: time that reading and writing around the
    # spline, and the spline alone on the known points.
    cells = [None if np.isnan(x) else float(x) for x in y]

    def fill_function():
        s = np.array([np.nan if c is None else c for c in cells], dtype=float)
        known = np.flatnonzero(~np.isnan(s))
        return CubicSpline(known.astype(float), s[known])(np.arange(len(s), dtype=float)).tolist()

    known = np.flatnonzero(~np.isnan(y))
    t, out = best_of(fill_function)
    times["fill_with_cs (1M points)"] = t
    np.save(os.path.join(d, "ref_cs.npy"), np.array(out))
    t, _ = best_of(lambda: CubicSpline(known.astype(float), y[known])(np.arange(len(y), dtype=float)))
    times["  spline maths only"] = t

    X = np.loadtxt(os.path.join(d, "knn.txt"))
    # The reference is a KD-tree neighbour search giving KNNImputer's output
    # (3 nearest rows by the known column among rows with both values; the
    # column mean where the row has neither), which is checked on the first
    # 2,000 rows against KNNImputer itself, whose all-pairs distances would
    # otherwise dominate the time.
    assert np.allclose(knn_tree(X[:2000]), KNNImputer(n_neighbors=3).fit_transform(X[:2000])[:, 1], equal_nan=True)
    t, out = best_of(lambda: knn_tree(X))
    times["fill_with_knn (20,000 rows)"] = t
    np.save(os.path.join(d, "ref_knn.npy"), out)

    v = np.loadtxt(os.path.join(d, "decom.txt"))
    # The worksheet function gets a cell array (header row, then date serial
    # and value per row) and returns a table with the dates as row labels:
    # time the same conversions around the decomposition (vectorised, the
    # fastest pandas way), and the decomposition alone on the numbers.
    cells = [["日期", "值"]] + [[1000.0 + i, float(x)] for i, x in enumerate(v)]

    def decom_function(p):
        df = pd.DataFrame(cells[1:], columns=cells[0])
        df["日期"] = pd.to_datetime(df["日期"], unit="D", origin=pd.Timestamp("1899-12-30"))
        s = df.set_index("日期")["值"].asfreq("D")
        r = seasonal_decompose(s, model="additive", period=p, two_sided=True)
        out = pd.DataFrame({"值": s, "趋势": r.trend, "季节性": r.seasonal, "残差": r.resid})
        out.index.name = "日期"
        return [list(out.reset_index().columns)] + out.reset_index().values.tolist(), r

    for p in (7, 365):
        t, _ = best_of(lambda: seasonal_decompose(v, model="additive", period=p, two_sided=True))
        times[f"  decomposition maths only (period {p})"] = t
    for p in (7, 365):
        t, (_, r) = best_of(lambda: decom_function(p))
        times[f"seasonal_decom (100,000 days, period {p})"] = t
        np.save(os.path.join(d, f"ref_decom{p}.npy"), np.column_stack([r.trend, r.seasonal, r.resid]))

    df = pd.read_csv(os.path.join(d, "rows.tsv"), sep="\t", header=None, names=["k1", "k2", "v"])
    t, s = best_of(lambda: df.sort_values(["k1", "k2"], ascending=[True, False], kind="stable"))
    times["sort (1M rows, two keys)"] = t
    np.save(os.path.join(d, "ref_sort.npy"), s.index.to_numpy())
    t, s = best_of(lambda: df.nlargest(100, "k1", keep="first"))
    times["sortN (1M rows, top 100)"] = t
    np.save(os.path.join(d, "ref_sortn.npy"), s.index.to_numpy())
    t, s = best_of(lambda: df.drop_duplicates(keep="first"))
    times["unique (1M rows)"] = t
    np.save(os.path.join(d, "ref_unique.npy"), s.index.to_numpy())
    with open(os.path.join(d, "ref_times.json"), "w") as f:
        json.dump(times, f)


def check(d):
    ours = json.load(open(os.path.join(d, "our_times.json")))
    ref = json.load(open(os.path.join(d, "ref_times.json")))

    def close(a, b):
        a, b = np.asarray(a, float), np.asarray(b, float)
        both = np.isnan(a) & np.isnan(b)
        scale = np.nanmax(np.abs(b))
        return bool(np.all(both | (np.abs(a - b) <= 1e-9 * np.maximum(np.abs(b), scale))))

    same = {
        "fill_with_cs (1M points)": close(np.loadtxt(os.path.join(d, "our_cs.txt")), np.load(os.path.join(d, "ref_cs.npy"))),
        "fill_with_knn (20,000 rows)": close(np.loadtxt(os.path.join(d, "our_knn.txt")), np.load(os.path.join(d, "ref_knn.npy"))),
        "sort (1M rows, two keys)": np.array_equal(np.loadtxt(os.path.join(d, "our_sort.txt")), np.load(os.path.join(d, "ref_sort.npy"))),
        "sortN (1M rows, top 100)": np.array_equal(np.loadtxt(os.path.join(d, "our_sortn.txt")), np.load(os.path.join(d, "ref_sortn.npy"))),
        "unique (1M rows)": np.array_equal(np.loadtxt(os.path.join(d, "our_unique.txt")), np.load(os.path.join(d, "ref_unique.npy"))),
    }
    same["  spline maths only"] = "-"
    for p in (7, 365):
        same[f"  decomposition maths only (period {p})"] = "-"
        same[f"seasonal_decom (100,000 days, period {p})"] = close(
            np.loadtxt(os.path.join(d, f"our_decom{p}.txt")), np.load(os.path.join(d, f"ref_decom{p}.npy")))
    print(f"{'function':42} {'ours ms':>10} {'Python ms':>10} {'speed-up':>9}  equal")
    for k in ref:
        print(f"{k:42} {ours[k] * 1e3:10.1f} {ref[k] * 1e3:10.1f} {ref[k] / ours[k]:8.1f}x  {same[k]}")


if __name__ == "__main__":
    {"gen": gen, "run": run, "check": check}[sys.argv[1]](sys.argv[2])
