# Pieces the benchmark scripts share (sourced, bash). A benchmark runs two
# or more sides of one comparison in turns: in each repetition every side
# once, one after the other (A, B, A, B, ...), so a change in the machine's
# load reaches every side alike. A figure is the median over the
# repetitions; a speed-up is the median of the per-repetition ratios, each
# taken between runs made moments apart. Every run records its result's
# check (a checksum or a value); bench_same fails the run, loudly, when two
# sides or two repetitions disagree.
#
# Records: one line per run in $BENCH_RECORDS,
#   CASE <TAB> SIDE <TAB> REPETITION <TAB> VALUE <TAB> CHECK
# VALUE is milliseconds (or another figure, such as peak kB); CHECK is any
# text without tabs, "-" when the run has nothing to compare.
#
# Settings: REPEATS (repetitions; each script gives its default).

# The Python references run under Debian's interpreter and packages.
BENCH_PY=/usr/bin/python3

# bench_built BUILD_DIR PROGRAM...: stops, saying how to build it, unless
# each program (a path under BUILD_DIR) is built.
bench_built() {
  local build="$1" exe
  shift
  for exe; do
    [ -x "$build/$exe" ] || { echo "build $build/$exe first (cmake --build $build --target ${exe##*/})" >&2; exit 1; }
  done
}

# bench_python MODULE...: stops unless the Python references' interpreter
# imports each module (python3-<module> from Debian).
bench_python() {
  local m
  for m; do
    "$BENCH_PY" -c "import $m" 2>/dev/null || { echo "needs python3-$m for $BENCH_PY (scripts/install.sh)" >&2; exit 1; }
  done
}

# bench_init DEFAULT_REPEATS: the work directory ($BENCH_WORK; on exit it
# is removed and any served side still running is ended), the records,
# BENCH_ONE (the command prefix that pins a process to one processor;
# empty without taskset) and BENCH_REPEATS.
bench_init() {
  BENCH_REPEATS="${REPEATS:-$1}"
  [[ "$BENCH_REPEATS" =~ ^[1-9][0-9]*$ ]] || { echo "REPEATS must be a whole number above 0" >&2; exit 2; }
  BENCH_WORK="$(mktemp -d)"
  BENCH_RECORDS="$BENCH_WORK/records.tsv"
  : >"$BENCH_RECORDS"
  BENCH_ONE=()
  command -v taskset >/dev/null && BENCH_ONE=(taskset -c 0)
  declare -gA BENCH_PID=() BENCH_IN=() BENCH_OUT=()
  trap bench_cleanup EXIT
}

bench_cleanup() {
  local side
  for side in "${!BENCH_PID[@]}"; do kill "${BENCH_PID[$side]}" 2>/dev/null || true; done
  rm -rf "$BENCH_WORK"
}

# bench_record CASE SIDE REP VALUE [CHECK [VALUE2]]
bench_record() {
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "${5:--}" "${6:--}" >>"$BENCH_RECORDS"
}

# bench_turns RUN CASE SIDE...: BENCH_REPEATS repetitions; in each, the
# command `RUN SIDE CASE REP` for every side, in the order given.
bench_turns() {
  local run="$1" case="$2" rep side
  shift 2
  for ((rep = 1; rep <= BENCH_REPEATS; rep++)); do
    for side; do "$run" "$side" "$case" "$rep"; done
  done
}

# bench_run COMMAND...: runs one process with its output in $BENCH_WORK/out
# (stderr in $BENCH_WORK/err) and sets BENCH_MS (wall milliseconds),
# BENCH_CPU_MS (processor milliseconds, user and system),
# BENCH_KB (peak resident set of the process, kB) and BENCH_RC (its exit
# status). A failing command stops the script with its output, unless
# BENCH_MAY_FAIL is set (the caller then records BENCH_RC as part of the
# result).
bench_run() {
  local t0 t1
  BENCH_RC=0
  t0=$EPOCHREALTIME
  /usr/bin/time -f $'%U %S\n%M' -o "$BENCH_WORK/time" "$@" >"$BENCH_WORK/out" 2>"$BENCH_WORK/err" || BENCH_RC=$?
  t1=$EPOCHREALTIME
  if ((BENCH_RC)) && [ -z "${BENCH_MAY_FAIL:-}" ]; then
    echo "FAILED (exit status $BENCH_RC): $*" >&2
    cat "$BENCH_WORK/out" "$BENCH_WORK/err" >&2
    exit 1
  fi
  BENCH_MS=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
  BENCH_KB=$(tail -n 1 "$BENCH_WORK/time")
  BENCH_CPU_MS=$(tail -n 2 "$BENCH_WORK/time" | head -n 1 | awk '{ printf "%.0f", ($1 + $2) * 1000 }')
}

# bench_serve SIDE COMMAND...: starts COMMAND as a served side. It reads one
# request a line on stdin and answers each with one line; its first line,
# once it is ready, starts with "ready". Returns 1 (the process stopped)
# when the first line is anything else.
bench_serve() {
  local side="$1" in out
  shift
  in="$BENCH_WORK/$side.in"
  out="$BENCH_WORK/$side.out"
  mkfifo "$in" "$out"
  (
    # Not the other sides' pipes: each must see the end of its input.
    for fd in "${BENCH_IN[@]}" "${BENCH_OUT[@]}"; do exec {fd}>&-; done
    exec /usr/bin/time -f %M -o "$BENCH_WORK/$side.kb" "$@" <"$in" >"$out"
  ) &
  BENCH_PID[$side]=$!
  local w r
  exec {w}>"$in" {r}<"$out"
  BENCH_IN[$side]=$w
  BENCH_OUT[$side]=$r
}

# bench_ready SIDE: waits for the side's "ready" line (kept in BENCH_REPLY);
# separate from bench_serve so that several sides load at once.
bench_ready() {
  local side="$1"
  if IFS= read -r BENCH_REPLY <&"${BENCH_OUT[$side]}" && [[ "$BENCH_REPLY" == ready* ]]; then return 0; fi
  bench_unpipe "$side"
  kill "${BENCH_PID[$side]}" 2>/dev/null || true
  wait "${BENCH_PID[$side]}" 2>/dev/null || true
  unset "BENCH_PID[$side]"
  return 1
}

# bench_ask SIDE REQUEST: sends a request, sets BENCH_REPLY to the answer.
bench_ask() {
  printf '%s\n' "$2" >&"${BENCH_IN[$1]}"
  IFS= read -r BENCH_REPLY <&"${BENCH_OUT[$1]}" || { echo "FAILED: $1 stopped answering (asked: $2)" >&2; exit 1; }
}

bench_unpipe() {  # SIDE: closes the script's ends of the side's pipes
  local w="${BENCH_IN[$1]}" r="${BENCH_OUT[$1]}"
  exec {w}>&- {r}<&-
  unset "BENCH_IN[$1]" "BENCH_OUT[$1]"
}

# bench_close SIDE: ends the side (end of its input) and sets BENCH_KB to
# its peak resident set.
bench_close() {
  local side="$1"
  bench_unpipe "$side"
  wait "${BENCH_PID[$side]}" || { echo "FAILED: $side exited with an error" >&2; exit 1; }
  unset "BENCH_PID[$side]"
  BENCH_KB=$(tail -n 1 "$BENCH_WORK/$side.kb")
}

# bench_median CASE SIDE [FORMAT [SCALE]]: the median VALUE of the side's
# runs times SCALE (default 1), printed with FORMAT (default "%.1f"); "-"
# when the side has none.
bench_median() {
  awk -F'\t' -v c="$1" -v s="$2" -v f="${3:-%.1f}" -v k="${4:-1}" "$BENCH_AWK_MEDIAN"'
    $1 == c && $2 == s { v[++n] = $4 }
    END { if (!n) { print "-"; exit } printf f "\n", median(v, n) * k }' "$BENCH_RECORDS"
}

# median(v, n) for awk programs: the median of v[1..n] (sorts v).
BENCH_AWK_MEDIAN='
function median(v, n,    i, j, x) {
  for (i = 2; i <= n; i++) { x = v[i]; for (j = i - 1; j > 0 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
  return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}'


# bench_ratio CASE NUM DEN: the median over repetitions of NUM's value
# divided by DEN's in the same repetition, as "12.3x" ("-" if none).
bench_ratio() {
  awk -F'\t' -v c="$1" -v a="$2" -v b="$3" "$BENCH_AWK_MEDIAN"'
    $1 == c && $2 == a { num[$3] = $4 } $1 == c && $2 == b { den[$3] = $4 }
    END { for (r in num) if (r in den) v[++n] = den[r] > 0 ? num[r] / den[r] : 1e9
          if (!n) { print "-"; exit }
          printf "%.1fx\n", median(v, n) }' "$BENCH_RECORDS"
}

# bench_same CASE SIDE...: "same" when every run of the sides recorded the
# same check; otherwise prints each side's checks to stderr, marks the run
# failed (see bench_finish; a mark in a file, so that it holds from a
# command substitution) and says "DIFFERENT".
bench_same() {
  local case="$1"
  shift
  if awk -F'\t' -v c="$case" -v sides=" $* " 'index(sides, " " $2 " ") && $1 == c { seen[$5] = 1; n++ }
      END { k = 0; for (x in seen) k++; exit !(n > 0 && k == 1) }' "$BENCH_RECORDS"; then
    echo same
    return 0
  fi
  {
    echo "MISMATCH in $case:"
    awk -F'\t' -v c="$case" -v sides=" $* " 'index(sides, " " $2 " ") && $1 == c { printf "  %s, repetition %s: %s\n", $2, $3, $5 }' \
      "$BENCH_RECORDS"
  } >&2
  : >"$BENCH_WORK/failed"
  echo DIFFERENT
}

# bench_finish: exits 1, loudly, when any comparison differed.
bench_finish() {
  if [[ -e "$BENCH_WORK/failed" ]]; then
    echo "FAILED: the sides' results differ (MISMATCH above); their times compare unlike work" >&2
    exit 1
  fi
}
