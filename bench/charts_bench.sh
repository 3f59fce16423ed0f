#!/usr/bin/env bash
# Chart pages from large tables (cellplots_bench) beside Python's json.dumps of
# the same option trees, in one run. Usage: bench/charts_bench.sh [BUILD_DIR]
set -euo pipefail
build="${1:-build}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
printf '%-9s %10s %10s %14s %8s\n' case ours_s peak_kb json.dumps_s ratio
for c in sankey network calendar; do
  read -r name secs peak < <("$build/bench/cellplots_bench" "$c" "$out")
  py=$(/usr/bin/python3 - "$out/$c.json" <<'PY'
import json, sys, time
tree = json.load(open(sys.argv[1], encoding="utf-8"))
best = min((lambda t0: (json.dumps(tree, ensure_ascii=False), time.perf_counter() - t0)[1])(time.perf_counter()) for _ in range(3))
print(f"{best:.4f}")
PY
)
  printf '%-9s %10s %10s %14s %8.2f\n' "$name" "$secs" "$peak" "$py" "$(echo "$secs / $py" | bc -l)"
done
