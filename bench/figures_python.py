#!/usr/bin/python3
"""The Python sides of bench/figures_bench.sh, on the table figures_bench
wrote (CASE is scatter or treemap):

  figures_python.py px CASE TABLE.csv     px.scatter / px.treemap + to_json
  figures_python.py plain CASE TABLE.csv  the same traces built from the rows
                                          as plain lists and dicts, written
                                          with json.dumps
  figures_python.py digest CASE FIG.json  the digest of a figure written by
                                          another program (brivex's)

The first two read the table before the clock starts and print
"milliseconds digest"; the third prints the digest alone. A digest covers
what the figure shows, whatever the order of its traces or nodes: for a
scatter each trace's name with its x and y values, for a treemap each node's
id, label, parent and value.
"""
import csv
import hashlib
import json
import sys
import time
import warnings


def digest(kind, fig):
    data = fig["data"]
    if kind == "scatter":
        parts = sorted((t.get("name", ""), [float(v) for v in t["x"]], [float(v) for v in t["y"]]) for t in data)
    else:
        t = data[0]
        parts = sorted(zip(t["ids"], t["labels"], t["parents"], (float(v) for v in t["values"])))
    return hashlib.sha256(repr(parts).encode()).hexdigest()[:16]


def plain(kind, rows):
    if kind == "scatter":
        traces = {}
        for r in rows:
            t = traces.get(r["group"])
            if t is None:
                t = traces[r["group"]] = {"type": "scattergl", "mode": "markers", "name": r["group"],
                                          "legendgroup": r["group"], "x": [], "y": []}
            t["x"].append(float(r["x"]))
            t["y"].append(float(r["y"]))
        return json.dumps({"data": list(traces.values()), "layout": {"xaxis": {"title": {"text": "x"}},
                                                                     "yaxis": {"title": {"text": "y"}}}})
    sums = {}
    for r in rows:
        v = float(r["v"])
        for depth in (1, 2, 3):
            key = tuple(r[k] for k in ("a", "b", "c")[:depth])
            sums[key] = sums.get(key, 0.0) + v
    ids = ["/".join(k) for k in sums]
    return json.dumps({"data": [{"type": "treemap", "ids": ids, "labels": [k[-1] for k in sums],
                                 "parents": ["/".join(k[:-1]) for k in sums], "values": list(sums.values()),
                                 "branchvalues": "total"}]})


def main():
    mode, kind, path = sys.argv[1:4]
    if mode == "digest":
        with open(path, encoding="utf-8") as f:
            print(digest(kind, json.load(f)))
        return
    if mode == "px":
        warnings.simplefilter("ignore")
        import pandas as pd
        import plotly.express as px
        df = pd.read_csv(path, float_precision="round_trip")
        t0 = time.perf_counter()
        if kind == "scatter":
            text = px.scatter(df, x="x", y="y", color="group").to_json()
        else:
            text = px.treemap(df, path=["a", "b", "c"], values="v").to_json()
    else:
        with open(path, newline="", encoding="utf-8") as f:
            rows = list(csv.DictReader(f))
        t0 = time.perf_counter()
        text = plain(kind, rows)
    ms = (time.perf_counter() - t0) * 1000
    print(f"{ms:.1f} {digest(kind, json.loads(text))}")


main()
