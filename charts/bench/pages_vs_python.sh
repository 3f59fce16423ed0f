#!/usr/bin/env bash
# Sankey and network pages of 100,000 rows (cellplots_bench) beside the same
# pages written by plain Python (pages_python.py), in one run; the two pages'
# option trees are compared (best of three runs). Times are of the page call
# alone (input table built); data_kb is the resident memory the input took,
# call_kb the most the page call held above what was resident before it (so
# data_kb + call_kb is what the page needs with its data), peak_kb the
# process's peak, building the input included (/usr/bin/time -v).
# Usage: charts/bench/pages_vs_python.sh [BUILD_DIR]
# (taskset -c 0 charts/bench/pages_vs_python.sh for the single-core figures)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
peak() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }
printf '%-8s %8s %8s %8s %8s | %8s %8s %8s %8s | %7s %s\n' case ours_s data_kb call_kb peak_kb \
  py_s data_kb call_kb peak_kb speedup same
for c in sankey network; do
  secs=999 py_secs=999
  for _ in 1 2 3; do  # best of three runs, each in a fresh process
    read -r _ s data _ call < <(/usr/bin/time -v -o "$out/time_c" "$build/bench/cellplots_bench" "$c" "$out")
    read -r _ p py_data py_call < <(/usr/bin/time -v -o "$out/time_py" /usr/bin/python3 "$here/pages_python.py" "$c" "$out")
    secs=$(awk -v a="$s" -v b="$secs" 'BEGIN { print (a < b) ? a : b }')
    py_secs=$(awk -v a="$p" -v b="$py_secs" 'BEGIN { print (a < b) ? a : b }')
  done
  page="$out/chart.html"
  [ "$c" = network ] && page="$out/network.html"
  same=yes
  /usr/bin/python3 "$here/pages_python.py" --compare "$page" "$out/${c}_py.html" || same=NO
  printf '%-8s %8s %8s %8s %8s | %8s %8s %8s %8s | %7.1f %s\n' "$c" "$secs" "$data" "${call:-?}" "$(peak "$out/time_c")" \
    "$py_secs" "$py_data" "${py_call:-?}" "$(peak "$out/time_py")" "$(awk -v a="$py_secs" -v b="$secs" 'BEGIN { print a / b }')" "$same"
done
