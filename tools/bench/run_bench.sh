#!/bin/sh
# Key derivation, 1 MB encryption and 1M Luhn checks: brivex and the Python
# references (python3-pycryptodome) on the same inputs, in one run.
#   tools/bench/run_bench.sh [BUILD_DIR] [KEYS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
keys=${2:-10}
bin=$(find "$build" -name cellkit_bench -type f | head -n 1)
[ -x "$bin" ] || { echo "cellkit_bench not built (cmake --build $build --target cellkit_bench)" >&2; exit 1; }
"$bin" "$keys"
/usr/bin/python3 "$here/reference.py" "$keys"
