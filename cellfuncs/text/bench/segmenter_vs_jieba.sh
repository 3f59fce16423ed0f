#!/bin/sh
# Word segmenter ready (load + first cut, fresh process) beside Python
# jieba's cached load (jieba.initialize() with its cache file present), in
# one run; best of RUNS, peak memory from /usr/bin/time -v, and the cut of a
# sample text compared.
# Usage: cellfuncs/text/bench/segmenter_vs_jieba.sh [BUILD_DIR] [RUNS]
set -eu
here=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$here/build}
runs=${2:-5}
exe="$build/cellfuncs/text/segmenter_bench"
[ -x "$exe" ] || { echo "build $exe first (cmake --build $build --target segmenter_bench)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py="$work/jieba_load.py"
cat >"$py" <<'PY'
import time
import jieba
jieba.setLogLevel(60)
t0 = time.perf_counter()  # after the import: only the load and the cut are timed, as on our side
jieba.initialize()
words = jieba.lcut("我来到北京清华大学，小明硕士毕业于中国科学院计算所")
print("jieba %.4f cache %s" % (time.perf_counter() - t0, "/".join(words)))
PY
best() {  # label command...: best wall time of $runs runs (in-process figure), peak MB of the last
  label=$1; shift
  "$@" >/dev/null 2>&1  # warm: makes the cache file on either side
  b=""
  for i in $(seq "$runs"); do
    /usr/bin/time -v "$@" >"$work/out" 2>"$work/time"
    s=$(cut -d' ' -f2 "$work/out")
    if [ -z "$b" ]; then b=$s; else b=$(echo "$b $s" | awk '{ print ($2 + 0 < $1 + 0) ? $2 : $1 }'); fi
  done
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  printf '%-34s %8.4f s %8.1f MB   %s\n' "$label" "$b" "$(echo "$kb / 1024" | bc -l)" "$(cut -d' ' -f3 "$work/out")"
  cut -d' ' -f4- "$work/out" >"$work/$label.cut"
  echo "$b" >"$work/$label.t"
}
best ours "$exe" load
best ours-compile "$exe" compile
best jieba /usr/bin/python3 "$py"
cmp -s "$work/ours.cut" "$work/jieba.cut" && same=same || same="DIFFERENT: $(cat "$work/ours.cut") / $(cat "$work/jieba.cut")"
echo "cut of the sample: $same"
echo "ready: ours $(cat "$work/ours.t") s vs jieba cached $(cat "$work/jieba.t") s" \
     "($(echo "$(cat "$work/jieba.t") $(cat "$work/ours.t")" | awk '{ printf "%.1f", $1 / $2 }')x)"
