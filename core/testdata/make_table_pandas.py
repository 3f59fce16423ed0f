#!/usr/bin/python3
"""Writes table_pandas.json: small tables and what pandas makes of them.

Run with Debian's python3 (python3-pandas): /usr/bin/python3 make_table_pandas.py
The C++ table tests read the JSON and compare DataTable's operations to it.
"""
import json
import math
import os

import pandas as pd


def cell(v):
    if v is None or (isinstance(v, float) and math.isnan(v)):
        return None
    if hasattr(v, "item"):
        v = v.item()
    if isinstance(v, int) and not isinstance(v, bool):
        return float(v)
    return v


def records(df):
    return {"names": [str(c) for c in df.columns],
            "rows": [[cell(v) for v in row] for row in df.itertuples(index=False)]}


sales = pd.DataFrame({
    "region": ["East", "West", "East", None, "North", "West", "East", "North", None, "East", "West"],
    "product": ["A", "B", "A", "C", "B", "A", None, "A", "B", "C", "B"],
    "amount": [10.0, 5.0, 10.0, 7.0, None, 3.5, 2.0, 8.0, 1.0, 10.0, -0.5],
    "qty": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0],
})

out = {"sales": records(sales), "sort": [], "unique": [], "group": [], "rank": [], "melt": None,
       "pivot": None, "join": None}

for keys in ([("region", True), ("amount", False)],
             [("amount", True)],
             [("amount", False), ("product", True)],
             [("product", False), ("region", False)],
             [("region", True)]):
    s = sales.sort_values([k for k, _ in keys], ascending=[a for _, a in keys], kind="stable",
                          na_position="last")
    out["sort"].append({"keys": [[k, a] for k, a in keys], "order": [int(i) for i in s.index]})

for col in ("region", "product", "amount"):
    uniq = [cell(v) for v in pd.unique(sales[col])]
    present = sorted(v for v in uniq if v is not None)
    out["unique"].append({"column": col, "first": uniq,
                          "sorted": present + [None] * (len(uniq) - len(present))})

for col in ("region", "product"):
    ids = sales.groupby(col, sort=False, dropna=False).ngroup()
    groups = {}
    for row, g in enumerate(ids):
        groups.setdefault(int(g), []).append(row)
    out["group"].append({"column": col, "groups": [groups[g] for g in sorted(groups)]})

present = sales[sales["region"].notna()]
r = present.groupby("region")["amount"].rank(method="min", ascending=False)
ranks = [None] * len(sales)
for i, v in r.items():
    ranks[i] = cell(v)
out["rank"] = {"group": "region", "value": "amount", "ranks": ranks,
               "note": "rows with an empty region rank within their own group; pandas drops them"}

wide = pd.DataFrame({"name": ["a", "b", "c"], "2021": [3.0, None, 1.0], "2022": [4.0, 5.0, 6.0]})
m = pd.melt(wide, id_vars=["name"], var_name="date", value_name="value")
out["melt"] = {"input": records(wide), "output": records(m)}

long = pd.DataFrame({"date": ["d2", "d1", "d2", "d1", "d3"], "name": ["x", "y", "y", "x", "x"],
                     "v": [1.0, 2.0, 3.0, 4.0, 5.0]})
p = long.pivot(index="date", columns="name", values="v")
p = p.reindex(index=pd.unique(long["date"]), columns=pd.unique(long["name"])).reset_index()
out["pivot"] = {"input": records(long), "output": records(p)}

left = pd.DataFrame({"k1": [2001.0, 2001.0, 2003.0, 2002.0], "k2": ["A", "B", "A", "A"],
                     "x": [1.0, 2.0, 3.0, 4.0], "same": ["l1", "l2", "l3", "l4"]})
right = pd.DataFrame({"k1": [2002.0, 2001.0, 2003.0, 2002.0, 2001.0], "k2": ["B", "A", "B", "A", "A"],
                      "y": [10.0, 20.0, 30.0, 40.0, 50.0], "same": ["r1", "r2", "r3", "r4", "r5"]})
j = pd.merge(left, right, how="outer", on=["k1", "k2"], sort=True)
out["join"] = {"left": records(left), "right": records(right), "keys": ["k1", "k2"], "output": records(j)}

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "table_pandas.json"), "w", encoding="utf-8") as f:
    json.dump(out, f, ensure_ascii=False, indent=1)
