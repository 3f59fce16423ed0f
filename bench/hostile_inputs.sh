#!/usr/bin/env bash
# A stranger's workbook beside ordinary input of the same size, through
# `brivex calc`, in one run: seconds, peak resident set (/usr/bin/time) and
# bytes written to stderr for each pair.
#   blanks      a run of blanks between two rows  | rows of numbers and texts
#   ampersands  a text of "&" without ";"          | rows of numbers and texts
#   huge text   one inline text                    | rows of numbers and texts
#   chat        an answer in N one-letter events   | the same answer in one event
#   join        100,000 cells joined by a 30,000-character delimiter | by ","
# Usage: bench/hostile_inputs.sh [BUILD_DIR] [MB] [EVENTS]
set -euo pipefail
build="$(realpath "${1:-build}")"
mb="${2:-256}"
events="${3:-200000}"
here="$(dirname "$(realpath "${BASH_SOURCE[0]}")")"
py=/usr/bin/python3
work="$(mktemp -d)"
peer=""
trap '[[ -n "$peer" ]] && kill "$peer" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" BRIVEX_NO_BROWSER=1 BRIVEX_LLM_API_KEY=k BRIVEX_LLM_MODEL=m
unset DISPLAY

row() {  # NAME FILE [ENV...]: one calculation's figures
  local name="$1" file="$2"
  shift 2
  env "$@" /usr/bin/time -f "%e %M" -o time.txt "$build/brivex" calc --trust "$file" -o out.xlsx >/dev/null 2>err.txt || true
  read -r secs rss < time.txt
  printf '%-34s %8s s %10s kB %12s B stderr\n' "$name" "$secs" "$rss" "$(stat -c %s err.txt)"
}

for c in "blank_run $mb" "ordinary $mb" "amp_run 4" "ordinary 4" "huge_text $((mb / 2))" "ordinary $((mb / 2))"; do
  set -- $c
  "$py" "$here/../tests/xlsx_parts.py" "$1-$2.xlsx" "$1" "$2"
  row "$1 $2 MB" "$1-$2.xlsx"
done

"$py" "$here/../tests/hostile_peer.py" port &
peer=$!
for _ in $(seq 100); do [[ -s port ]] && break; sleep 0.1; done
"$py" -c 'import openpyxl; wb = openpyxl.Workbook(); wb.active["A1"] = "=bt_LLM(\"hi\")"; wb.save("chat.xlsx")'
for how in tiny whole; do
  row "chat answer of $events, $how" chat.xlsx BRIVEX_LLM_BASE_URL="http://127.0.0.1:$(cat port)/$how/$events/v1"
done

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
row "join, 30,000-character delimiter" join_long.xlsx
row "join, \",\"" join_short.xlsx
