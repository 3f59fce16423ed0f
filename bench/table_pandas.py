#!/usr/bin/python3
"""The pandas side of bench/table_vs_pandas.sh: the operations of
table_bench on the same generated CSV, each returning the same check.

  table_pandas.py DATA.csv serve
      loads the rows, prints "ready", then runs each operation named on
      stdin once, answering "name<TAB>milliseconds<TAB>check"
  table_pandas.py DATA.csv [REPEATS]
      every operation, "name<TAB>best milliseconds<TAB>check"
"""
import os
import sys
import time

import numpy as np
import pandas as pd
from pandas.core.sorting import lexsort_indexer

path = sys.argv[1]
df = pd.read_csv(path, dtype={"city": object, "cat": object})
shuffled = (np.arange(len(df), dtype=np.int64) * 999983) % max(len(df), 1)


def check(index):
    idx = np.asarray(index, dtype=np.int64)
    return int((idx * (np.arange(len(idx)) % 7)).sum())


def rows_check(col):
    # Whole numbers of the result column weighed by the row's position.
    v = np.rint(np.nan_to_num(np.asarray(col, dtype=float)) * 100).astype(np.int64)
    return len(v) + int((v * (np.arange(len(v)) % 7)).sum())


def sort_text_num():
    s = df.sort_values(["city", "value"], ascending=[True, False], kind="stable", na_position="last")
    return check(s.index) + len(s)


def sort_num_int():
    s = df.sort_values(["value", "n"], ascending=[True, False], kind="stable", na_position="last")
    return check(s.index) + len(s)


def order_text_num():
    # What sort_values computes before it copies the rows.
    return check(lexsort_indexer([df["city"], df["value"]], orders=[True, False], na_position="last"))


def order_num_int():
    return check(lexsort_indexer([df["value"], df["n"]], orders=[True, False], na_position="last"))


def group_rows():
    g = df.groupby("city", sort=False, dropna=False)
    ids = g.ngroup().to_numpy()
    sizes = np.bincount(ids)
    firsts = np.full(len(sizes), -1)
    seen = np.unique(ids, return_index=True)
    firsts[seen[0]] = seen[1]
    return int(sum(int(sizes[k]) * (k % 7) + int(firsts[k]) for k in range(len(sizes))))


def group_sum():
    return int(df.groupby("city", sort=False)["value"].sum().sum())


def take():
    s = df.take(shuffled)
    at = np.arange(0, len(s), 1000)
    return len(s) + int((s["n"].to_numpy()[at] * (at % 7)).sum())


def fn_sort():
    return rows_check(df.sort_values(["city", "value"], ascending=[True, False], kind="stable", na_position="last")["n"])


def fn_sortN():
    # The top 100 rows by value, ties in row order: what nlargest does without sorting every row.
    return rows_check(df.nlargest(100, "value", keep="first")["n"])


def fn_unique():
    return rows_check(df.drop_duplicates(keep="first")["n"])


def fn_group_by():
    return rows_check(df.groupby(["city", "cat"])["n"].sum().round(2))


def fn_pivot_by():
    # The grouped sums laid out as a grid: groupby + unstack, without pivot_table's generality.
    p = df.groupby(["city", "cat"])["n"].sum().unstack(fill_value=0).round(2)
    v = p.to_numpy().astype(np.int64)
    r, c = np.meshgrid(np.arange(1, v.shape[0] + 1), np.arange(1, v.shape[1] + 1), indexing="ij")
    return (v.shape[0] + 1) * (v.shape[1] + 1) + int((v * ((r + c) % 7)).sum())


# A table of many repeated rows (DATA.csv.dup1, .dup3), loaded when first
# asked for; it replaces the one before.
dup = {"suffix": None, "frame": None}


def unique_dup(suffix):
    def run():
        return rows_check(dup["frame"].drop_duplicates(keep="first")["n"])

    def load():
        if dup["suffix"] != suffix:
            dup["frame"] = None
            dup["frame"] = pd.read_csv(path + ".dup" + suffix, dtype={"city": object, "cat": object})
            dup["suffix"] = suffix

    return run, load


OPERATIONS = {f.__name__: (f, None) for f in (sort_text_num, sort_num_int, order_text_num, order_num_int,
                                               group_rows, group_sum, take, fn_group_by, fn_pivot_by, fn_sort,
                                               fn_sortN, fn_unique)}
# Our packed take (texts and numbers 8 bytes a cell) has pandas' one take as its twin.
OPERATIONS["take_packed"] = (take, None)
OPERATIONS["unique_dup1"] = unique_dup("1")
OPERATIONS["unique_dup3"] = unique_dup("3")


def run_ms(name):
    fn, prepare = OPERATIONS[name]
    if prepare:
        prepare()
    t0 = time.perf_counter()
    chk = fn()
    return (time.perf_counter() - t0) * 1000, chk


if len(sys.argv) > 2 and sys.argv[2] == "serve":
    print("ready\t" + " ".join(OPERATIONS), flush=True)
    for line in sys.stdin:
        name = line.strip()
        if name not in OPERATIONS:
            print(f"{name}\terror\tno such operation", flush=True)
            continue
        ms, chk = run_ms(name)
        print(f"{name}\t{ms:.2f}\t{chk}", flush=True)
else:
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    for name in OPERATIONS:
        if name.startswith("unique_dup") and not os.path.exists(path + ".dup" + name[-1]):
            continue
        best, chk = min(run_ms(name) for _ in range(repeats))
        print(f"{name}\t{best:.1f}\t{chk}", flush=True)
