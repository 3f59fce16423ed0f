#!/usr/bin/env bash
# Installs what is missing, builds, and runs `brivex demo` into ./brivex-demo
# (or the folder given).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install.sh
bash scripts/build.sh
exec ./build/brivex demo "${1:-brivex-demo}"
