#!/usr/bin/env bash
# A calculation costs what its formulas cost, and the stop reaches a long one:
#  - a book of one =split and one =sort spilling per row takes, at four times
#    the rows, far less than the sixteen times a walk over every pair of
#    formula and spill would (processor time, a wide margin);
#  - one Ctrl-C sent once the calculation shows its progress ends it: the
#    summary says it was stopped, the cells not calculated show the stop,
#    and the book is saved whole (openpyxl and LibreOffice open it);
#  - `--seconds` far shorter than the calculation, and Ctrl-C before the
#    first formula, end it before any formula is calculated: nothing is
#    saved, exit 1.
# Prints "N passed, N failed".
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/test_lib.sh"
cli_setup "$1"

# rows.xlsx and rows4.xlsx: N and 4N rows of a text, a number, its split
# (C:E) and the row sorted by its first cell (F:G). long.xlsx: a data sheet
# of 20,000 rows and a formula per row taking the row of the least number
# of them all, a calculation of many seconds.
"$py" - <<'PY'
import openpyxl
def rows_book(path, n):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Sheet1")
    for r in range(1, n + 1):
        ws.append([f"r{r},k{r % 13},z", r * 0.5, f'=split(A{r},",")', None, None, f"=sort(A{r}:B{r},1)"])
    wb.save(path)
rows_book("rows.xlsx", 6000)
rows_book("rows4.xlsx", 24000)
wb = openpyxl.Workbook(write_only=True)
d = wb.create_sheet("D")
for r in range(1, 20001):
    d.append([(r * 7919) % 20011, f"t{r}"])
out = wb.create_sheet("Out")
for r in range(1, 20001):
    out.append([f"=sortN(D!$A$1:$B$20000,1,0,1)"])
wb.save("long.xlsx")
PY

small=999 large=999
for _ in 1 2; do
  small=$(awk -v a="$small" -v b="$(calc_seconds rows.xlsx)" 'BEGIN { print (b < a ? b : a) }')
  large=$(awk -v a="$large" -v b="$(calc_seconds rows4.xlsx)" 'BEGIN { print (b < a ? b : a) }')
done
check "calculated" "calculated 12000 formulas, 0 errors; saved out-rows.xlsx
calculated 48000 formulas, 0 errors; saved out-rows4.xlsx" \
  "$(grep -h '^calculated' calc-rows.xlsx.txt calc-rows4.xlsx.txt)"
echo "N rows ${small}s, 4N rows ${large}s"
check "four times the rows take less than ten times the processor time (${large}s against ${small}s)" yes \
  "$(awk -v a="$large" -v b="$small" 'BEGIN { print (a < 10 * b ? "yes" : "no") }')"
check "the spills of the last row" "r24000 k2 z r24000,k2,z 12000" "$("$py" - <<'PY'
import openpyxl
ws = openpyxl.load_workbook("out-rows4.xlsx", read_only=True, data_only=True)["Sheet1"]
row = list(ws.iter_rows(min_row=24000, max_row=24000, values_only=True))[0]
print(*row[2:5], row[5], int(row[6]))
PY
)"

# What a stopped book must be: the summary line says stopped, every formula
# shows its top row or the stop, some the stop, and openpyxl opens the file.
stopped_book() {  # OUTPUT FILE
  local summary
  summary="$(grep -m1 '^calculated' "$1")"
  check "$2: the summary says the run was stopped" yes \
    "$([[ "$summary" =~ ^calculated\ [0-9]+\ formulas,\ [1-9][0-9]*\ errors,\ stopped:\ [1-9][0-9]*\ not\ calculated\;\ saved\ $2$ ]] &&
      echo yes || echo "no: $summary")"
  check "$2: the cells not calculated are named" yes \
    "$(grep -q '^not calculated (the stop came first; each shows #N/A stopped before it finished): Out!A' "$1" && echo yes || echo no)"
  check "$2: saved whole, each cell its result or the stop" "yes" "$("$py" - "$2" <<'PY'
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)["Out"]
cells = [r[:2] for r in ws.iter_rows(max_row=20000, max_col=2, values_only=True)]
data = openpyxl.load_workbook("long.xlsx", read_only=True)["D"]
top = min((tuple(r) for r in data.iter_rows(max_col=2, values_only=True)), key=lambda r: r[0])
stopped = sum(1 for a, b in cells if a == "#N/A" and b is None)
done = sum(1 for c in cells if c == top)
print("yes" if len(cells) == 20000 and stopped > 0 and stopped + done == 20000 else f"no: {stopped} {done} {cells[:3]}")
PY
)"
}

"$brivex" calc long.xlsx -o stopped-seconds.xlsx --seconds 0.000001 >seconds.txt 2>&1
check "--seconds before the first formula: nothing saved, exit 1" "1|yes|no" \
  "$?|$(grep -qE '^brivex: stopped (while reading long.xlsx|before any formula of long.xlsx was calculated) ' seconds.txt &&
        echo yes || echo no)|$([[ -e stopped-seconds.xlsx ]] && echo yes || echo no)"

# One Ctrl-C once a progress line shows the calculation running.
"$py" - "$brivex" >sigint.txt 2>sigint-err.txt <<'PY'
import signal, subprocess, sys
p = subprocess.Popen([sys.argv[1], "calc", "long.xlsx", "-o", "stopped-sigint.xlsx"], stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE, text=True)
for line in p.stderr:
    sys.stderr.write(line)
    if line.startswith("calculating: "):
        p.send_signal(signal.SIGINT)
        break
rest_err = p.stderr.read()
out = p.stdout.read()
print(out, end="")
sys.stderr.write(rest_err)
sys.exit(p.wait())
PY
check "Ctrl-C: exit status" 0 "$?"
check "the calculation showed its progress" yes "$(grep -q '^calculating: [0-9]* of 20000$' sigint-err.txt && echo yes || echo no)"
stopped_book sigint.txt stopped-sigint.xlsx
mkdir -p csv
libreoffice "$work/lo" --convert-to csv --outdir csv stopped-sigint.xlsx >/dev/null
check "LibreOffice opens the stopped book" yes "$([[ -s csv/stopped-sigint.csv ]] && echo yes || echo no)"

# A stop before any formula is calculated (Ctrl-C twice while the
# calculation holds with its formulas read, no grace after it) ends as a
# stop while the file is read does: the calculated book is left as it was,
# nothing saved, exit 1.
cp out-rows.xlsx calculated.xlsx
before="$(sha256sum calculated.xlsx)"
PYTHONPATH="$here" "$py" - "$brivex" >unstarted.txt 2>&1 <<'PY'
import os, subprocess, sys, tempfile
import ctrl_c
fifo = os.path.join(tempfile.mkdtemp(), "begun")
os.mkfifo(fifo)
p = subprocess.Popen([sys.argv[1], "calc", "calculated.xlsx"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                     text=True, env=dict(os.environ, BRIVEX_TEST_CALC_BEGUN_FIFO=fifo, BRIVEX_TEST_STOP_GRACE="0"))
with open(fifo, "w"):  # returns once the calculation holds
    ctrl_c.press(p, 2)
print(p.communicate()[0], end="")
print("exit", p.returncode)
PY
check "a stop before the first formula: nothing saved, exit 1" "yes|exit 1" \
  "$(grep -qE '^brivex: stopped before any formula of calculated.xlsx was calculated \(the stop came while ordering formulas; [0-9.]+ s of processor time after it\): nothing was saved$' unstarted.txt && echo yes || echo "no: $(head -c 300 unstarted.txt)")|$(tail -1 unstarted.txt)"
check "a stop before the first formula: the book keeps every value" "$before" "$(sha256sum calculated.xlsx)"

# One Ctrl-C while the book is read (held once the file is open, then let
# go) ends the run at once: no stream runs there to be given its second.
PYTHONPATH="$here" "$py" - "$brivex" >reading.txt 2>&1 <<'PY'
import os, subprocess, sys, tempfile
import ctrl_c
fifo = os.path.join(tempfile.mkdtemp(), "opened")
os.mkfifo(fifo)
p = subprocess.Popen([sys.argv[1], "calc", "rows4.xlsx", "-o", "stopped-reading.xlsx"], stdout=subprocess.PIPE,
                     stderr=subprocess.STDOUT, text=True, env=dict(os.environ, BRIVEX_TEST_OPENED_FIFO=fifo))
with open(fifo, "w"):  # returns once the file is open
    ctrl_c.press(p)
print(p.communicate()[0], end="")
print("exit", p.returncode)
PY
check "one Ctrl-C while the book is read: nothing calculated or saved, exit 1" "yes|exit 1|no" \
  "$(grep -qE '^brivex: stopped while reading rows4.xlsx \([0-9.]+ s of processor time after the stop\): nothing was calculated or saved$' reading.txt && echo yes || echo "no: $(head -c 300 reading.txt)")|$(tail -1 reading.txt)|$([[ -e stopped-reading.xlsx ]] && echo yes || echo no)"

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
