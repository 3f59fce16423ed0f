#!/usr/bin/env bash
# Builds the unit tests with AddressSanitizer and UndefinedBehaviorSanitizer
# in a build folder of their own (build-sanitize/, beside build/) and runs
# them; any report of either sanitizer fails the run. Not part of CI: a full
# run takes a long while.
#
#   scripts/sanitize.sh [-jN] [host|all]
#
# host (the default): the test programs of core/ and host/ (core_test,
# host_test, host_<room>_test), run directly. all: every target built and the
# whole suite run through ctest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs=3
scope=host
for a in "$@"; do
  case "$a" in
    -j*) jobs="${a#-j}" ;;
    host | all) scope="$a" ;;
    *) echo "usage: scripts/sanitize.sh [-jN] [host|all]" >&2; exit 2 ;;
  esac
done
build="$root/build-sanitize"
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null

# Leaks are not checked: the host keeps process-wide singletons (registry,
# settings, loop) alive to the end on purpose.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export BROWSER=true BRIVEX_NO_BROWSER=1
XDG_DATA_HOME="$(mktemp -d)"
XDG_CONFIG_HOME="$(mktemp -d)"
export XDG_DATA_HOME XDG_CONFIG_HOME
trap 'rm -rf "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"' EXIT

if [[ "$scope" == all ]]; then
  cmake --build "$build" -j"$jobs"
  cd "$build"
  ctest -j"$jobs" --timeout 1200 --output-on-failure
  exit
fi

programs=(core_test host_test host_book_test host_xlsx_test host_calc_test host_run_test host_process_test)
# brivex and the modules, for the tests that run the program.
cmake --build "$build" -j"$jobs" --target "${programs[@]}" brivex
failed=()
for p in "${programs[@]}"; do
  echo "== $p"
  if ! (cd "$build" && "./$(find . -name "$p" -type f -perm -u+x -printf '%P\n' | head -1)" --gtest_brief=1); then
    failed+=("$p")
  fi
done
if ((${#failed[@]})); then
  echo "sanitizer run failed: ${failed[*]}" >&2
  exit 1
fi
echo "sanitizer run: every program passed"
