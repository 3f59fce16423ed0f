#!/usr/bin/env bash
# Processor time of `brivex calc --trust` (read, calculate, save: one
# process) where formulas wait for what may still move what they read, side
# by side in one run (bench/lib.sh: all sides once per repetition, in turns;
# medians):
#   whole     ACTING generating requests A<k> =bt_LLMGen(B:B,1), each
#             reading the whole column B of its own sheet, answered by the
#             local counting peer (tests/counting_peer.py),
#   cell      the same reading one cell each, A<k> =bt_LLMGen(B<k>,1),
#   the same two at ACTING/4 (the cost of four times the cells),
#   chain     D1 =join("-",TRUE,B1:B<n>) over LINKS results laid against the
#             order of positions, row k: A<k> =split("y,"&B<k+1>,","), each
#             sized by the one after it, and at LINKS/4,
#   cascade   A1 =join("-",TRUE,B5:<col>5) over CASCADE distinct-value
#             results in row 2, each of the one before (B2 of T!A2:A10,
#             C2 of B2:B10, ...), and at CASCADE/4.
# Every result is checked: no errors, every request made once (whole, cell),
# D1 of a chain all "e", A1 of a cascade the fourth value of each.
# Usage: bench/acting_layouts.sh [BUILD_DIR] [ACTING] [LINKS] [CASCADE]
#        (defaults: build, 800, 10000, 4000)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
build="${1:-$here/../build}"
acting="${2:-800}"
links="${3:-10000}"
cascade="${4:-4000}"
brivex="$build/brivex"
py="$BENCH_PY"
bench_built "$build" brivex
bench_python openpyxl
bench_init 3
w="$BENCH_WORK"

"$py" - "$w" "$acting" "$links" "$cascade" <<'PY'
import sys
from openpyxl import Workbook
from openpyxl.utils import get_column_letter as col
w, acting, links, cascade = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def book(name, rows, data=None):
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("Sheet1")
    for r in rows:
        ws.append(r)
    if data:
        t = wb.create_sheet("T")
        for r in data:
            t.append(r)
    wb.save(f"{w}/{name}.xlsx")
for m, suffix in ((acting, ""), (acting // 4, "_quarter")):
    book("whole" + suffix, ([f"=bt_LLMGen(B:B,1)", f"b{k}"] for k in range(1, m + 1)))
    book("cell" + suffix, ([f"=bt_LLMGen(B{k},1)", f"b{k}"] for k in range(1, m + 1)))
def chain(m):
    for k in range(1, m + 1):
        line = [f'=split("y,"&B{k + 1},",")' if k < m else '=split("y,e",",")']
        if k == 1:
            line += [None, None, f'=join("-",TRUE,B1:B{m})']
        yield line
for m, suffix in ((links, ""), (links // 4, "_quarter")):
    book("chain" + suffix, chain(m))
def cascade_rows(m):
    yield [f'=join("-",TRUE,B5:{col(m + 1)}5)']
    yield [None, "=unique(T!A2:A10)"] + [f"=unique({col(k - 1)}2:{col(k - 1)}10)" for k in range(3, m + 2)]
data = [[None]] + [[f"v{r % 5}"] for r in range(1, 10)]
for m, suffix in ((cascade, ""), (cascade // 4, "_quarter")):
    book("cascade" + suffix, cascade_rows(m), data)
PY

: >"$w/requests.log"
"$py" "$here/../tests/counting_peer.py" "$w/port" "$w/requests.log" &
peer=$!
trap 'kill $peer 2>/dev/null; bench_cleanup' EXIT
for _ in $(seq 200); do [ -s "$w/port" ] && break; sleep 0.05; done
export BRIVEX_LLM_API_KEY=k BRIVEX_LLM_MODEL=m BRIVEX_LLM_BASE_URL="http://127.0.0.1:$(cat "$w/port")/v1"
export XDG_DATA_HOME="$w/data" XDG_CONFIG_HOME="$w/config" BRIVEX_NO_BROWSER=1

sides=(whole cell whole_quarter cell_quarter chain chain_quarter cascade cascade_quarter)
run() {  # SIDE CASE REP
  local side="$1" case="$2" rep="$3" before
  before=$(wc -l <"$w/requests.log")
  bench_run "$brivex" calc "$w/$side.xlsx" --trust -o "$w/out_$side.xlsx"
  bench_record "$case" "$side" "$rep" "$BENCH_CPU_MS"
  if [ "$rep" = 1 ]; then
    grep -q ", 0 errors" "$w/out" || { echo "FAILED: $side: $(head -n 3 "$w/out")" >&2; exit 1; }
    local asked=$(($(wc -l <"$w/requests.log") - before))
    case "$side" in
      whole | cell) [ "$asked" = "$acting" ] || { echo "FAILED: $side asked $asked times" >&2; exit 1; } ;;
      whole_quarter | cell_quarter)
        [ "$asked" = "$((acting / 4))" ] || { echo "FAILED: $side asked $asked times" >&2; exit 1; } ;;
      chain*) "$py" - "$w/out_$side.xlsx" <<'PY' ;;
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True, read_only=True)["Sheet1"]
d1 = next(ws.iter_rows(min_col=4, max_col=4, values_only=True))[0]
assert set(d1.split("-")) == {"e"}, f"D1 is {d1[:40]!r}"
PY
      cascade*) "$py" - "$w/out_$side.xlsx" <<'PY' ;;
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True, read_only=True)["Sheet1"]
a1 = next(ws.iter_rows(min_col=1, max_col=1, values_only=True))[0]
assert set(a1.split("-")) == {"v4"}, f"A1 is {a1[:40]!r}"
PY
    esac
  fi
}

echo "== brivex calc --trust, processor time (s); medians of $BENCH_REPEATS"
bench_turns run calc "${sides[@]}"
for s in "${sides[@]}"; do printf '%-16s %8s s\n' "$s" "$(bench_median calc "$s" %.2f 0.001)"; done
echo "whole column / one cell: $(bench_ratio calc whole cell) at $acting acting cells," \
  "$(bench_ratio calc whole_quarter cell_quarter) at $((acting / 4))"
echo "four times the acting cells: whole $(bench_ratio calc whole whole_quarter), cell $(bench_ratio calc cell cell_quarter)"
echo "four times the links: $(bench_ratio calc chain chain_quarter)"
echo "four times the cascade: $(bench_ratio calc cascade cascade_quarter)"
bench_finish
