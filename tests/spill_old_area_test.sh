#!/usr/bin/env bash
# A spill's old area, on the user's path: `brivex calc` twice on a workbook,
# a formula typed between the runs into a cell the first result spilled
# into. The second result is smaller and leaves that cell free: the cells it
# spilled into before are emptied, the user's formula keeps its value.
# Prints "N passed, N failed".
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/test_lib.sh"
cli_setup "$1"

cells() {  # BOOK SHEET RANGE: the saved values, rows joined by "|"
  "$py" - "$@" <<'PY'
import sys, openpyxl
book, sheet, rng = sys.argv[1:4]
ws = openpyxl.load_workbook(book, data_only=True)[sheet]
print("|".join(",".join("" if c.value is None else str(c.value) for c in row) for row in ws[rng]))
PY
}

# R!A1 takes the first R!C9 rows of D!A1:A5; R!C9 reads D!B1. R!A1 reads a
# cell after the area, so a formula in the area that reads nothing is
# calculated before it.
"$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook()
d = wb.active
d.title = "D"
for i, v in enumerate("abcde"):
    d.cell(i + 1, 1, v)
d["B1"] = 5
r = wb.create_sheet("R")
r["A1"] = "=sortN(D!A1:A5,R!C9)"
r["C9"] = "=D!B1"
wb.save("area.xlsx")
PY
calc area.xlsx
check "first: five rows spilled" "a|b|c|d|e" "$(cells area.xlsx R A1:A5)"

# The user's edits, made in the sheets' XML parts alone (what the
# spreadsheet program keeps: the anchor's area and its dynamic-array mark):
# D!B1 becomes 1, and R!A4, a cell of the old area, gets the formula =2*3.
"$py" "$here/edit_sheet_part.py" area.xlsx D B1=1
"$py" - <<'PY'
import re, zipfile
with zipfile.ZipFile("area.xlsx") as z:
    parts = {n: z.read(n) for n in z.namelist()}
    names = z.namelist()
name = next(n for n in names if n.startswith("xl/worksheets/") and b"sortN" in parts[n])
xml = parts[name].decode()
xml, n = re.subn(r'<c r="A4"[^>]*?(/>|>.*?</c>)', '<c r="A4"><f>2*3</f></c>', xml)
assert n == 1, "no A4 in the sheet"
parts[name] = xml.encode()
with zipfile.ZipFile("area.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
    for n in names:
        z.writestr(n, parts[n])
PY
calc area.xlsx
check "second: calculated" "calculated 3 formulas, 0 errors; saved area.xlsx" "$(head -1 area.xlsx.out)"
check "second: the old area emptied, the user's formula kept" "a|||6|" "$(cells area.xlsx R A1:A5)"
check "second: the user's formula saved" "=2*3" \
  "$("$py" -c 'import openpyxl; print(openpyxl.load_workbook("area.xlsx")["R"]["A4"].value)')"
# A third calculation, nothing edited: the same.
calc area.xlsx
check "third: the same" "a|||6|" "$(cells area.xlsx R A1:A5)"

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
