#!/usr/bin/env bash
# Distinct rows and groups through `brivex calc` on workbooks a stranger could
# send: numbers chosen to fall into one run of hash slots under a fixed mix
# take about as long as any other numbers, and a stop (--seconds, Ctrl-C)
# reaches a function running over a large range: its cell shows #N/A
# "stopped before it finished", the other formulas are calculated and the
# workbook is saved.
# Prints "N passed, N failed".
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/test_lib.sh"
cli_setup "$1"

# Two workbooks of 120,000 distinct numbers under the header "k" (and "v", 1
# on every row): hostile.xlsx holds numbers whose fixed hash (splitmix64's
# finaliser, times the golden ratio, folded) has the same low 32 bits, so
# that an unkeyed table of them is one run of probes, quadratic in the rows;
# plain.xlsx holds random numbers. Out!A1 takes their distinct values, Out!D1
# their groups, and Out!G1 the distinct values of five rows.
"$py" - <<'PY'
import random, struct, openpyxl

M = (1 << 64) - 1
G, M1, M2 = 0x9e3779b97f4a7c15, 0xbf58476d1ce4e5b9, 0x94d049bb133111eb
inv = lambda a: pow(a, -1, 1 << 64)

def unmix(x):  # the inverse of splitmix64's finaliser
    x ^= (x >> 31) ^ (x >> 62)
    x = (x * inv(M2)) & M
    x ^= (x >> 27) ^ (x >> 54)
    x = (x * inv(M1)) & M
    x ^= (x >> 30) ^ (x >> 60)
    return x

def crafted(n):
    out, j = [], 0
    while len(out) < n:
        j += 1
        h = (j << 32) | 0x5BD1E995  # the hash wanted: low half fixed
        x = (h & ~0xFFFFFFFF) | ((h ^ (h >> 32)) & 0xFFFFFFFF)  # before the fold h = x ^ (x >> 32)
        bits = unmix((x * inv(G)) & M)
        e = (bits >> 52) & 0x7FF
        if e in (0, 0x7FF):
            continue  # subnormal, infinite or NaN: not a cell's number
        out.append(struct.unpack("<d", struct.pack("<Q", bits))[0])
    return out

n = 120000
rng = random.Random(7)
for name, ks in (("hostile.xlsx", crafted(n)), ("plain.xlsx", [rng.uniform(-1e6, 1e6) for _ in range(n)])):
    wb = openpyxl.Workbook(write_only=True)
    d = wb.create_sheet("D")
    d.append(["k", "v"])
    for k in ks:
        d.append([k, 1])
    out = wb.create_sheet("Out")
    out.append([f"=unique(D!A2:A{n + 1})", None, None, f'=group_by(D!A1:B{n + 1},"k","v:sum")', None, None,
                "=unique(D!A2:A6)"])
    wb.save(name)
PY

# Best of two runs each, the two books in turn.
hostile=999 plain=999
for _ in 1 2; do
  hostile=$(awk -v a="$hostile" -v b="$(calc_seconds hostile.xlsx)" 'BEGIN { print (b < a ? b : a) }')
  plain=$(awk -v a="$plain" -v b="$(calc_seconds plain.xlsx)" 'BEGIN { print (b < a ? b : a) }')
done
for book in hostile plain; do
  check "$book: calculated" "calculated 3 formulas, 0 errors; saved out-$book.xlsx" "$(head -1 "calc-$book.xlsx.txt")"
done
# Unkeyed, the hostile book's two long functions probe about 10^10 slots
# each against 2.4 10^5 (the book took 7 s against 1.6 s on a busy machine);
# keyed, the two books are alike. The bound is loose.
echo "hostile ${hostile}s, plain ${plain}s"
check "hostile numbers take about the work of random ones (${hostile}s against ${plain}s)" yes \
  "$(awk -v h="$hostile" -v p="$plain" 'BEGIN { print (h <= 2 * p + 1 ? "yes" : "no") }')"
"$py" - <<'PY' > results.txt
import openpyxl
for book in ("out-hostile.xlsx", "out-plain.xlsx"):
    src = openpyxl.load_workbook(book.replace("out-", ""), read_only=True)
    ks = [r[0] for r in src["D"].iter_rows(min_row=2, max_col=1, values_only=True)]
    ws = openpyxl.load_workbook(book, read_only=True, data_only=True)["Out"]
    rows = list(ws.iter_rows(max_col=5, values_only=True))
    distinct = [r[0] for r in rows if r[0] is not None]
    groups = [r[3] for r in rows[1:] if r[3] is not None]  # under the header row
    sums = {r[4] for r in rows[1:] if r[3] is not None}
    print(book, distinct == ks, sorted(groups) == sorted(ks), sums == {1})
PY
check "distinct values and groups in first-appearance order" \
  "out-hostile.xlsx True True True
out-plain.xlsx True True True" "$(cat results.txt)"

# The stop. --seconds far shorter than reading the book stops the reading:
# nothing is calculated or saved. Ctrl-C pressed again and again (a second
# one stops at once) from the moment the calculation has begun (-v says so)
# until the program ends stops the long functions; the others are
# calculated and the book saved.
stopped_out() {  # the lines of a stopped calculation of plain.xlsx into $1
  printf '%s\n' "calculated 3 formulas, 2 errors; saved $1" \
    "  Out!A1: #N/A stopped before it finished" "  Out!D1: #N/A stopped before it finished"
}
out="$("$brivex" calc plain.xlsx -o stopped-seconds.xlsx --seconds 0.000001 2>&1)"; rc=$?
check "--seconds stops the reading: nothing calculated or saved" "1|yes|no" \
  "$rc|$(grep -qE '^brivex: stopped while reading plain.xlsx \([0-9.]+ s of processor time after the stop\): nothing was calculated or saved$' <<<"$out" && echo yes || echo no)|$([[ -e stopped-seconds.xlsx ]] && echo yes || echo no)"
# interrupted BOOK OUT: `brivex -v calc BOOK -o OUT` with Ctrl-C pressed
# twice (the stop at once) while it holds with its formulas read, before
# any is calculated; what it printed on stdout.
interrupted() {
  PYTHONPATH="$here" "$py" - "$brivex" "$1" "$2" <<'PY'
import os, subprocess, sys, tempfile
import ctrl_c
fifo = os.path.join(tempfile.mkdtemp(), "begun")
os.mkfifo(fifo)
p = subprocess.Popen([sys.argv[1], "-v", "calc", sys.argv[2], "-o", sys.argv[3]], stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL, text=True, env=dict(os.environ, BRIVEX_TEST_CALC_BEGUN_FIFO=fifo))
with open(fifo, "w"):  # returns once the calculation holds
    ctrl_c.press(p, 2)
print(p.communicate()[0], end="")
PY
}
check "Ctrl-C stops the long functions, the others calculated" "$(stopped_out stopped-sigint.xlsx)" \
  "$(interrupted plain.xlsx stopped-sigint.xlsx)"
"$py" - <<'PY' > saved.txt
import openpyxl
for book in ("stopped-sigint.xlsx",):
    ws = openpyxl.load_workbook(book, read_only=True, data_only=True)["Out"]
    rows = list(ws.iter_rows(max_row=6, max_col=7, values_only=True))
    src = openpyxl.load_workbook("plain.xlsx", read_only=True)["D"]
    ks = [r[0] for r in src.iter_rows(min_row=2, max_row=6, max_col=1, values_only=True)]
    print(book, rows[0][0], [r[6] for r in rows[:5]] == ks)
PY
check "the stopped workbook is saved with the other results" "stopped-sigint.xlsx #N/A True" "$(cat saved.txt)"

# sort and sortN see the stop too, by number and by text keys, the whole
# order or the top rows, in each mode: over 100,000 rows, with a stop asked
# as they start (Ctrl-C once the calculation has begun), each shows #N/A
# "stopped before it finished"; a sort of five rows is calculated, and the
# workbook is saved.
"$py" - <<'PY'
import random, openpyxl
rng = random.Random(11)
n = 100000
wb = openpyxl.Workbook(write_only=True)
d = wb.create_sheet("D")
for i in range(n):
    d.append([rng.uniform(-1e6, 1e6), f"t{rng.randrange(50000)}"])
out = wb.create_sheet("Out")
out.append([f"=sort(D!A1:B{n},1)", None, None, f"=sort(D!A1:B{n},2,FALSE,1)", None, None,
            f"=sortN(D!A1:B{n},3,0,1)", None, None, f"=sortN(D!A1:B{n},3,1,2,TRUE,1)", None, None,
            f"=sortN(D!A1:B{n},3,3,2)", None, None, f"=sortN(D!A1:B{n},3,2)", None, None, "=sort(D!A1:B5,1)"])
wb.save("sorts.xlsx")
PY
out="$(interrupted sorts.xlsx stopped-sorts.xlsx)"
check "Ctrl-C stops sort and sortN" "calculated 7 formulas, 6 errors; saved stopped-sorts.xlsx
  Out!A1: #N/A stopped before it finished
  Out!D1: #N/A stopped before it finished
  Out!G1: #N/A stopped before it finished
  Out!J1: #N/A stopped before it finished
  Out!M1: #N/A stopped before it finished
  Out!P1: #N/A stopped before it finished" "$out"
check "the short sort calculated and saved" "yes" "$("$py" - <<'PY'
import openpyxl
src = openpyxl.load_workbook("sorts.xlsx", read_only=True)["D"]
rows = sorted((r for r in src.iter_rows(max_row=5, max_col=2, values_only=True)), key=lambda r: r[0])
ws = openpyxl.load_workbook("stopped-sorts.xlsx", read_only=True, data_only=True)["Out"]
got = [tuple(r[18:20]) for r in ws.iter_rows(max_row=5, max_col=20, values_only=True)]
print("yes" if got == rows else f"no: {got}")
PY
)"

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
