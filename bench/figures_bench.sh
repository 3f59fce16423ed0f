#!/usr/bin/env bash
# Large plotly.js figures (figures_bench) beside python3-plotly's express
# builders on the same tables, in one run: px.scatter(...).to_json() of 1M
# points and px.treemap(...).to_json() of 100,000 leaves (pandas reads the
# table before the clock starts). Usage: bench/figures_bench.sh [BUILD_DIR]
set -euo pipefail
build="${1:-build}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
printf '%-8s %12s %9s %14s %8s\n' case figure_json_s page_s plotly_json_s speedup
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
  printf '%-8s %12s %9s %14s %8.1f\n' "$name" "$json_s" "$page_s" "$py" "$(echo "$py / $json_s" | bc -l)"
done
