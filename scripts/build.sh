#!/usr/bin/env bash
# Configures and builds brivex and every module into build/ (Release with
# debug info). Uses all cores, or $BRIVEX_JOBS parallel jobs when set.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build -j"${BRIVEX_JOBS:-$(nproc)}"
