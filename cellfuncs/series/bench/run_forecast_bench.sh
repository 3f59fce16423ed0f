#!/bin/sh
# Times prophet against R's prophet package (Debian r-cran-prophet) on the
# same 2 and 10 years of daily data, in one run, and checks that yhat agrees
# within 1 %.
#   cellfuncs/series/bench/run_forecast_bench.sh [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../build}
bin=$(find "$build" -name forecast_bench -type f | head -n 1)
[ -x "$bin" ] || { echo "forecast_bench not built (cmake --build $build --target forecast_bench)" >&2; exit 1; }
# R and its prophet package are not part of the default install (hundreds of
# R packages): the benchmark brings them when missing.
Rscript -e "library(prophet)" >/dev/null 2>&1 || apt-get install -y r-cran-prophet >/dev/null || { echo "needs r-cran-prophet" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export TZ=UTC
Rscript "$here/forecast_reference.R" gen "$dir"
Rscript "$here/forecast_reference.R" run "$dir"
"$bin" "$dir"
