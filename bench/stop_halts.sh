#!/usr/bin/env bash
# How soon a calculation halts after the stop, in each phase, on a large
# book: ROWS rows of  B =D<r>&"!"  C =split(A<r>,",")  (two formulas a
# row; B reads the second cell of C's spill, made after it, so every B is
# calculated again), stopped by `--seconds S` for each S given (chosen to
# land in reading the file, reading the formulas, ordering them,
# calculating and calculating again). The figure is the processor time
# from the stop to the end of the calculation, as brivex's log records it
# (the stop's moment and the halt's), and which phase the stop met; the
# save that follows is not counted (the book is saved whole). The saved
# book is checked: a formula either holds its right value or shows the
# stop.
# Usage: bench/stop_halts.sh [BUILD_DIR] [ROWS] [SECONDS...]
#        (defaults: build, 1000000, 1 3 6 10 16 24)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
build="${1:-$here/../build}"
rows="${2:-1000000}"
shift $(($# > 2 ? 2 : $#))
seconds=("$@")
[ ${#seconds[@]} -gt 0 ] || seconds=(1 3 6 10 16 24)
brivex="$build/brivex"
py="$BENCH_PY"
bench_built "$build" brivex
bench_python openpyxl
bench_init 1
w="$BENCH_WORK"

"$py" - "$w/book.xlsx" "$rows" <<'PY'
import sys
from openpyxl import Workbook
path, n = sys.argv[1], int(sys.argv[2])
wb = Workbook(write_only=True)
ws = wb.create_sheet("Sheet1")
for r in range(1, n + 1):
    ws.append([f"a{r},b{r},c{r}", f'=D{r}&"!"', f'=split(A{r},",")'])
wb.save(path)
PY
echo "== $rows rows, $((2 * rows)) formulas ($(du -k "$w/book.xlsx" | cut -f1) kB)"
printf '%-9s %-22s %10s %12s %s\n' "--seconds" "the stop came while" "halted in" "total cpu" "summary"
for s in "${seconds[@]}"; do
  export XDG_DATA_HOME="$w/data-$s"
  rm -rf "$XDG_DATA_HOME"
  BENCH_MAY_FAIL=1 bench_run "$brivex" -v calc "$w/book.xlsx" -o "$w/out.xlsx" --seconds "$s"
  log="$XDG_DATA_HOME/brivexpy/brivex.log"
  phase=$( (sed -n 's/.*the stop came while \(.*\) (at .*/\1/p' "$log" 2>/dev/null || true) | tail -n 1)
  halt=$( (sed -n 's/.*calculation: [a-z]* \([0-9.]*\) s of processor time after the stop.*/\1/p' "$log" 2>/dev/null || true) |
    tail -n 1)
  if grep -q "stopped while reading" "$w/err" "$w/out" 2>/dev/null; then
    phase="reading the file"
    halt=$( (sed -n 's/.*stopped while reading .* (\([0-9.]*\) s of processor time after the stop).*/\1/p' "$w/err" || true) |
      tail -n 1)
  fi
  printf '%-9s %-22s %9ss %10.2fs %s\n' "$s" "${phase:-none}" "${halt:--}" "$(echo "$BENCH_CPU_MS / 1000" | bc -l)" \
    "$(head -n 1 "$w/out" | cut -c1-80)"
  if [ -s "$w/out.xlsx" ] && [ "$BENCH_RC" = 0 ]; then
    "$py" - "$w/out.xlsx" <<'PY'
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True, read_only=True)["Sheet1"]
bad = 0
for r, (a, b, c, d, *_) in enumerate(ws.iter_rows(min_col=1, max_col=4, values_only=True), 1):
    ok_c = c == f"a{r}" and d == f"b{r}" or c == "#N/A" and d is None
    ok_b = b == (d or "") + "!" or b == "#N/A"
    bad += not (ok_b and ok_c)
assert bad == 0, f"{bad} rows hold neither their value nor the stop"
PY
    rm -f "$w/out.xlsx"
  fi
done
bench_finish
