#!/bin/sh
# Reads and writes a ROWS x 10 workbook (numbers and texts) with our .xlsx
# code and with python3-openpyxl, on the same files, and prints time and peak
# memory of each run side by side (/usr/bin/time -v).
# Usage: bench/xlsx_vs_openpyxl.sh [BUILD_DIR] [ROWS]   (default build, 100000)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
rows=${2:-100000}
bench="$build/bench/xlsx_bench"
py=/usr/bin/python3
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target xlsx_bench)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

measure() {  # label, command...: prints label, wall seconds, peak MB
  label=$1; shift
  /usr/bin/time -v "$@" >"$work/out" 2>"$work/time" || { cat "$work/out" "$work/time"; exit 1; }
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
         awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  printf '%-28s %8.2f s %9.1f MB   %s\n' "$label" "$wall" "$(echo "$kb / 1024" | bc -l)" "$(cat "$work/out")"
  echo "$wall $kb" >"$work/last"
}

echo "workbook: $rows rows x 10 columns (5 numbers, 5 texts)"
measure "openpyxl write" $py "$here/bench/xlsx_openpyxl.py" write "$work/py.xlsx" "$rows"; py_w=$(cat "$work/last")
measure "brivex write" "$bench" write "$work/ours.xlsx" "$rows"; our_w=$(cat "$work/last")
measure "openpyxl read (its file)" $py "$here/bench/xlsx_openpyxl.py" read "$work/py.xlsx"; py_r=$(cat "$work/last")
measure "brivex read (same file)" "$bench" read "$work/py.xlsx"; our_r=$(cat "$work/last")
measure "openpyxl read (our file)" $py "$here/bench/xlsx_openpyxl.py" read "$work/ours.xlsx"
measure "brivex read (our file)" "$bench" read "$work/ours.xlsx"
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.1f", $1 / $2; else print "inf" }'; }
echo "speed-up write: $(ratio "${py_w% *}" "${our_w% *}")x, read: $(ratio "${py_r% *}" "${our_r% *}")x;" \
     "memory ratio write: $(ratio "${py_w#* }" "${our_w#* }")x, read: $(ratio "${py_r#* }" "${our_r#* }")x (openpyxl / ours)"
