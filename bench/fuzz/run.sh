#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address sanitizer on) and runs each
# for a bounded time: bash bench/fuzz/run.sh [seconds-per-target]
# (all cores for the build, or $BRIVEX_JOBS parallel jobs when set)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
secs="${1:-60}"
cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIVEX_FUZZ=ON -DBRIVEX_TESTS=OFF -DBRIVEX_MODULES="cellfuncs/text;quotes;tools" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address" >/dev/null
# Every *_fuzz.cpp of the tree: the host's parsers here, the modules' in their folders.
targets=$(cd "$root" && git ls-files '*_fuzz.cpp' | xargs -n1 basename | sed 's/\.cpp$//')
cmake --build "$root/build-fuzz" -j"${BRIVEX_JOBS:-$(nproc)}" --target $targets
for t in $targets; do
  corpus="$root/build-fuzz/corpus/$t"
  mkdir -p "$corpus"
  seeds="$root/bench/fuzz/seeds/$t"
  echo "== $t (${secs}s)"
  # The reader's own caps bound memory; allow what a 1 GB package needs.
  # Formulas are fuzzed long too: operator chains and nesting must not exhaust the stack.
  extra=()
  [[ $t == formula_parser_fuzz ]] && extra=(-max_len=262144 -len_control=0)
  "$root/build-fuzz/fuzz/$t" -max_total_time="$secs" -rss_limit_mb=4096 -print_final_stats=1 "${extra[@]}" "$corpus" $( [[ -d $seeds ]] && echo "$seeds" ) 2>&1 | tail -4
done
