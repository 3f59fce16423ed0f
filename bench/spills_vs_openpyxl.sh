#!/usr/bin/env bash
# `brivex calc` of books with one spilling formula a row, side by side with
# the same books of one-cell formulas and with openpyxl + a Python loop doing
# the same work, in one run (bench/lib.sh: all sides once per repetition, in
# turns; a figure is the median of the repetitions, a ratio the median of the
# per-repetition ratios):
#   plain   ROWS rows of =A<r>&"!"          (one cell a row)
#   split   ROWS rows of =split(A<r>,",")   (three cells a row)
#   sort    ROWS rows of =sort(A<r>:B<r>,1) (two cells a row)
#   the same three books at half the rows (the cost of doubling the rows),
#   mixed   ROWS/2 rows of =A<r>&"!" and a summary sheet of ROWS/50
#           =split(Sheet1!A<r>,",") beside the same book without the summary.
# Each run is a whole process (read, calculate, save), timed on the wall
# clock. The calculated books must agree: every side's output, read back by
# openpyxl (values), gives the same cells, number checksum and text bytes.
# Usage: bench/spills_vs_openpyxl.sh [BUILD_DIR] [ROWS]   (defaults: build, 200000)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
build="${1:-$here/../build}"
rows="${2:-200000}"
brivex="$build/brivex"
py="$BENCH_PY"
ref="$here/xlsx_openpyxl.py"
bench_built "$build" brivex
bench_python openpyxl
bench_init 3
w="$BENCH_WORK"

"$py" - "$w" "$rows" <<'PY'
import sys
from openpyxl import Workbook
w, n = sys.argv[1], int(sys.argv[2])
def book(name, rows, formula, summary=0):
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("Sheet1")
    for r in range(1, rows + 1):
        ws.append([f"r{r},k{r % 13},z", r * 0.5, None, formula(r) if formula else None])
    if summary:
        s = wb.create_sheet("Summary")
        for r in range(1, summary + 1):
            s.append([f'=split(Sheet1!A{r},",")'])
    wb.save(f"{w}/{name}.xlsx")
plain = lambda r: f'=A{r}&"!"'
split = lambda r: f'=split(A{r},",")'
sort = lambda r: f"=sort(A{r}:B{r},1)"
for name, f in (("plain", plain), ("split", split), ("sort", sort)):
    book(name, n, f)
    book(name + "_half", n // 2, f)
book("mixed", n // 2, plain, summary=n // 50)
book("mixed_base", n // 2, plain)
PY

declare -A label=()
books=(plain split sort plain_half split_half sort_half mixed mixed_base)
for b in "${books[@]}"; do label[$b]="brivex calc, $b"; done
label[py_plain]="openpyxl + Python, plain"
label[py_split]="openpyxl + Python, split"
label[py_sort]="openpyxl + Python, sort"
sides=("${books[@]}" py_plain py_split py_sort)

run() {  # SIDE CASE REP: one timed run, recorded (ms); the output checked in repetition 1
  local side="$1" case="$2" rep="$3"
  if [[ "$side" == py_* ]]; then
    bench_run "$py" "$ref" calc-spills "$w/${side#py_}.xlsx" "$w/out_$side.xlsx"
  else
    bench_run "$brivex" calc "$w/$side.xlsx" -o "$w/out_$side.xlsx"
  fi
  head -n 1 "$w/out" >"$w/$side.line"
  bench_record "$case" "$side" "$rep" "$BENCH_MS"
  if [ "$rep" = 1 ]; then bench_record "check.${side#py_}" "$side" 1 0 "$("$py" "$ref" summary-all "$w/out_$side.xlsx")"; fi
}

echo "== brivex calc of $rows rows with one spilling formula a row; medians of $BENCH_REPEATS"
bench_turns run calc "${sides[@]}"
for s in "${sides[@]}"; do
  printf '%-34s %8s s   %s\n' "${label[$s]}" "$(bench_median calc "$s" %.2f 0.001)" "$(head -c 100 "$w/$s.line")"
done
echo "results: plain $(bench_same check.plain plain py_plain), split $(bench_same check.split split py_split)," \
  "sort $(bench_same check.sort sort py_sort)"
echo "split / plain: $(bench_ratio calc split plain), sort / plain: $(bench_ratio calc sort plain)"
echo "doubling the rows: plain $(bench_ratio calc plain plain_half), split $(bench_ratio calc split split_half)," \
  "sort $(bench_ratio calc sort sort_half)"
echo "mixed / without the summary: $(bench_ratio calc mixed mixed_base)"
echo "speed-up over openpyxl + Python: plain $(bench_ratio calc py_plain plain), split $(bench_ratio calc py_split split)," \
  "sort $(bench_ratio calc py_sort sort)"
bench_finish
