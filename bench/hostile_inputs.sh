#!/usr/bin/env bash
# A stranger's workbook beside ordinary input of the same size, through
# `brivex calc`: seconds, peak resident set (/usr/bin/time) and bytes
# written to stderr for each pair.
#   blanks      a run of blanks between two rows  | rows of numbers and texts
#   ampersands  a text of "&" without ";"          | rows of numbers and texts
#   huge text   one inline text                    | rows of numbers and texts
#   chat        an answer in N one-letter events   | the same answer in one event
#   join        100,000 cells joined by a 30,000-character delimiter | by ","
# Each pair runs REPEATS times (default 3), both inputs once per repetition,
# in turns; a figure is the median of the repetitions, "x ordinary" the
# median of the per-repetition ratios. Every calculation must succeed and
# give the same workbook in every repetition (its cells, number checksum and
# text bytes, read back by xlsx_bench); the hostile blanks, ampersands, huge
# text and chat answer must give the cells they hold (the formula below the
# blanks calculated), and the two chat answers the same cell, or the script
# fails.
# Usage: bench/hostile_inputs.sh [BUILD_DIR] [MB] [EVENTS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
build="$(realpath "${1:-$here/../build}")"
mb="${2:-256}"
events="${3:-200000}"
py="$BENCH_PY"
bench_built "$build" brivex bench/xlsx_bench
bench_python openpyxl
bench_init 3
work="$BENCH_WORK"
peer=""
trap '[[ -n "$peer" ]] && kill "$peer" 2>/dev/null; bench_cleanup' EXIT
cd "$work"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" BRIVEX_NO_BROWSER=1 BRIVEX_LLM_API_KEY=k BRIVEX_LLM_MODEL=m
unset DISPLAY

# The pairs: a label, and for each side its workbook and any settings.
declare -A label=() book=() setting=() expect=()
pairs=()
pair() {  # CASE LABEL HOSTILE_BOOK ORDINARY_BOOK [HOSTILE_SETTING ORDINARY_SETTING]
  pairs+=("$1")
  label[$1]="$2"
  book[$1.hostile]="$3"
  book[$1.ordinary]="$4"
  setting[$1.hostile]="${5:-}"
  setting[$1.ordinary]="${6:-}"
}
for c in "blank_run $mb" "amp_run 4" "huge_text $((mb / 2))"; do
  set -- $c
  "$py" "$here/../tests/xlsx_parts.py" "$1-$2.xlsx" "$1" "$2"
  "$py" "$here/../tests/xlsx_parts.py" "ordinary-$2.xlsx" ordinary "$2"
done
pair blank_run "a run of $mb MB of blanks between two rows" "blank_run-$mb.xlsx" "ordinary-$mb.xlsx"
pair amp_run "a text of 4 MB of \"&\" without \";\"" amp_run-4.xlsx ordinary-4.xlsx
pair huge_text "one inline text of $((mb / 2)) MB" "huge_text-$((mb / 2)).xlsx" "ordinary-$((mb / 2)).xlsx"
# What the hostile books hold (tests/xlsx_parts.py): 1 and =A1+1; "&" and
# 4,000,000 more; "长文本" (9 bytes) as often as fits in the size.
expect[blank_run]="2 cells, checksum 3.0, 0 text bytes"
expect[amp_run]="1 cells, checksum 0.0, 4000001 text bytes"
expect[huge_text]="1 cells, checksum 0.0, $((mb / 2 * 1000000 / 9 * 9)) text bytes"

"$py" "$here/../tests/hostile_peer.py" port &
peer=$!
for _ in $(seq 100); do [[ -s port ]] && break; sleep 0.1; done
"$py" -c 'import openpyxl; wb = openpyxl.Workbook(); wb.active["A1"] = "=bt_LLM(\"hi\")"; wb.save("chat.xlsx")'
url="http://127.0.0.1:$(cat port)"
pair chat "a chat answer in $events one-letter events | in one event" chat.xlsx chat.xlsx \
  "BRIVEX_LLM_BASE_URL=$url/tiny/$events/v1" "BRIVEX_LLM_BASE_URL=$url/whole/$events/v1"
# An answer longer than a cell holds (32,767 characters) leaves the cell an
# error value, which has no text bytes.
expect[chat]="1 cells, checksum 0.0, $((events > 32767 ? 0 : events)) text bytes"

"$py" - <<'PY'
import openpyxl
for name, delim in (("long", "y" * 30000), ("short", ",")):
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in range(1, 100001):
        ws.cell(r, 1, "a")
    ws["B1"] = delim
    ws["C1"] = "=join(B1,FALSE,A1:A100000)"
    wb.save(f"join_{name}.xlsx")
PY
pair join "join of 100,000 cells by a 30,000-character delimiter | by \",\"" join_long.xlsx join_short.xlsx

run() {  # SIDE CASE REP: one calculation, recorded with its result
  local side="$1" case="$2" rep="$3" result
  # shellcheck disable=SC2086  # the setting is one word or none
  BENCH_MAY_FAIL=1 bench_run env ${setting[$case.$side]} "$build/brivex" calc --trust "${book[$case.$side]}" -o "out-$side.xlsx"
  result="exit status $BENCH_RC"
  ((BENCH_RC)) || result="$("$build/bench/xlsx_bench" read "out-$side.xlsx" | sed -n 's/^read \([0-9]* cells\).*(\(.*\))$/\1, \2/p')"
  rm -f "out-$side.xlsx"
  bench_record "$case" "$side" "$rep" "$BENCH_MS" "$result"
  bench_record "$case.kb" "$side" "$rep" "$BENCH_KB"
  bench_record "$case.err" "$side" "$rep" "$(stat -c %s "$work/err")"
  ((BENCH_RC == 0)) || { echo "FAILED: brivex calc of ${book[$case.$side]} ($side, $case) exited with $BENCH_RC:" >&2; cat "$work/err" >&2; }
}

echo "medians of $BENCH_REPEATS; x ordinary: median of the per-repetition ratios of the times"
printf '%-26s | %8s %9s %10s | %8s %9s %10s | %10s | %s\n' case hostile_s MB stderr_B ordinary_s MB stderr_B "x ordinary" result
for c in "${pairs[@]}"; do
  bench_turns run "$c" hostile ordinary
  hostile=(hostile)
  if [ -n "${expect[$c]:-}" ]; then
    bench_record "$c" expected 0 0 "${expect[$c]}"
    hostile+=(expected)
  fi
  same="hostile $(bench_same "$c" "${hostile[@]}"), ordinary $(bench_same "$c" ordinary)"
  [ "$c" = chat ] && same="both $(bench_same "$c" "${hostile[@]}" ordinary)"
  printf '%-26s | %8s %9s %10s | %8s %9s %10s | %10s | %s\n' "$c" \
    "$(bench_median "$c" hostile %.2f 0.001)" "$(bench_median "$c.kb" hostile %.0f 0.0009765625)" "$(bench_median "$c.err" hostile %.0f)" \
    "$(bench_median "$c" ordinary %.2f 0.001)" "$(bench_median "$c.kb" ordinary %.0f 0.0009765625)" "$(bench_median "$c.err" ordinary %.0f)" \
    "$(bench_ratio "$c" hostile ordinary)" "$same"
  echo "  (${label[$c]}; hostile: $(awk -F'\t' -v c="$c" '$1 == c && $2 == "hostile" { r = $5 } END { print r }' "$BENCH_RECORDS"))"
done
grep -q $'\t''exit status' "$BENCH_RECORDS" && { echo "FAILED: a calculation failed (above)" >&2; exit 1; }
bench_finish
