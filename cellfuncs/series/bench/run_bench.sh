#!/bin/sh
# Times fill_with_cs, fill_with_knn, seasonal_decom, sort, sortN and unique
# against scipy, sklearn, statsmodels and pandas on the same inputs, in one
# run, and checks that the results agree.
#   cellfuncs/series/bench/run_bench.sh [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../build}
bin=$(find "$build" -name series_bench -type f | head -n 1)
[ -x "$bin" ] || { echo "series_bench not built (cmake --build $build --target series_bench)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 "$here/series_reference.py" gen "$dir"
/usr/bin/python3 "$here/series_reference.py" run "$dir"
"$bin" "$dir"
/usr/bin/python3 "$here/series_reference.py" check "$dir"
