#!/bin/sh
# .xlsx read and write, and `brivex calc` of simple formulas, side by side
# with python3-openpyxl in its fastest ordinary modes (write_only, read_only)
# on the same files, in one run. Each line gives wall time and peak memory
# (/usr/bin/time -v); ours runs on all cores and on one (taskset -c 0), and
# the results of both sides are compared by their checksums. The floor under
# reading, unpacking the sheet and shared-string parts alone (zlib, one part
# after the other, as the reader unpacks them), is given beside our read.
# More cells and unpacked bytes than the reader's default caps (settings
# xlsx.max_cells, xlsx.max_unpacked_mb) are allowed for the run.
# Usage: bench/xlsx_vs_openpyxl.sh [BUILD_DIR] [ROWS] [FORMULA_ROWS]
#        (defaults: build, 100000, 1000000)
# With BASE_BUILD=<another build dir> set, that build's xlsx_bench (an
# earlier version, say) is measured in the same run on the same files.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
rows=${2:-100000}
frows=${3:-1000000}
bench="$build/bench/xlsx_bench"
brivex="$build/brivex"
py=/usr/bin/python3
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target xlsx_bench)"; exit 1; }
[ -x "$brivex" ] || { echo "build $brivex first (cmake --build $build --target brivex)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
one="taskset -c 0"
cells=$((rows * 10 > frows * 2 ? rows * 10 : frows * 2))
BRIVEX_XLSX_MAX_CELLS=$((cells > 25000000 ? cells : 25000000))
BRIVEX_XLSX_MAX_UNPACKED_MB=$((rows / 1000 > 1024 ? rows / 1000 : 1024))
export BRIVEX_XLSX_MAX_CELLS BRIVEX_XLSX_MAX_UNPACKED_MB
command -v taskset >/dev/null || one=""

measure() {  # key label command...: prints label, wall seconds, peak MB, output; keeps "wall kb" in $work/key
  key=$1; label=$2; shift 2
  /usr/bin/time -v "$@" >"$work/out" 2>"$work/time" || { cat "$work/out" "$work/time"; exit 1; }
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
         awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  printf '%-34s %8.2f s %9.1f MB   %s\n' "$label" "$wall" "$(echo "$kb / 1024" | bc -l)" "$(head -c 100 "$work/out" | head -n 1)"
  echo "$wall $kb" >"$work/$key"
  head -n 1 "$work/out" >"$work/$key.out"
}
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.1f", $1 / $2; else print "inf" }'; }
t() { cut -d' ' -f1 "$work/$1"; }
m() { cut -d' ' -f2 "$work/$1"; }
# "N cells" and "checksum X, T text bytes" of a summary line
result() { sed -n 's/^[a-z]* \([0-9]* cells\).*(\(checksum.*\))$/\1 \2/p' "$work/$1.out"; }
same() { if [ -n "$(result "$1")" ] && [ "$(result "$1")" = "$(result "$2")" ]; then echo same; else echo "DIFFERENT: $(result "$1") / $(result "$2")"; fi; }

echo "== workbook: $rows rows x 10 columns (5 numbers, 5 texts)"
measure pyw "openpyxl write_only" $py "$here/bench/xlsx_openpyxl.py" write "$work/py.xlsx" "$rows"
measure ourw "brivex write" "$bench" write "$work/ours.xlsx" "$rows"
measure ourw1 "brivex write, one core" $one "$bench" write "$work/ours1.xlsx" "$rows"
measure pyr "openpyxl read_only (its file)" $py "$here/bench/xlsx_openpyxl.py" read "$work/py.xlsx"
measure ourr "brivex read (same file)" "$bench" read "$work/py.xlsx"
measure ourr1 "brivex read, one core" $one "$bench" read "$work/py.xlsx"
measure pyr2 "openpyxl read_only (our file)" $py "$here/bench/xlsx_openpyxl.py" read "$work/ours.xlsx"
measure ourr2 "brivex read (our file)" "$bench" read "$work/ours.xlsx"
measure inf "inflate floor (openpyxl's file)" "$bench" inflate "$work/py.xlsx"
measure inf2 "inflate floor (our file)" "$bench" inflate "$work/ours.xlsx"
echo "results: openpyxl's file $(same pyr ourr); our file $(same pyr2 ourr2); files alike $(same pyr pyr2)"
echo "read / inflate floor: $(ratio "$(t ourr)" "$(t inf)")x (one core $(ratio "$(t ourr1)" "$(t inf)")x;" \
     "our file $(ratio "$(t ourr2)" "$(t inf2)")x)"
echo "speed-up write: $(ratio "$(t pyw)" "$(t ourw)")x (one core $(ratio "$(t pyw)" "$(t ourw1)")x)," \
     "read: $(ratio "$(t pyr)" "$(t ourr)")x (one core $(ratio "$(t pyr)" "$(t ourr1)")x);" \
     "peak memory ours / openpyxl: write $(ratio "$(m ourw)" "$(m pyw)"), read $(ratio "$(m ourr)" "$(m pyr)")"
if [ -n "${BASE_BUILD:-}" ]; then
  base="$BASE_BUILD/bench/xlsx_bench"
  # An earlier bench may lay out no more than a sheet's rows: then only its read is measured.
  if [ "$rows" -le 1000000 ]; then
    measure bw "base write" "$base" write "$work/base.xlsx" "$rows"
    measure bw1 "base write, one core" $one "$base" write "$work/base1.xlsx" "$rows"
  else
    cp "$work/ours.xlsx" "$work/base.xlsx"
    echo "0 0" >"$work/bw"
    echo "0 0" >"$work/bw1"
  fi
  measure br "base read (openpyxl's file)" "$base" read "$work/py.xlsx"
  measure br1 "base read, one core" $one "$base" read "$work/py.xlsx"
  echo "results: $(same pyr br)"
  echo "base read / inflate floor: $(ratio "$(t br)" "$(t inf)")x (one core $(ratio "$(t br1)" "$(t inf)")x)"
  echo "base speed-up write: $(ratio "$(t pyw)" "$(t bw)")x (one core $(ratio "$(t pyw)" "$(t bw1)")x)," \
       "read: $(ratio "$(t pyr)" "$(t br)")x (one core $(ratio "$(t pyr)" "$(t br1)")x);" \
       "peak memory base / openpyxl: write $(ratio "$(m bw)" "$(m pyw)"), read $(ratio "$(m br)" "$(m pyr)")"
  ls -l "$work/py.xlsx" "$work/ours.xlsx" "$work/base.xlsx" | awk '{ printf "%s %.1f MB\n", $NF, $5 / 1048576 }' |
    sed "s|$work/||"
fi

echo "== brivex calc: $frows formulas =A<r>*2+1 beside their numbers"
"$bench" formulas "$work/f.xlsx" "$frows" >/dev/null
measure pyc "openpyxl + Python" $py "$here/bench/xlsx_openpyxl.py" calc "$work/f.xlsx" "$work/py_calc.xlsx"
measure ourc "brivex calc" "$brivex" calc "$work/f.xlsx" -o "$work/our_calc.xlsx"
measure ourc1 "brivex calc, one core" $one "$brivex" calc "$work/f.xlsx" -o "$work/our_calc1.xlsx"
"$bench" read "$work/our_calc.xlsx" >"$work/ourcr.out"
echo "results: $(same pyc ourcr)"
if [ -n "${BASE_BUILD:-}" ] && [ -x "$BASE_BUILD/brivex" ]; then
  measure bc "base brivex calc" "$BASE_BUILD/brivex" calc "$work/f.xlsx" -o "$work/base_calc.xlsx"
  measure bc1 "base brivex calc, one core" $one "$BASE_BUILD/brivex" calc "$work/f.xlsx" -o "$work/base_calc1.xlsx"
  "$bench" read "$work/base_calc.xlsx" >"$work/bcr.out"
  echo "results: $(same pyc bcr)"
fi
echo "speed-up calc: $(ratio "$(t pyc)" "$(t ourc)")x (one core $(ratio "$(t pyc)" "$(t ourc1)")x);" \
     "peak memory ours / openpyxl: $(ratio "$(m ourc)" "$(m pyc)")"
