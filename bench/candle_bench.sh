#!/usr/bin/env bash
# K-line page for 100,000 rows (candleplot_bench) beside the same MACD
# recurrence in Python floats, in one run. Usage: bench/candle_bench.sh [BUILD_DIR]
set -euo pipefail
build="${1:-build}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$build/bench/candleplot_bench" "$out"
/usr/bin/python3 - <<'PY'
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
print(f"python_kernel {time.perf_counter() - t0:.5f}")
print(f"python_last_dif {dif[-1]!r}")
PY
