#!/usr/bin/env bash
# Large plotly.js figures (figures_bench) beside python3-plotly's express
# builders on the same tables, in one run: px.scatter(...).to_json() of 1M
# points and px.treemap(...).to_json() of 100,000 leaves (pandas reads the
# table before the clock starts), and the like-for-like reference: the same
# traces (one per colour group; the hierarchy's ids, labels, parents and
# summed values) built from the rows as plain Python lists and dicts and
# written with json.dumps. Usage: bench/figures_bench.sh [BUILD_DIR]
set -euo pipefail
build="${1:-build}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
printf '%-8s %12s %9s %14s %8s %14s %8s\n' case figure_json_s page_s plotly_json_s speedup python_json_s speedup
for c in scatter treemap; do
  read -r name json_s page_s bytes < <("$build/bench/figures_bench" "$c" "$out")
  py=$(/usr/bin/python3 - "$c" "$out/$c.csv" 2>/dev/null <<'PY'
import sys, time, warnings
warnings.simplefilter("ignore")
import pandas as pd
import plotly.express as px
kind, path = sys.argv[1], sys.argv[2]
df = pd.read_csv(path)
t0 = time.perf_counter()
if kind == "scatter":
    px.scatter(df, x="x", y="y", color="group").to_json()
else:
    px.treemap(df, path=["a", "b", "c"], values="v").to_json()
print(f"{time.perf_counter() - t0:.4f}")
PY
)
  plain=$(/usr/bin/python3 - "$c" "$out/$c.csv" <<'PY'
import csv, json, sys, time
kind, path = sys.argv[1], sys.argv[2]
with open(path, newline="") as f:
    rows = list(csv.DictReader(f))
t0 = time.perf_counter()
if kind == "scatter":
    traces = {}
    for r in rows:
        t = traces.get(r["group"])
        if t is None:
            t = traces[r["group"]] = {"type": "scattergl", "mode": "markers", "name": r["group"],
                                      "legendgroup": r["group"], "x": [], "y": []}
        t["x"].append(float(r["x"]))
        t["y"].append(float(r["y"]))
    json.dumps({"data": list(traces.values()), "layout": {"xaxis": {"title": {"text": "x"}},
                                                          "yaxis": {"title": {"text": "y"}}}})
else:
    sums = {}
    for r in rows:
        v = float(r["v"])
        for depth in (1, 2, 3):
            key = tuple(r[k] for k in ("a", "b", "c")[:depth])
            sums[key] = sums.get(key, 0.0) + v
    ids = ["/".join(k) for k in sums]
    json.dumps({"data": [{"type": "treemap", "ids": ids, "labels": [k[-1] for k in sums],
                          "parents": ["/".join(k[:-1]) for k in sums], "values": list(sums.values()),
                          "branchvalues": "total"}]})
print(f"{time.perf_counter() - t0:.4f}")
PY
)
  printf '%-8s %12s %9s %14s %8.1f %14s %8.1f\n' "$name" "$json_s" "$page_s" "$py" "$(echo "$py / $json_s" | bc -l)" \
    "$plain" "$(echo "$plain / $json_s" | bc -l)"
done
