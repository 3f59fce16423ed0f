#!/usr/bin/env bash
# How soon a calculation halts after the stop, in each phase, on large
# books of two layouts:
#   rows   FORMULAS/3 rows of  A =unique(F<r>:G<r>)  D =B<r>&"x"
#          E =split(H<r>,",")  (E spills over F:G, which A read before:
#          every A goes again, and every D after it);
#   bench  FORMULAS/2 rows of  B =D<r>&"!"  C =split(A<r>,",")  (B reads
#          the second cell of C's spill, made after it).
# A first run, not stopped, times the phases (brivex -v logs each step as
# it begins); then one run a phase is stopped halfway through it by Ctrl-C
# pressed twice (the second stops at once): reading the file, reading the
# formulas, ordering them, calculating, the look for the formulas to
# calculate again, and settling them. Each run prints the phase the stop
# met (brivex's log), the processor time from the stop to the end of the
# calculation by brivex's own log line, and the same from the moment the
# second Ctrl-C was sent (the process's processor time then, read from
# /proc, to the halt's end in the log; the exit for a stop that ends the
# run). The save that follows is not counted. A stop before the first
# formula ends the run unsaved (exit 1); a later one saves the book, which
# is checked (with CHECK=1, or on books of at most 1,000,000 formulas:
# openpyxl takes minutes over a larger one): every formula holds what
# follows from the saved cells or shows the stop.
# Usage: bench/stop_halts.sh [BUILD_DIR] [FORMULAS...]
#        (defaults: build, 600000 2000000)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
build="${1:-$here/../build}"
shift $(($# > 0 ? 1 : 0))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(600000 2000000)
bench_built "$build" brivex
bench_python openpyxl
bench_init 1
w="$BENCH_WORK"
echo "load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg)"

for n in "${sizes[@]}"; do
  for layout in rows bench; do
    "$BENCH_PY" - "$w/$layout.xlsx" "$layout" "$n" <<'PY'
import sys
from openpyxl import Workbook
path, layout, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
wb = Workbook(write_only=True)
ws = wb.create_sheet("Sheet1")
if layout == "rows":
    for r in range(1, n // 3 + 1):
        ws.append([f"=unique(F{r}:G{r})", None, None, f'=B{r}&"x"', f'=split(H{r},",")', None, None,
                   f"p{r},q{r},s{r % 7}"])
else:
    for r in range(1, n // 2 + 1):
        ws.append([f"a{r},b{r},c{r}", f'=D{r}&"!"', f'=split(A{r},",")'])
wb.save(path)
PY
    echo "== $layout: $n formulas ($(du -k "$w/$layout.xlsx" | cut -f1) kB)"
    "$BENCH_PY" - "$build/brivex" "$w/$layout.xlsx" "$layout" "$w" "$n" <<'PY'
import os, re, signal, subprocess, sys, threading, time

brivex, book, layout, work = sys.argv[1:5]
out_book = os.path.join(work, "out.xlsx")
TICK = os.sysconf("SC_CLK_TCK")
# The steps brivex -v logs as each begins, and the phase each belongs to.
STEPS = [("reading the file", None), ("reading the formulas", "calculation: reading the formulas"),
         ("ordering them", "calculation: ordering the formulas"), ("calculating", "calculation: calculating"),
         ("the look", "calculation: looking for the formulas to calculate again"),
         ("settling", "calculation: settling"), ("the report", "calculation: reporting")]


def cpu_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def pending(pid):
    with open(f"/proc/{pid}/status") as f:
        return any(int(l.split()[1], 16) & (1 << (signal.SIGINT - 1))
                   for l in f if l.startswith(("ShdPnd:", "SigPnd:")))


def run(stop_step=None, delay=0.0):
    """One `brivex -v calc`; with stop_step, Ctrl-C twice `delay` seconds
    after that step began. Returns (step start times, stderr, stdout, exit,
    processor seconds at the second Ctrl-C, processor seconds in all)."""
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "data"))
    if os.path.exists(out_book):
        os.remove(out_book)
    t0 = time.monotonic()
    p = subprocess.Popen([brivex, "-v", "calc", book, "-o", out_book], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, env=env)
    began = {"reading the file": 0.0}
    lines = []
    seen = threading.Event()
    def read_err():
        for line in p.stderr:
            lines.append(line)
            for name, text in STEPS:
                if text and text in line and name not in began:
                    began[name] = time.monotonic() - t0
                    if name == stop_step:
                        seen.set()
    reader = threading.Thread(target=read_err)
    reader.start()
    cpu_at = None
    if stop_step:
        if stop_step == "reading the file":
            seen.set()
        seen.wait()
        time.sleep(delay)
        if p.poll() is None:
            p.send_signal(signal.SIGINT)
            while p.poll() is None and pending(p.pid):
                pass
            cpu_at = cpu_of(p.pid)
            p.send_signal(signal.SIGINT)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    reader.join()
    return began, "".join(lines), out, p.returncode, cpu_at, usage.ru_utime + usage.ru_stime


began, err, out, rc, _, total = run()
assert rc == 0, err[-2000:]
ends = [began.get(name) for name, _ in STEPS[1:]] + [None]
durations = {}
for (name, _), end in zip(STEPS, ends):
    if name in began:
        durations[name] = ((end if end is not None else began[name]) - began[name])
print(f"not stopped: {total:.2f} s of processor time; the steps took (wall) " +
      ", ".join(f"{k} {v:.2f} s" for k, v in durations.items() if k != "the report"))
print(f"{'stopped halfway through':<24} {'the stop came while':<34} {'halted in':>10} {'from Ctrl-C':>12}  summary")
for name, _ in STEPS[:-1]:
    if name not in durations:
        continue
    began, err, out, rc, cpu_at, total = run(name, durations[name] / 2)
    came = re.findall(r"the stop came while (.*?), at", err)
    halted = re.findall(r"calculation: halted ([0-9.]+) s of processor time after the stop \(at ([0-9.]+) s\)", err)
    read = re.findall(r"stopped while reading .* \(([0-9.]+) s of processor time after the stop\)", err)
    figure, since = "-", "-"
    if read:
        came, figure = ["reading the file"], read[-1]
        since = f"{total - cpu_at:.2f}" if cpu_at is not None else "-"
    elif halted:
        figure = f"{float(halted[-1][0]):.3f}"
        since = f"{float(halted[-1][1]) - cpu_at:.2f}" if cpu_at is not None else "-"
    summary = (out.splitlines() or [""])[0][:60] if rc == 0 else next(
        (l for l in err.splitlines() if l.startswith("brivex: stopped")), f"exit {rc}")[:60]
    print(f"{name:<24} {(came[-1] if came else 'none'):<34} {figure:>9}s {since:>11}s  {summary}")
    if rc != 0 or (os.environ.get("CHECK") != "1" and int(sys.argv[5]) > 1_000_000):
        continue
    # Every formula holds what follows from the saved cells, or the stop.
    import openpyxl
    ws = openpyxl.load_workbook(out_book, data_only=True, read_only=True)["Sheet1"]
    bad = 0
    for r, row in enumerate(ws.iter_rows(min_col=1, max_col=8, values_only=True), 1):
        row = list(row) + [None] * (8 - len(row))
        if layout == "rows":
            a, b, c, d, e, f, g, h = row
            parts = h.split(",")
            ok_e = [e, f, g] == parts or e == "#N/A" and f is None and g is None
            # A row of two empty cells has no distinct rows: nothing is shown.
            ok_a = a == "#N/A" and b is None or (a, b) == (f, g)
            ok_d = d == "#N/A" or d == (b or "") + "x"
            bad += not (ok_a and ok_d and ok_e)
        else:
            a, b, c, d = row[:4]
            ok_c = c == f"a{r}" and d == f"b{r}" or c == "#N/A" and d is None
            ok_b = b == (d or "") + "!" or b == "#N/A"
            bad += not (ok_b and ok_c)
    if bad:
        print(f"  FAILED: {bad} rows hold neither what follows from their cells nor the stop")
        open(os.path.join(work, "wrong"), "w").close()
PY
  done
done
if [ -e "$w/wrong" ]; then
  echo "FAILED: a stopped book holds a value that does not follow from its cells" >&2
  exit 1
fi
