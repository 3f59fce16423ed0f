#!/bin/sh
# Builds the .xlsx reader fuzz target with clang and runs it for a while.
# Usage: bench/fuzz_xlsx_reader.sh [SECONDS]   (default 60)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
build="$here/build-fuzz"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DBRIVEX_FUZZ=ON -DBRIVEX_TESTS=OFF -DBRIVEX_BENCH=OFF -DBRIVEX_MODULES=none >/dev/null
cmake --build "$build" -j4 --target xlsx_reader_fuzz
corpus="$build/xlsx_corpus"
mkdir -p "$corpus"
cp "$here/host/testdata/openpyxl_book.xlsx" "$corpus/" 2>/dev/null || true
"$build/host/xlsx_reader_fuzz" -max_total_time="$secs" -max_len=65536 -rss_limit_mb=2048 "$corpus"
