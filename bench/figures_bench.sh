#!/usr/bin/env bash
# Large plotly.js figures (figures_bench) beside python3-plotly's express
# builders on the same tables: px.scatter(...).to_json() of 1M points and
# px.treemap(...).to_json() of 100,000 leaves (pandas reads the table before
# the clock starts), and the like-for-like reference: the same traces (one
# per colour group; the hierarchy's ids, labels, parents and summed values)
# built from the rows as plain Python lists and dicts and written with
# json.dumps (bench/figures_python.py). Each case runs REPEATS times
# (default 5), the three sides once per repetition, in turns; a time is the
# median of the repetitions, a speed-up the median of the per-repetition
# ratios. The three figures must show the same data (each trace's name and
# points; each node's id, label, parent and value), or the script fails.
# Usage: bench/figures_bench.sh [BUILD_DIR] [POINTS]   (POINTS: the scatter's, default 1000000)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
build="${1:-$here/../build}"
points="${2:-1000000}"
py="$BENCH_PY"
bench="$build/bench/figures_bench"
bench_built "$build" bench/figures_bench
bench_python pandas plotly
bench_init 5
out="$BENCH_WORK"

run() {  # SIDE CASE REP
  local side="$1" c="$2" rep="$3" name json_s page_s bytes ms chk
  case "$side" in
    brivex)
      bench_run "$bench" "$c" "$out" "$points"
      read -r name json_s page_s bytes <"$out/out"
      bench_record "$c" brivex "$rep" "$(awk -v s="$json_s" 'BEGIN { print s * 1000 }')" \
        "$("$py" "$here/figures_python.py" digest "$c" "$out/$c.json")"
      bench_record "$c.page" brivex "$rep" "$(awk -v s="$page_s" 'BEGIN { print s * 1000 }')"
      ;;
    *)
      bench_run "$py" "$here/figures_python.py" "$side" "$c" "$out/$c.csv"
      read -r ms chk <"$out/out"
      bench_record "$c" "$side" "$rep" "$ms" "$chk"
      ;;
  esac
}

echo "ms, medians of $BENCH_REPEATS; speed-ups: medians of the per-repetition ratios to brivex's figure JSON"
printf '%-8s %12s %9s %12s %8s %12s %8s  %s\n' case figure_json page plotly_px speedup plain_json speedup same-figure
for c in scatter treemap; do
  # brivex first: it writes the table the Python sides read.
  bench_turns run "$c" brivex px plain
  printf '%-8s %12s %9s %12s %8s %12s %8s  %s\n' "$c" "$(bench_median "$c" brivex)" "$(bench_median "$c.page" brivex)" \
    "$(bench_median "$c" px)" "$(bench_ratio "$c" px brivex)" "$(bench_median "$c" plain)" "$(bench_ratio "$c" plain brivex)" \
    "$(bench_same "$c" brivex px plain)"
done
bench_finish
