#!/bin/sh
# Runs the quote benchmark and the Python parsing baseline on the same rows.
# usage: quotes/run_bench.sh BUILD_DIR [ROWS]
set -e
build=${1:-build}
rows=${2:-1000000}
here=$(dirname "$0")
"$build/quotes/livefeed_bench" "$rows"
/usr/bin/python3 "$here/bench_parse_reference.py" "$rows"
