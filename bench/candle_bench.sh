#!/usr/bin/env bash
# K-line page for 100,000 rows (candleplot_bench) beside the same MACD
# recurrence in Python floats. The kernel runs REPEATS times (default 5),
# each side once per repetition, in turns; a time is the median of the
# repetitions, the speed-up the median of the per-repetition ratios. Both
# sides' series must agree bit for bit (the sums of dif, dea and macd in row
# order and the cross signals), or the script fails.
# Usage: bench/candle_bench.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
build="${1:-$here/../build}"
bench="$build/bench/candleplot_bench"
bench_built "$build" bench/candleplot_bench
bench_init 5
cat >"$BENCH_WORK/macd.py" <<'PY'
import time
n = 100000
close, x, seed = [], 100.0, 12345
for i in range(n):
    seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
    x *= 1 + ((seed >> 16) % 601 - 300) / 10000.0
    close.append(x)
def ema(xs, p):
    a = 2 / (p + 1); k = 1 - a; out = [xs[0]]
    for v in xs[1:]:
        out.append(v * a + out[-1] * k)
    return out
t0 = time.perf_counter()
dif = [f - s for f, s in zip(ema(close, 12), ema(close, 26))]
dea = ema(dif, 9)
m = [(a - b) * 2 for a, b in zip(dif, dea)]
sig = [0] * n
for i in range(1, n):
    if dif[i] > dea[i] and dif[i - 1] <= dea[i - 1]: sig[i] = 1
    elif dif[i] < dea[i] and dif[i - 1] >= dea[i - 1]: sig[i] = -1
ms = (time.perf_counter() - t0) * 1000
def total(xs):
    s = 0.0
    for v in xs:
        s += v
    return s
print(f"kernel_ms {ms:.3f}")
print(f"check {total(dif):.17g} {total(dea):.17g} {total(m):.17g} {sum(v * i for i, v in enumerate(sig))}")
PY

run() {  # SIDE CASE REP
  local side="$1" rep="$3"
  if [ "$side" = brivex ]; then
    bench_run "$bench" "$BENCH_WORK"
    bench_record macd brivex "$rep" "$(awk '$1 == "kernel" { print $2 * 1000 }' "$BENCH_WORK/out")" \
      "$(sed -n 's/^check //p' "$BENCH_WORK/out")"
    bench_record page brivex "$rep" "$(awk '$1 == "page" { print $2 * 1000 }' "$BENCH_WORK/out")"
  else
    bench_run "$BENCH_PY" "$BENCH_WORK/macd.py"
    bench_record macd python "$rep" "$(awk '$1 == "kernel_ms" { print $2 }' "$BENCH_WORK/out")" \
      "$(sed -n 's/^check //p' "$BENCH_WORK/out")"
  fi
}
bench_turns run macd brivex python
echo "MACD of 100,000 rows (ms, medians of $BENCH_REPEATS): brivex $(bench_median macd brivex %.2f)," \
  "plain Python $(bench_median macd python %.2f), speed-up $(bench_ratio macd python brivex)" \
  "(median of the per-repetition ratios); series $(bench_same macd brivex python)"
echo "whole K-line page (MACD, spans, moving average, page text, write): $(bench_median page brivex) ms"
bench_finish
