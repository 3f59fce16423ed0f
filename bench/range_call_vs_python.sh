#!/bin/sh
# A table function over a large range and `brivex calc` of date functions,
# each beside its Python reference, interleaved per repetition in one run:
#   1. `brivex eval` of =group_by(A1:D<n+1>,"city, cat","n:sum,value:sum")
#      on a book of ROWS x 4 (two text keys, two numbers), beside reading the
#      same book alone (=1) and beside openpyxl (read_only) + pandas groupby;
#      the group sums of both sides are compared.
#   2. `brivex calc` of FORMULA_ROWS formulas "=days_in_month(A<r>)" beside
#      openpyxl + Python (calendar.monthrange); results compared by checksum.
#   3. take of ROWS x 4 rows in a scattered order, alone in a fresh process
#      on each side (table_bench ... take, and take_packed of the same table
#      packed, against pandas' DataFrame.take on the same CSV, one run each);
#      checks compared.
# Each line gives wall time and peak memory (/usr/bin/time -v); ours runs on
# all cores and on one (taskset -c 0).
# Usage: bench/range_call_vs_python.sh [BUILD_DIR] [ROWS] [FORMULA_ROWS] [REPS]
#        (defaults: build, 1000000, 3000000, 2)
# With BASE_BUILD=<another build dir> set, that build's brivex (an earlier
# version, say) is measured in the same repetitions on the same files.
# SECTIONS (default "group calc take") picks the parts to run.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
rows=${2:-1000000}
frows=${3:-3000000}
reps=${4:-2}
sections=" ${SECTIONS:-group calc take} "
on() { case "$sections" in *" $1 "*) return 0 ;; esac; return 1; }
py=/usr/bin/python3
for f in "$build/brivex" "$build/bench/xlsx_bench" "$build/bench/table_bench"; do
  [ -x "$f" ] || { echo "build $f first"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
one="taskset -c 0"
command -v taskset >/dev/null || one=""
cells=$((rows * 4 > frows * 2 ? rows * 4 : frows * 2))
BRIVEX_XLSX_MAX_CELLS=$((cells > 25000000 ? cells : 25000000))
export BRIVEX_XLSX_MAX_CELLS

measure() {  # key label command...: one line of wall time, peak MB; output kept in $work/key.out
  key=$1; label=$2; shift 2
  /usr/bin/time -v "$@" >"$work/$key.out" 2>"$work/time" || { cat "$work/$key.out" "$work/time"; exit 1; }
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time" |
         awk -F: '{ if (NF == 3) print $1*3600 + $2*60 + $3; else print $1*60 + $2 }')
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  printf '%-40s %8.2f s %9.1f MB\n' "$label" "$wall" "$(echo "$kb / 1024" | bc -l)"
}

# ---- inputs -----------------------------------------------------------------
on group && $py - "$work/book.xlsx" "$rows" <<'PY'
import sys
from openpyxl import Workbook
path, rows = sys.argv[1], int(sys.argv[2])
wb = Workbook(write_only=True)
ws = wb.create_sheet("Sheet1")
ws.append(["city", "cat", "n", "value"])
cities = [f"城市{i}" for i in range(300)]
cats = [f"cat{i}" for i in range(40)]
for i in range(rows):
    ws.append([cities[(i * 7919) % 300], cats[(i * 31) % 40], (i * 13) % 1000, (i % 9973) * 0.25])
wb.save(path)
PY
on calc && "$build/bench/xlsx_bench" formulas "$work/dates.xlsx" "$frows" dates >/dev/null
on take && $py - "$work/table.csv" "$rows" <<'PY'
import sys
import numpy as np
path, n = sys.argv[1], int(sys.argv[2])
rng = np.random.default_rng(20240131)
city, cat = rng.integers(0, 500, n), rng.integers(0, 20, n)
value, missing, nums = np.round(rng.normal(100, 30, n), 2), rng.random(n) < 0.02, rng.integers(0, 1000, n)
with open(path, "w") as f:
    f.write("city,cat,value,n\n")
    for c, k, v, m, q in zip(city, cat, value, missing, nums):
        f.write(f"城市{c},类{k},{'' if m else repr(float(v))},{q}\n")
PY
cat >"$work/take.py" <<'PY'
import sys, time
import numpy as np
import pandas as pd
df = pd.read_csv(sys.argv[1], dtype={"city": object, "cat": object})
shuffled = (np.arange(len(df), dtype=np.int64) * 999983) % len(df)
t0 = time.perf_counter()
s = df.take(shuffled)
ms = (time.perf_counter() - t0) * 1000
at = np.arange(0, len(s), 1000)
print(f"take\t{ms:.1f}\t{len(s) + int((s['n'].to_numpy()[at] * (at % 7)).sum())}")
PY
formula="=group_by(A1:D$((rows + 1)),\"city, cat\",\"n:sum,value:sum\")"

cat >"$work/pandas_group.py" <<'PY'
import sys
import pandas as pd
from openpyxl import load_workbook
wb = load_workbook(sys.argv[1], read_only=True)
rows = list(wb.worksheets[0].iter_rows(values_only=True))
df = pd.DataFrame(rows[1:], columns=rows[0])
g = df.groupby(["city", "cat"], sort=False)[["n", "value"]].sum().reset_index()
for r in g.itertuples(index=False):
    print(f"{r.city}\t{r.cat}\t{float(r.n):.6g}\t{float(r.value):.6g}")
PY
# Our side's checksum of the days_in_month results (columns B, D, F, ...).
cat >"$work/dates_sum.py" <<'PY'
import sys
from openpyxl import load_workbook
wb = load_workbook(sys.argv[1], read_only=True, data_only=True)  # the values brivex saved
total = 0
for row in wb.worksheets[0].iter_rows(values_only=True):
    total += sum(int(v) for v in row[1::2] if v is not None)
print(f"checksum {total}")
PY

# Rows "city cat n value" of a group_by answer (header dropped), sorted, numbers as %.6g.
norm() { awk -F'\t' 'NR > 1 && NF == 4 { printf "%s\t%s\t%.6g\t%.6g\n", $1, $2, $3, $4 }' "$1" | sort; }

sides="our"
[ -n "${BASE_BUILD:-}" ] && sides="our base"
bin() { if [ "$1" = base ]; then echo "$BASE_BUILD/brivex"; else echo "$build/brivex"; fi; }
tbin() { if [ "$1" = base ]; then echo "$BASE_BUILD/bench/table_bench"; else echo "$build/bench/table_bench"; fi; }
take_line() {  # label command...: "label  ms (check)" of one take alone in a fresh process
  label=$1; shift
  "$@" >"$work/take.out"
  awk -F'\t' -v l="$label" '$1 ~ /^take/ { printf "%-40s %8s ms   check %s\n", l, $2, $3 }' "$work/take.out"
}

for rep in $(seq 1 "$reps"); do
  if on group; then
  echo "== repetition $rep: $rows rows x 4, $formula"
  for s in $sides; do
    b=$(bin $s)
    measure "$s.read" "$s: read the book alone (=1)" "$b" eval "=1" --book "$work/book.xlsx"
    measure "$s.group" "$s: group_by" "$b" eval "$formula" --book "$work/book.xlsx"
    measure "$s.read1" "$s: read alone, one core" $one "$b" eval "=1" --book "$work/book.xlsx"
    measure "$s.group1" "$s: group_by, one core" $one "$b" eval "$formula" --book "$work/book.xlsx"
  done
  measure py.group "openpyxl + pandas groupby" $py "$work/pandas_group.py" "$work/book.xlsx"
  norm "$work/our.group.out" >"$work/our.rows"
  sort "$work/py.group.out" >"$work/py.rows"
  if cmp -s "$work/our.rows" "$work/py.rows"; then echo "results: same ($(wc -l <"$work/py.rows") groups)"
  else echo "results: DIFFERENT"; diff "$work/our.rows" "$work/py.rows" | head -5; fi
  if [ -n "${BASE_BUILD:-}" ]; then
    if cmp -s "$work/our.group.out" "$work/base.group.out"; then echo "before/after: same output"
    else echo "before/after: DIFFERENT output"; fi
  fi

  fi
  if on calc; then
  echo "== repetition $rep: brivex calc of $frows formulas =days_in_month(A<r>)"
  for s in $sides; do
    b=$(bin $s)
    measure "$s.calc" "$s: brivex calc" "$b" calc "$work/dates.xlsx" -o "$work/$s.calc.xlsx"
    measure "$s.calc1" "$s: brivex calc, one core" $one "$b" calc "$work/dates.xlsx" -o "$work/$s.calc1.xlsx"
  done
  measure py.calc "openpyxl + Python" $py "$here/bench/xlsx_openpyxl.py" calc-dates "$work/dates.xlsx" "$work/py.calc.xlsx"
  if [ "$rep" = 1 ]; then
    ours=$($py "$work/dates_sum.py" "$work/our.calc.xlsx")
    theirs=$(cat "$work/py.calc.out")
    if [ "$ours" = "$theirs" ]; then echo "results: same ($theirs)"; else echo "results: DIFFERENT ($ours / $theirs)"; fi
  fi

  fi
  if on take; then
  echo "== repetition $rep: take of $rows rows x 4, alone in a fresh process"
  for s in $sides; do
    take_line "$s: take" "$(tbin $s)" "$work/table.csv" 1 take
    take_line "$s: take, one core" $one "$(tbin $s)" "$work/table.csv" 1 take
    # The table packed (texts and numbers 8 bytes a cell), as the table
    # functions reading packed tables get a range; an older build without
    # the operation prints nothing here.
    take_line "$s: take, packed" "$(tbin $s)" "$work/table.csv" 1 take_packed
    take_line "$s: take, packed, one core" $one "$(tbin $s)" "$work/table.csv" 1 take_packed
  done
  take_line "pandas take" $py "$work/take.py" "$work/table.csv"
  take_line "pandas take, one core" $one $py "$work/take.py" "$work/table.csv"
  fi
done
