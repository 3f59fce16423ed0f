#!/usr/bin/env bash
# Many small calls: `brivex calc` of a book with one formula a row, beside
# the same book without the formulas and beside openpyxl + Python, so a
# fixed cost per call (binding, look-up, the arrays a call makes and drops)
# shows however fast the big-table figures are. The books (xlsx_bench
# calls), each of ROWS rows:
#   day_of_week   a date in A, "=day_of_week(A<r>)" in B: one one-cell
#                 argument a call
#   dates         the same dates alone
#   join          three texts in A:C, "=join("-",TRUE,A<r>:C<r>)" in D: a
#                 short range a call
#   texts         the same texts alone
# Sides, in turns within every repetition (each book, each side once):
# ours on all cores and on one (taskset -c 0), with BASE_BUILD=<build dir>
# set that build's brivex the same way, and openpyxl (read_only, write_only)
# + Python (date.isoweekday, str.join). A time is the wall time of the whole
# process, the median of REPEATS (default 5); "x cells" is the median of the
# per-repetition ratios of a book's time to that of its cells alone on the
# same side, "py/ours" and "before/ours" the same between sides. Every
# output is read back (xlsx_bench read: cells, number checksum, text bytes)
# and must agree between sides and repetitions; the first repetition's
# outputs are also compared with Python's cell by cell.
# Usage: bench/small_calls_vs_python.sh [BUILD_DIR] [ROWS]   (default 200000)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
build="$(realpath "${1:-$here/../build}")"
rows="${2:-200000}"
[[ "$rows" =~ ^[1-9][0-9]*$ ]] || { echo "ROWS must be a whole number above 0" >&2; exit 2; }
bench_built "$build" brivex bench/xlsx_bench
base=""
if [ -n "${BASE_BUILD:-}" ]; then
  base="$(realpath "$BASE_BUILD")"
  bench_built "$base" brivex
fi
bench_python openpyxl
bench_init 5
work="$BENCH_WORK"
cd "$work"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
unset DISPLAY

books=(dates day_of_week texts join)
declare -A cells_of=([day_of_week]=dates [join]=texts)
for b in "${books[@]}"; do "$build/bench/xlsx_bench" calls "$b.xlsx" "$rows" "$b" >/dev/null; done
sides=(our our1)
[ -n "$base" ] && sides+=(base base1)
sides+=(py)

run() {  # SIDE BOOK REP: one calculation, recorded with what its output holds
  local side="$1" book="$2" rep="$3" check
  case "$side" in
    our) bench_run "$build/brivex" calc "$book.xlsx" -o out.xlsx ;;
    our1) bench_run "${BENCH_ONE[@]}" "$build/brivex" calc "$book.xlsx" -o out.xlsx ;;
    base) bench_run "$base/brivex" calc "$book.xlsx" -o out.xlsx ;;
    base1) bench_run "${BENCH_ONE[@]}" "$base/brivex" calc "$book.xlsx" -o out.xlsx ;;
    py) bench_run "$BENCH_PY" "$here/xlsx_openpyxl.py" calc-calls "$book.xlsx" out.xlsx ;;
  esac
  local ms="$BENCH_MS" kb="$BENCH_KB"
  check="$("$build/bench/xlsx_bench" read out.xlsx | sed -n 's/^read \([0-9]* cells\).*(\(.*\))$/\1, \2/p')"
  [ "$rep" = 1 ] && mv out.xlsx "$side.$book.xlsx"
  bench_record "$book" "$side" "$rep" "$ms" "$check"
  bench_record "$book.kb" "$side" "$rep" "$kb"
  bench_record all "$side.$book" "$rep" "$ms"  # for the ratios between books
}

for ((rep = 1; rep <= BENCH_REPEATS; rep++)); do
  for b in "${books[@]}"; do
    for s in "${sides[@]}"; do run "$s" "$b" "$rep"; done
  done
done

# The first repetition's outputs of a side and of Python, cell by cell.
compare() {  # BOOK SIDE: "same" or the first difference
  "$BENCH_PY" - "py.$1.xlsx" "$2.$1.xlsx" <<'PY'
import sys
from openpyxl import load_workbook
def rows(path):
    return list(load_workbook(path, read_only=True, data_only=True).worksheets[0].iter_rows(values_only=True))
want, got = rows(sys.argv[1]), rows(sys.argv[2])
bad = next((i for i, (a, b) in enumerate(zip(want, got)) if a != b), None)
if len(want) != len(got):
    print(f"DIFFERENT: {len(got)} rows against {len(want)}")
else:
    print("same" if bad is None else f"DIFFERENT: row {bad + 1}: {got[bad]!r} against {want[bad]!r}")
PY
}

echo "$rows rows; medians of $BENCH_REPEATS in turns; x cells: the book's time over its cells' alone on the same side"
cols='%-12s | %8s %8s %8s %8s | %10s | %7s %7s | %7s %7s %7s | %7s %11s | %s\n'
printf "$cols" book ours_s one_core before_s one_core openpyxl_s ours_MB py_MB "x cells" "one core" before "py/ours" "before/ours" result
for b in "${books[@]}"; do
  med() { bench_median "$b" "$1" %.3f 0.001; }
  xcells() { if [ -z "${cells_of[$b]:-}" ] || [ "$(bench_median "$b" "$1")" = - ]; then echo "-"; else bench_ratio all "$1.$b" "$1.${cells_of[$b]}"; fi; }
  same="$(bench_same "$b" "${sides[@]}")"
  for s in "${sides[@]}"; do
    [ "$s" = py ] && continue
    r="$(compare "$b" "$s")"
    [ "$r" = same ] || { echo "MISMATCH in $b ($s against Python): $r" >&2; : >"$work/failed"; same="DIFFERENT"; }
  done
  printf "$cols" "$b" "$(med our)" "$(med our1)" "$(med base)" "$(med base1)" "$(med py)" \
    "$(bench_median "$b.kb" our %.0f 0.0009765625)" "$(bench_median "$b.kb" py %.0f 0.0009765625)" \
    "$(xcells our)" "$(xcells our1)" "$(xcells base)" "$(bench_ratio "$b" py our)" "$(bench_ratio "$b" base our)" \
    "$same ($(awk -F'\t' -v c="$b" '$1 == c && $2 == "our" { r = $5 } END { print r }' "$BENCH_RECORDS"))"
done
bench_finish
