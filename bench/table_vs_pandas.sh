#!/usr/bin/env bash
# Data-table sort, group and take of 1M rows, and the worksheet functions
# sort, sortN, unique, group_by and pivot_by on the same rows: brivex
# (table_bench) against pandas (bench/table_pandas.py under Debian's
# /usr/bin/python3) on the same generated CSV. Each side is one process
# that loads the rows once and then runs the operations it is asked for;
# both sides run free to use every processor and, in a second pair of
# processes, pinned to one (taskset -c 0). Each operation runs REPEATS times
# (default 5), every side once per repetition, in turns, so the sides meet
# the same load; a time is the median of the repetitions, a speed-up the
# median of the per-repetition ratios. Every run's check (a checksum of the
# result) must agree across sides and repetitions, or the script fails.
# Usage: bench/table_vs_pandas.sh [BUILD_DIR] [ROWS]
# BASELINE=<another build dir> adds that build's table_bench (say, from
# before a change) to the same turns, in the columns "base" and "1cpu base".
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
build="${1:-$here/../build}"
rows="${2:-1000000}"
py="$BENCH_PY"
bench="$build/bench/table_bench"
bench_built "$build" bench/table_bench
bench_python numpy pandas
baseline="${BASELINE:+$BASELINE/bench/table_bench}"
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "no $baseline" >&2; exit 1; }

bench_init 5
csv="$BENCH_WORK/table.csv"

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


# The served sides, all loading at once. A baseline built before table_bench
# could be served runs one process per operation and repetition instead
# (`table_bench DATA.csv 1 OPERATION`), its time the operation's alone.
sides=(bx pd bx1 pd1)
declare -A command=([bx]="$bench" [pd]="$py $here/table_pandas.py" [bx1]="${BENCH_ONE[*]} $bench"
                    [pd1]="${BENCH_ONE[*]} $py $here/table_pandas.py")
declare -A oneshot=()
if [ -n "$baseline" ]; then
  sides+=(base base1)
  command[base]="$baseline"
  command[base1]="${BENCH_ONE[*]} $baseline"
fi
for side in "${sides[@]}"; do
  # shellcheck disable=SC2086  # the commands are words without spaces inside
  bench_serve "$side" ${command[$side]} "$csv" serve
done
for side in "${sides[@]}"; do
  if bench_ready "$side"; then
    [ "$side" = bx ] && read -r -a operations <<<"${BENCH_REPLY#ready}"
  elif [[ "$side" == base* ]]; then
    oneshot[$side]=1
  else
    echo "FAILED: $side did not start" >&2
    exit 1
  fi
done

ask() {  # SIDE OPERATION REP: one run, recorded
  local side="$1" op="$2" rep="$3" name ms chk
  if [ -n "${oneshot[$side]:-}" ]; then
    # shellcheck disable=SC2086
    BENCH_REPLY="$(${command[$side]} "$csv" 1 "$op" | grep "^$op"$'\t' || true)"
  else
    bench_ask "$side" "$op"
  fi
  IFS=$'\t' read -r name ms chk <<<"$BENCH_REPLY"
  [[ "$name" == "$op" && "$ms" =~ ^[0-9.]+$ ]] || { echo "FAILED: $side answered \"$BENCH_REPLY\" to $op" >&2; exit 1; }
  bench_record "$op" "$side" "$rep" "$ms" "$chk"
}
for op in "${operations[@]}"; do bench_turns ask "$op" "${sides[@]}"; done
for side in "${sides[@]}"; do
  [ -n "${oneshot[$side]:-}" ] && continue
  bench_close "$side"
  declare "mb_$side=$((BENCH_KB / 1024))"
done

echo "Data table, $rows rows (ms, median of $BENCH_REPEATS; speedup: median of the per-repetition ratios;" \
  "1cpu: pinned to one processor)"
printf "%-14s %8s %8s %8s %7s  %8s %8s %8s %7s  %s\n" operation base brivex pandas speedup "1cpu bas" "1cpu bx" "1cpu pd" "1cpu" same-result
for op in "${operations[@]}"; do
  printf "%-14s %8s %8s %8s %7s  %8s %8s %8s %7s  %s\n" "$op" \
    "$(bench_median "$op" base)" "$(bench_median "$op" bx)" "$(bench_median "$op" pd)" "$(bench_ratio "$op" pd bx)" \
    "$(bench_median "$op" base1)" "$(bench_median "$op" bx1)" "$(bench_median "$op" pd1)" "$(bench_ratio "$op" pd1 bx1)" \
    "$(bench_same "$op" "${sides[@]}")"
done
echo "peak memory of the whole process (all cores): brivex $mb_bx MB, pandas $mb_pd MB"
bench_finish
