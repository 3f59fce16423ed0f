#!/usr/bin/env bash
# Data-table sort, group and take of 1M rows, and the worksheet functions
# sort, sortN, unique, group_by and pivot_by on the same rows: brivex against
# pandas (Debian's /usr/bin/python3 with python3-pandas) on the same
# generated CSV, in one run; both sides once free to use every processor and
# once pinned to one (taskset -c 0), and their results compared by checksum.
# Usage: bench/table_vs_pandas.sh [BUILD_DIR] [ROWS]
# REPEATS (default 5) sets how many runs each best time is taken from;
# BASELINE=<another build dir> adds that build's times (say, before a change)
# to the same run, in the columns "base" and "1cpu base".
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
rows="${2:-1000000}"
py=/usr/bin/python3
bench="$build/bench/table_bench"
[ -x "$bench" ] || { echo "build $bench first (cmake --build $build --target table_bench)" >&2; exit 1; }
"$py" -c "import pandas" 2>/dev/null || { echo "needs python3-pandas for $py" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
csv="$work/table.csv"

"$py" - "$csv" "$rows" <<'PY'
import sys
import numpy as np
path, n = sys.argv[1], int(sys.argv[2])
rng = np.random.default_rng(20240131)
city = rng.integers(0, 500, n)
cat = rng.integers(0, 20, n)
value = np.round(rng.normal(100, 30, n), 2)
missing = rng.random(n) < 0.02
nums = rng.integers(0, 1000, n)
with open(path, "w") as f:
    f.write("city,cat,value,n\n")
    for c, k, v, m, q in zip(city, cat, value, missing, nums):
        f.write(f"城市{c},类{k},{'' if m else repr(float(v))},{q}\n")
# Rows drawn from few values (500 x 20 x 40 x 5), many repeated: n and 3n rows.
for suffix, m in (("1", n), ("3", 3 * n)):
    city = rng.integers(0, 500, m)
    cat = rng.integers(0, 20, m)
    value = rng.integers(0, 40, m) * 2.5
    nums = rng.integers(0, 5, m)
    with open(path + ".dup" + suffix, "w") as f:
        f.write("city,cat,value,n\n")
        for c, k, v, q in zip(city, cat, value, nums):
            f.write(f"城市{c},类{k},{repr(float(v))},{q}\n")
PY

cat > "$work/ref.py" <<'PY'
import sys, time
import numpy as np
import pandas as pd
df = pd.read_csv(sys.argv[1], dtype={"city": object, "cat": object})

def check(index):
    idx = np.asarray(index, dtype=np.int64)
    return int((idx * (np.arange(len(idx)) % 7)).sum())

def timed(name, fn, repeats=int(sys.argv[2]) if len(sys.argv) > 2 else 5):
    best, chk = 1e300, 0
    for _ in range(repeats):
        t0 = time.perf_counter()
        chk = fn()
        best = min(best, (time.perf_counter() - t0) * 1000)
    print(f"{name}\t{best:.1f}\t{chk}", flush=True)

def sort_text_num():
    s = df.sort_values(["city", "value"], ascending=[True, False], kind="stable", na_position="last")
    return check(s.index) + len(s)

def sort_num_int():
    s = df.sort_values(["value", "n"], ascending=[True, False], kind="stable", na_position="last")
    return check(s.index) + len(s)

from pandas.core.sorting import lexsort_indexer

def order_text_num():
    # What sort_values computes before it copies the rows.
    return check(lexsort_indexer([df["city"], df["value"]], orders=[True, False], na_position="last"))

def order_num_int():
    return check(lexsort_indexer([df["value"], df["n"]], orders=[True, False], na_position="last"))

def group_rows():
    g = df.groupby("city", sort=False, dropna=False)
    ids = g.ngroup().to_numpy()
    sizes = np.bincount(ids)
    firsts = np.full(len(sizes), -1)
    seen = np.unique(ids, return_index=True)
    firsts[seen[0]] = seen[1]
    return int(sum(int(sizes[k]) * (k % 7) + int(firsts[k]) for k in range(len(sizes))))

def group_sum():
    return int(df.groupby("city", sort=False)["value"].sum().sum())

timed("sort_text_num", sort_text_num)
timed("sort_num_int", sort_num_int)
timed("order_text_num", order_text_num)
timed("order_num_int", order_num_int)
timed("group_rows", group_rows)
shuffled = (np.arange(len(df), dtype=np.int64) * 999983) % len(df)

def take():
    s = df.take(shuffled)
    at = np.arange(0, len(s), 1000)
    return len(s) + int((s["n"].to_numpy()[at] * (at % 7)).sum())

def rows_check(col):
    # Whole numbers of the result column weighed by the row's position.
    v = np.rint(np.nan_to_num(np.asarray(col, dtype=float)) * 100).astype(np.int64)
    return len(v) + int((v * (np.arange(len(v)) % 7)).sum())

def fn_sort():
    return rows_check(df.sort_values(["city", "value"], ascending=[True, False], kind="stable", na_position="last")["n"])

def fn_sortN():
    # The top 100 rows by value, ties in row order: what nlargest does without sorting every row.
    return rows_check(df.nlargest(100, "value", keep="first")["n"])

def fn_unique():
    return rows_check(df.drop_duplicates(keep="first")["n"])

def fn_group_by():
    return rows_check(df.groupby(["city", "cat"])["n"].sum().round(2))

def fn_pivot_by():
    # The grouped sums laid out as a grid: groupby + unstack, without pivot_table's generality.
    p = df.groupby(["city", "cat"])["n"].sum().unstack(fill_value=0).round(2)
    v = p.to_numpy().astype(np.int64)
    r, c = np.meshgrid(np.arange(1, v.shape[0] + 1), np.arange(1, v.shape[1] + 1), indexing="ij")
    return (v.shape[0] + 1) * (v.shape[1] + 1) + int((v * ((r + c) % 7)).sum())

timed("group_sum", group_sum)
timed("take", take)
timed("fn_sort", fn_sort)
timed("fn_sortN", fn_sortN)
timed("fn_unique", fn_unique)
for suffix in ("1", "3"):
    try:
        dup = pd.read_csv(sys.argv[1] + ".dup" + suffix, dtype={"city": object, "cat": object})
    except FileNotFoundError:
        continue
    timed("unique_dup" + suffix, lambda: rows_check(dup.drop_duplicates(keep="first")["n"]))
    del dup
timed("fn_group_by", fn_group_by)
timed("fn_pivot_by", fn_pivot_by)
PY

repeats="${REPEATS:-5}"
baseline="${BASELINE:+$BASELINE/bench/table_bench}"
# Peak resident memory of each whole process (its table, the cell copy the
# worksheet functions read, and the operations' results), in MB.
peak() { /usr/bin/time -f %M -o "$1" "${@:2}"; }
peak "$work/cpp.mem" "$bench" "$csv" "$repeats" > "$work/cpp.tsv"
peak "$work/py.mem" "$py" "$work/ref.py" "$csv" "$repeats" > "$work/py.tsv"
taskset -c 0 "$bench" "$csv" "$repeats" > "$work/cpp1.tsv"
taskset -c 0 "$py" "$work/ref.py" "$csv" "$repeats" > "$work/py1.tsv"
if [ -n "$baseline" ]; then
  "$baseline" "$csv" "$repeats" > "$work/base.tsv"
  taskset -c 0 "$baseline" "$csv" "$repeats" > "$work/base1.tsv"
fi

echo "Data table, $rows rows (best of $repeats; ms; 1cpu: pinned to one processor)"
base_of() {  # the baseline's time of operation $1 from file $2, or "-"
  [ -n "$baseline" ] && awk -F'\t' -v op="$1" '$1 == op { print $2; found = 1 } END { if (!found) print "-" }' "$2" || echo -
}
printf "%-14s %8s %8s %8s %7s  %8s %8s %8s %7s  %s\n" operation base brivex pandas speedup "1cpu bas" "1cpu bx" "1cpu pd" "1cpu" same-result
join -t $'\t' <(sort "$work/cpp.tsv") <(sort "$work/py.tsv") | join -t $'\t' - <(sort "$work/cpp1.tsv") |
  join -t $'\t' - <(sort "$work/py1.tsv") |
  while IFS=$'\t' read -r op cms cchk pms pchk cms1 cchk1 pms1 pchk1; do
    ratio=$(awk -v a="$pms" -v b="$cms" 'BEGIN { printf "%.1fx", a / (b > 0 ? b : 0.001) }')
    ratio1=$(awk -v a="$pms1" -v b="$cms1" 'BEGIN { printf "%.1fx", a / (b > 0 ? b : 0.001) }')
    same=$([ "$cchk" = "$pchk" ] && [ "$cchk1" = "$pchk1" ] && [ "$cchk" = "$cchk1" ] && echo yes || echo "NO ($cchk vs $pchk)")
    printf "%-14s %8s %8s %8s %7s  %8s %8s %8s %7s  %s\n" "$op" "$(base_of "$op" "$work/base.tsv")" "$cms" "$pms" "$ratio" \
      "$(base_of "$op" "$work/base1.tsv")" "$cms1" "$pms1" "$ratio1" "$same"
  done
echo "peak memory of the whole process (all cores): brivex $(( $(tail -n 1 "$work/cpp.mem") / 1024 )) MB, pandas $(( $(tail -n 1 "$work/py.mem") / 1024 )) MB"
