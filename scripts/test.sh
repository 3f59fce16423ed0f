#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (ctest), with a
# virtual display (Xvfb) for the Tk dialog tests.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install.sh
bash scripts/build.sh

if [[ -z "${DISPLAY:-}" ]]; then
  for n in $(seq 90 120); do
    if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then break; fi
  done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=":$n"
  for _ in $(seq 600); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done  # 60 s at most: a loaded machine starts it slowly
fi
# Tests never open a real browser, and keep their settings and logs apart.
export BROWSER=true
export XDG_DATA_HOME="$(mktemp -d)" XDG_CONFIG_HOME="$(mktemp -d)"
cd build
# One test per core: the tests are processor work (brivex, python, LibreOffice,
# Chromium), and more at once on a busy machine only stretches each one. The
# long script tests run in parts, so none holds a core for long. A limit ends
# a test gone wrong: the scripts and page tests have their own (1,200 s);
# the others get as long, since on a busy two-core machine a test that runs
# LibreOffice twice takes minutes.
ctest --output-on-failure -j"$(nproc)" --timeout 1200
