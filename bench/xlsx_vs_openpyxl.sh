#!/usr/bin/env bash
# .xlsx read and write, and `brivex calc` of simple formulas, side by side
# with python3-openpyxl in its fastest ordinary modes (write_only, read_only)
# on the same files. Each run is a whole process, timed on the wall clock
# with its peak resident set (/usr/bin/time); ours runs on all cores and on
# one (taskset -c 0; openpyxl keeps to one). Every case runs REPEATS times
# (default 3), all its sides once per repetition, in turns, so the sides
# meet the same load: a figure is the median of the repetitions, a speed-up
# the median of the per-repetition ratios. The results must agree, or the
# script fails: every written file, read back, holds the same cells, every
# reader's summary of them (cells, number checksum, text bytes) is the same,
# and so are the calculated workbooks. The floor under reading, unpacking
# the sheet and shared-string parts alone (zlib, one part after the other,
# as the reader unpacks them), is measured beside our read. More cells and
# unpacked bytes and formulas than the reader's default caps (settings
# xlsx.max_cells, xlsx.max_unpacked_mb, xlsx.max_formulas) are allowed for
# the run.
# Usage: bench/xlsx_vs_openpyxl.sh [BUILD_DIR] [ROWS] [FORMULA_ROWS]
#        (defaults: build, 100000, 1000000)
# With BASE_BUILD=<another build dir> set, that build's xlsx_bench and
# brivex (an earlier version, say) join the same turns on the same files.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
build="${1:-$here/../build}"
rows="${2:-100000}"
frows="${3:-1000000}"
bench="$build/bench/xlsx_bench"
brivex="$build/brivex"
py="$BENCH_PY"
ref="$here/xlsx_openpyxl.py"
bench_built "$build" bench/xlsx_bench brivex
bench_python openpyxl
base="${BASE_BUILD:+$BASE_BUILD/bench/xlsx_bench}"
cells=$((rows * 10 > frows * 2 ? rows * 10 : frows * 2))
BRIVEX_XLSX_MAX_CELLS=$((cells > 25000000 ? cells : 25000000))
BRIVEX_XLSX_MAX_UNPACKED_MB=$((rows / 1000 > 1024 ? rows / 1000 : 1024))
BRIVEX_XLSX_MAX_FORMULAS=$((frows > 1000000 ? frows : 1000000))
export BRIVEX_XLSX_MAX_CELLS BRIVEX_XLSX_MAX_UNPACKED_MB BRIVEX_XLSX_MAX_FORMULAS

bench_init 3
w="$BENCH_WORK"
one=("${BENCH_ONE[@]}")

# The sides: name, label, then the command. Each run's first output line is
# kept. A writer's file is the word after "write".
declare -A label=() cmd=() file=()
side() {
  label[$1]="$2"
  cmd[$1]="${*:3}"
  local words=("${@:3}") i
  for ((i = 0; i < ${#words[@]} - 1; i++)); do [ "${words[i]}" = write ] && file[$1]="${words[i + 1]}"; done
  return 0
}
side pyw "openpyxl write_only" "$py" "$ref" write "$w/py.xlsx" "$rows"
side bxw "brivex write" "$bench" write "$w/ours.xlsx" "$rows"
side bxw1 "brivex write, one core" "${one[@]}" "$bench" write "$w/ours1.xlsx" "$rows"
side pyr "openpyxl read_only (its file)" "$py" "$ref" read "$w/py.xlsx"
side bxr "brivex read (same file)" "$bench" read "$w/py.xlsx"
side bxr1 "brivex read, one core" "${one[@]}" "$bench" read "$w/py.xlsx"
side pyr2 "openpyxl read_only (our file)" "$py" "$ref" read "$w/ours.xlsx"
side bxr2 "brivex read (our file)" "$bench" read "$w/ours.xlsx"
side inf "inflate floor (openpyxl's file)" "$bench" inflate "$w/py.xlsx"
side inf2 "inflate floor (our file)" "$bench" inflate "$w/ours.xlsx"
side pyc "openpyxl + Python" "$py" "$ref" calc "$w/f.xlsx" "$w/calc_pyc.xlsx"
side bxc "brivex calc" "$brivex" calc "$w/f.xlsx" -o "$w/calc_bxc.xlsx"
side bxc1 "brivex calc, one core" "${one[@]}" "$brivex" calc "$w/f.xlsx" -o "$w/calc_bxc1.xlsx"
writers=(pyw bxw bxw1)
readers=(pyr bxr bxr1 pyr2 bxr2 inf inf2)
calcs=(pyc bxc bxc1)
if [ -n "$base" ]; then
  # An earlier bench may lay out no more than a sheet's rows: then only its read is measured.
  if [ "$rows" -le 1000000 ]; then
    side bw "base write" "$base" write "$w/base.xlsx" "$rows"
    side bw1 "base write, one core" "${one[@]}" "$base" write "$w/base1.xlsx" "$rows"
    writers+=(bw bw1)
  fi
  side br "base read (openpyxl's file)" "$base" read "$w/py.xlsx"
  side br1 "base read, one core" "${one[@]}" "$base" read "$w/py.xlsx"
  side br2 "base read (our file)" "$base" read "$w/ours.xlsx"
  readers+=(br br1 br2)
  if [ -x "$BASE_BUILD/brivex" ]; then
    side bc "base brivex calc" "$BASE_BUILD/brivex" calc "$w/f.xlsx" -o "$w/calc_bc.xlsx"
    side bc1 "base brivex calc, one core" "${one[@]}" "$BASE_BUILD/brivex" calc "$w/f.xlsx" -o "$w/calc_bc1.xlsx"
    calcs+=(bc bc1)
  fi
fi

# "N cells checksum X, T text bytes" of a summary line ("-" if it has none)
summary() { sed -n 's/^[a-z]* \([0-9]* cells\).*(\(checksum.*\))$/\1 \2/p' | grep . || echo -; }

run() {  # SIDE CASE REP: one timed run, recorded (ms, and peak kB under CASE.kb)
  local side="$1" case="$2" rep="$3" chk
  # shellcheck disable=SC2086  # a side's command is words without spaces inside
  bench_run ${cmd[$side]}
  case "$side" in
    pyc) chk=$(head -n 1 "$w/out" | summary) ;;
    *c | *c1) chk=$("$bench" read "$w/calc_$side.xlsx" | summary) ;;  # our calculated workbook, read back
    *r | *r1 | *r2) chk=$(head -n 1 "$w/out" | summary) ;;
    *) chk=- ;;
  esac
  head -n 1 "$w/out" >"$w/$side.line"
  bench_record "$case" "$side" "$rep" "$BENCH_MS" "$chk"
  bench_record "$case.kb" "$side" "$rep" "$BENCH_KB"
}

show() {  # CASE SIDE...: each side's medians and its last output line
  local case="$1" s
  shift
  for s; do
    printf '%-34s %8s s %9s MB   %s\n' "${label[$s]}" "$(bench_median "$case" "$s" %.2f 0.001)" \
      "$(bench_median "$case.kb" "$s" %.1f 0.0009765625)" "$(head -c 100 "$w/$s.line")"
  done
}

echo "== workbook: $rows rows x 10 columns (5 numbers, 5 texts); medians of $BENCH_REPEATS"
bench_turns run write "${writers[@]}"
# Every written file, read back by our reader, holds the same cells.
for s in "${writers[@]}"; do bench_record written "$s" 1 0 "$("$bench" read "${file[$s]}" | summary)"; done
bench_turns run read "${readers[@]}"
show write "${writers[@]}"
show read "${readers[@]}"
echo "results: files written $(bench_same written "${writers[@]}"); read $(bench_same read pyr bxr bxr1 pyr2 bxr2)"
echo "read / inflate floor: $(bench_ratio read bxr inf) (one core $(bench_ratio read bxr1 inf);" \
  "our file $(bench_ratio read bxr2 inf2))"
echo "speed-up write: $(bench_ratio write pyw bxw) (one core $(bench_ratio write pyw bxw1))," \
  "read: $(bench_ratio read pyr bxr) (one core $(bench_ratio read pyr bxr1));" \
  "peak memory ours / openpyxl: write $(bench_ratio write.kb bxw pyw), read $(bench_ratio read.kb bxr pyr)"
if [ -n "$base" ]; then
  echo "results: base read $(bench_same read pyr br br1), of our file $(bench_same read bxr2 br2)"
  echo "base read / inflate floor: $(bench_ratio read br inf) (one core $(bench_ratio read br1 inf))"
  echo "base speed-up write: $(bench_ratio write pyw bw) (one core $(bench_ratio write pyw bw1))," \
    "read: $(bench_ratio read pyr br) (one core $(bench_ratio read pyr br1));" \
    "peak memory base / openpyxl: write $(bench_ratio write.kb bw pyw), read $(bench_ratio read.kb br pyr)"
fi
ls -l "$w"/*.xlsx | awk '{ printf "%s %.1f MB\n", $NF, $5 / 1048576 }' | sed "s|$w/||"

echo "== brivex calc: $frows formulas =A<r>*2+1 beside their numbers; medians of $BENCH_REPEATS"
"$bench" formulas "$w/f.xlsx" "$frows" >/dev/null
bench_turns run calc "${calcs[@]}"
show calc "${calcs[@]}"
echo "results: $(bench_same calc "${calcs[@]}")"
echo "speed-up calc: $(bench_ratio calc pyc bxc) (one core $(bench_ratio calc pyc bxc1));" \
  "peak memory ours / openpyxl: $(bench_ratio calc.kb bxc pyc)"
bench_finish
