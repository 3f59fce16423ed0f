#!/usr/bin/env bash
# Processor time of `brivex calc` (read, calculate, save: one process) on
# layouts where formulas read results calculated after them, side by side
# in one run (bench/lib.sh: all sides once per repetition, in turns;
# medians):
#   rows      ROWS rows of  A =unique(F<r>:G<r>)  D =B<r>&"x"  E =split(H<r>,",")
#             (A reads E's spill, D reads A's second cell: both go again)
#   cells     ROWS rows of three one-cell formulas reading H<r>
#   the same two at ROWS/4 rows (the cost of four times the rows),
#   chain     LINKS links C<k> =split("y,"&D<k+1>,","), laid against the
#             order of positions, at LINKS and LINKS/4
#   wide      200,000 =split(...) laid 4,000 side by side in each of 50 rows,
#   wide1000  the same laid 1,000 a row in 200 rows,
#   tall      the same one a row in 200,000 rows,
#   one       200,000 one-cell formulas, one a row,
#   summaries 100 summaries =join("|",TRUE,D<a>:D<b>) over RESULTS growing
#             results (row k: C =split("y,"&F<k>,","), E =split("y,k",","):
#             C grows once E is written), and at RESULTS/4,
#   ring      RING results each reading a cell of the next one's result,
#             the last the first's (all show the ring), and at RING/4: the
#             texts grow by a character a link each time round the ring
#             before it is found, so the cells hold about RING^2 characters
#             in all,
#   steadyring the same ring with values that stay put ("k,FALSE"): what
#             finding the ring costs,
#   cellring  RING cells A<k> =A<k+1>&"x", the last reading A1 (a ring of
#             cells), each read as data by B<k> =join(",",FALSE,A<k>:A<k+1>),
#             and at RING/4.
# Every result is checked: D<r> is "c<r>x", D1 of a chain "end", the first
# summary "1|2|...", every member of a ring its error, no other errors.
# Usage: bench/settle_layouts.sh [BUILD_DIR] [ROWS] [LINKS] [RESULTS] [RING]
#        (defaults: build, 200000, 80000, 10000, 5000); SETTLE_SIDES="ring
#        ring_quarter ..." weighs those sides only.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
build="${1:-$here/../build}"
rows="${2:-200000}"
links="${3:-80000}"
results="${4:-10000}"
ring="${5:-5000}"
brivex="$build/brivex"
py="$BENCH_PY"
bench_built "$build" brivex
bench_python openpyxl
bench_init 3
w="$BENCH_WORK"

"$py" - "$w" "$rows" "$links" "$results" "$ring" <<'PY'
import sys
from openpyxl import Workbook
from openpyxl.utils import get_column_letter as col
w, n, links, results, ring = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
def book(name, rows):
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("Sheet1")
    for r in rows:
        ws.append(r)
    wb.save(f"{w}/{name}.xlsx")
def layout(r):
    return [f"=unique(F{r}:G{r})", None, None, f'=B{r}&"x"', f'=split(H{r},",")', None, None, f"a{r},b{r},c{r}"]
def cells(r):
    return [f'=H{r}&"1"', None, None, f'=H{r}&"2"', f'=H{r}&"3"', None, None, f"a{r},b{r},c{r}"]
def chain(k, m):
    return [None, None, f'=split("y,"&D{k + 1},",")' if k < m else '=split("y,end",",")']
for m, suffix in ((n, ""), (n // 4, "_quarter")):
    book("rows" + suffix, (layout(r) for r in range(1, m + 1)))
    book("cells" + suffix, (cells(r) for r in range(1, m + 1)))
for m, suffix in ((links, ""), (links // 4, "_quarter")):
    book("chain" + suffix, (chain(k, m) for k in range(1, m + 1)))
def laid(per_row, rows):
    for r in range(1, rows + 1):
        line = [None] * (3 * per_row)
        for k in range(per_row):
            line[3 * k] = f'=split("a{r},b{k},c",",")'
        yield line
book("wide", laid(4000, 50))
book("wide1000", laid(1000, 200))
book("tall", laid(1, 200000))
book("one", ([f'="a{r}"&"!"'] for r in range(1, 200001)))
def summaries(m):
    each = m // 100
    for k in range(1, m + 1):
        line = [None, None, f'=split("y,"&F{k},",")', None, f'=split("y,{k}",",")', None, None]
        if k <= 100:
            line[6] = f'=join("|",TRUE,D{(k - 1) * each + 1}:D{k * each})'
        yield line
for m, suffix in ((results, ""), (results // 4, "_quarter")):
    book("summaries" + suffix, summaries(m))
def ring_rows(m):
    for k in range(m):
        yield [f'=split("{k},"&B{3 * ((k + 1) % m) + 1}&"x",",")']
        yield []
        yield []
def steady_rows(m):
    for k in range(m):
        yield [f'=split("{k},"&(B{3 * ((k + 1) % m) + 1}="x"),",")']
        yield []
        yield []
def cell_rows(m):
    for k in range(1, m + 1):
        yield [f'=A{k % m + 1}&"x"', f'=join(",",FALSE,A{k}:A{k + 1})']
for m, suffix in ((ring, ""), (ring // 4, "_quarter")):
    book("ring" + suffix, ring_rows(m))
    book("steadyring" + suffix, steady_rows(m))
    book("cellring" + suffix, cell_rows(m))
PY

sides=(rows cells rows_quarter cells_quarter chain chain_quarter wide wide1000 tall one summaries summaries_quarter ring
  ring_quarter steadyring steadyring_quarter cellring cellring_quarter)
[ -z "${SETTLE_SIDES:-}" ] || read -r -a sides <<<"$SETTLE_SIDES"
run() {  # SIDE CASE REP
  local side="$1" case="$2" rep="$3"
  bench_run "$brivex" calc "$w/$side.xlsx" -o "$w/out_$side.xlsx"
  bench_record "$case" "$side" "$rep" "$BENCH_CPU_MS"
  if [ "$rep" = 1 ]; then
    case "$side" in
      *ring) want="$ring" ;;
      *ring_quarter) want=$((ring / 4)) ;;
      *) want=0 ;;
    esac
    grep -q ", $want errors" "$w/out" || { echo "FAILED: $side: $(head -n 1 "$w/out")" >&2; exit 1; }
    [ "$want" = 0 ] || [ "$(grep -c "^  Sheet1!A[0-9]*: #CALC! circular reference: .* read one another's cells" "$w/out")" = "$want" ] ||
      { echo "FAILED: $side: not every member shows the ring" >&2; exit 1; }
    case "$side" in
      rows*) "$py" - "$w/out_$side.xlsx" <<'PY' ;;
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True, read_only=True)["Sheet1"]
bad = [r for r, row in enumerate(ws.iter_rows(min_col=4, max_col=4, values_only=True), 1) if row[0] != f"c{r}x"]
assert not bad, f"D{bad[0]} is wrong ({len(bad)} rows)"
PY
      summaries*) "$py" - "$w/out_$side.xlsx" <<'PY' ;;
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True, read_only=True)["Sheet1"]
first = next(ws.iter_rows(min_col=7, max_col=7, values_only=True))[0]
each = ws.max_row // 100
assert first == "|".join(str(k) for k in range(1, each + 1)), f"G1 is {first[:40]!r}"
PY
      chain*) "$py" - "$w/out_$side.xlsx" <<'PY' ;;
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True, read_only=True)["Sheet1"]
bad = [k for k, row in enumerate(ws.iter_rows(min_col=4, max_col=4, values_only=True), 1) if row[0] != "end"]
assert not bad, f"D{bad[0]} is not 'end' ({len(bad)} links)"
PY
    esac
  fi
}

echo "== brivex calc, processor time (s); medians of $BENCH_REPEATS"
bench_turns run calc "${sides[@]}"
for s in "${sides[@]}"; do printf '%-16s %8s s\n' "$s" "$(bench_median calc "$s" %.2f 0.001)"; done
echo "rows / cells: $(bench_ratio calc rows cells) at $rows rows, $(bench_ratio calc rows_quarter cells_quarter) at $((rows / 4))"
echo "four times the rows: rows $(bench_ratio calc rows rows_quarter), cells $(bench_ratio calc cells cells_quarter)"
echo "four times the links: $(bench_ratio calc chain chain_quarter)"
echo "four times the summarised results: $(bench_ratio calc summaries summaries_quarter)"
echo "four times the ring: $(bench_ratio calc ring ring_quarter); steady: $(bench_ratio calc steadyring steadyring_quarter);" \
  "of cells: $(bench_ratio calc cellring cellring_quarter)"
echo "split laid 4,000 a row / one-cell: $(bench_ratio calc wide one); 1,000 a row: $(bench_ratio calc wide1000 one);" \
  "one a row: $(bench_ratio calc tall one)"
bench_finish
