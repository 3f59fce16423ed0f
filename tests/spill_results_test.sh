#!/usr/bin/env bash
# What a calculation writes where, on the user's path (`brivex calc` on real
# workbooks): the dates of seasonal_decom and prophet show as dates only in
# the cells their result fills (never in a blocked area, over a user's
# format or where the result no longer reaches), and calculating an
# unchanged book again gives the same book; a fixed array area fills every
# cell with a single value, leaves a formula inside it alone and keeps its
# area in the file; an area refused as past the limits keeps its cells; a
# formula reading one evaluated again in the second pass gets its new value
# down a chain across sheets, and so does a reader of a fixed area's cell
# beside its anchor. Prints "N passed, N failed".
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/test_lib.sh"
cli_setup "$1"

# shows BOOK SHEET RANGE: each cell's value, with its number format when it
# shows as a date or when the format is not General; cells by "," rows by "|".
shows() {
  "$py" - "$@" <<'PY'
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True)[sys.argv[2]]
def text(c):
    v = "" if c.value is None else str(c.value)
    return v + (f"({c.number_format})" if c.is_date or c.number_format != "General" else "")
print("|".join(",".join(text(c) for c in row) for row in ws[sys.argv[3]]))
PY
}
# parts BOOK: a digest of every part of the package but the document properties.
parts() {
  "$py" - "$1" <<'PY'
import hashlib, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(" ".join(f"{n}:{hashlib.md5(z.read(n)).hexdigest()[:8]}" for n in sorted(z.namelist()) if not n.startswith("docProps/")))
PY
}
# anchor BOOK SHEET CELL: "ref=AREA" of the cell's saved array formula, "-" when none.
anchor() {
  "$py" - "$@" <<'PY'
import re, sys, zipfile
sys.path.insert(0, sys.argv[4])
import edit_sheet_part
z = zipfile.ZipFile(sys.argv[1])
xml = z.read(edit_sheet_part.sheet_part(z, sys.argv[2])).decode()
cell = re.search(r'<c r="%s"[^>]*>.*?</c>' % sys.argv[3], xml).group(0)
area = re.search(r'<f t="array" ref="([^"]+)"', cell)
print("ref=%s" % (area.group(1) if area else "-"))
PY
}

# ---- The dates of seasonal_decom and prophet are the result's --------------
# S!A1 decomposes 24 months (A1:E25 when placed); the user typed 7 under
# "0.00" in A5, in its way, and gave the empty A7 the format "0.00".
# S!H1 forecasts 30 hours and D!G1 more (its midnights show their time
# too), blocked by a text in H3.
"$py" - <<'PY'
import datetime, openpyxl
wb = openpyxl.Workbook(); d = wb.active; d.title = "D"
d.append(["ds", "y", "", "hour", "v"])
for i in range(24):
    d.cell(i + 2, 1, datetime.datetime(2020 + i // 12, i % 12 + 1, 1))
    d.cell(i + 2, 2, 10 + (i % 4) * 3 + i * 0.1)
for i in range(30):
    d.cell(i + 2, 4, datetime.datetime(2024, 1, 1) + datetime.timedelta(hours=i))
    d.cell(i + 2, 5, 5 + (i % 6))
d["G1"] = 6
s = wb.create_sheet("S")
s["A1"] = '=seasonal_decom(D!A1:B25,"ds","y",4)'
s["A5"] = 7; s["A5"].number_format = "0.00"
s["A7"].number_format = "0.00"
s["H1"] = '=prophet(D!D1:E31,"hour","v",D!G1)'
s["H3"] = "mine"
wb.save("dates.xlsx")
PY
calc dates.xlsx
check "blocked: #SPILL!, the user's 7 stays under 0.00" "#SPILL!||||7(0.00)||(0.00)|" "$(shows dates.xlsx S A1:A8)"
check "blocked: no date format in the column" "#SPILL!||mine||" "$(shows dates.xlsx S H1:H5)"
first="$(parts dates.xlsx)"
calc dates.xlsx
check "blocked, calculated again: the same book" "$first" "$(parts dates.xlsx)"
edit dates.xlsx S A5= H3=
calc dates.xlsx
check "placed: 0 errors" "calculated 2 formulas, 0 errors; saved dates.xlsx" "$(head -1 dates.xlsx.out)"
check "placed: the dates show as days, the user's 0.00 stays" \
  "ds|2020-01-01 00:00:00(yyyy/mm/dd;@)|2020-02-01 00:00:00(yyyy/mm/dd;@)|2020-03-01 00:00:00(yyyy/mm/dd;@)|2020-04-01 00:00:00(yyyy/mm/dd;@)|2020-05-01 00:00:00(yyyy/mm/dd;@)|43983(0.00)" \
  "$(shows dates.xlsx S A1:A7)"
check "placed: an hourly forecast's midnights show their time" \
  "ds|2024-01-01 00:00:00(yyyy-mm-dd hh:mm:ss;@)|2024-01-01 01:00:00(yyyy-mm-dd hh:mm:ss;@)|2024-01-02 00:00:00(yyyy-mm-dd hh:mm:ss;@)" \
  "$(shows dates.xlsx S H1:H3)|$(shows dates.xlsx S H26:H26)"
placed="$(parts dates.xlsx)"
calc dates.xlsx
check "placed, calculated again: the same book" "$placed" "$(parts dates.xlsx)"
# The forecast shrinks to the 30 hours: its old cells show what is typed there as it is.
edit dates.xlsx D G1=0
calc dates.xlsx
check "shrunk: 0 errors" "calculated 2 formulas, 0 errors; saved dates.xlsx" "$(head -1 dates.xlsx.out)"
check "shrunk: the old hours hold nothing" "2024-01-02 05:00:00(yyyy-mm-dd hh:mm:ss;@)|||" "$(shows dates.xlsx S H31:H34)"
edit dates.xlsx S H33=1
calc dates.xlsx
check "a number typed where a date was shows as a number" "1" "$(shows dates.xlsx S H33:H33)"

# ---- Fixed array areas -------------------------------------------------------
# B1:B3 holds a one-value result; D1:D4 reads D3, a formula of its own inside it.
"$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook(); r = wb.active; r.title = "R"
def array(ref, area, formula):
    try:
        from openpyxl.worksheet.formula import ArrayFormula  # openpyxl 3.1
        r[ref] = ArrayFormula(area, formula)
    except ImportError:  # openpyxl 3.0 (Debian 12)
        r[ref] = formula
        r.formula_attributes[ref] = {"t": "array", "ref": area}
array("B1", "B1:B3", '=regexExtract("abc","b")')
array("D1", "D1:D4", '=split(D3,",")')
r["D3"] = '=regexExtract("x,y","x,y")'
wb.save("fixed.xlsx")
PY
calc fixed.xlsx
check "fixed: report" "calculated 3 formulas, 0 errors, 1 cut to an array area; saved fixed.xlsx" "$(head -1 fixed.xlsx.out)"
check "a single value fills the whole fixed area" "b|b|b" "$(shows fixed.xlsx R B1:B3)"
check "a single value keeps the fixed area in the file" "ref=B1:B3" "$(anchor fixed.xlsx R B1 "$here")"
check "a formula inside a fixed area is left alone" "x|#N/A|x,y|#N/A" "$(shows fixed.xlsx R D1:D4)"
check "its formula stays" "=regexExtract(\"x,y\",\"x,y\")" "$("$py" -c 'import openpyxl; print(openpyxl.load_workbook("fixed.xlsx")["R"]["D3"].value)')"

# ---- An area refused as past the limits keeps its cells ----------------------
# A hostile file: an array formula over the whole sheet, values stored in it.
"$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook(); r = wb.active; r.title = "R"
try:
    from openpyxl.worksheet.formula import ArrayFormula
    r["A1"] = ArrayFormula("A1:XFD1048576", '=split("a,b",",")')
except ImportError:
    r["A1"] = '=split("a,b",",")'
    r.formula_attributes["A1"] = {"t": "array", "ref": "A1:XFD1048576"}
r["B1"] = "kept"; r["A3"] = 3; r["C7"] = "also"
wb.save("whole.xlsx")
PY
calc whole.xlsx
check "whole sheet: refused as an error" "calculated 1 formulas, 1 errors; saved whole.xlsx" "$(head -1 whole.xlsx.out)"
check "whole sheet: the error names the limit" \
  "  R!A1: #VALUE! the array formula's area A1:XFD1048576 holds 17179869184 cells, far more than its result of 1x2" \
  "$(sed -n 2p whole.xlsx.out)"
check "whole sheet: the stored cells stay" "kept|3|also" \
  "$(shows whole.xlsx R B1:B1)|$(shows whole.xlsx R A3:A3)|$(shows whole.xlsx R C7:C7)"

# ---- The second pass reaches down a chain across sheets ----------------------
# A!A1 reads Z's spill without its anchor, so it is evaluated before it and
# again after it; B!A1 reads A!A1, C!A1 reads B!A1.
"$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook(); a = wb.active; a.title = "A"
a["A1"] = '=join("+",TRUE,Z!B1:C1)'
wb.create_sheet("B")["A1"] = '=A!A1&"!"'
wb.create_sheet("C")["A1"] = '=B!A1&"?"'
wb.create_sheet("Z")["A1"] = '=split("1,2,3",",")'
wb.save("chain.xlsx")
PY
calc chain.xlsx
check "chain: report" "calculated 4 formulas, 0 errors; saved chain.xlsx" "$(head -1 chain.xlsx.out)"
check "chain: each link has the new value" "2+3|2+3!|2+3!?" \
  "$(shows chain.xlsx A A1:A1)|$(shows chain.xlsx B A1:A1)|$(shows chain.xlsx C A1:A1)"

# ---- A fixed area's other cells are its formula's too -------------------------
# First!A1 reads C1 of Data's fixed area B1:D1 (not its anchor), so it is
# evaluated before the area is filled and must be evaluated again after.
"$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook(); first = wb.active; first.title = "First"
data = wb.create_sheet("Data")
data["A1"] = "1,2,3"
data["B1"] = '=split(A1,",")'
data.formula_attributes["B1"] = {"t": "array", "ref": "B1:D1"}
first["A1"] = '=Data!C1&"x"'
wb.save("fixedread.xlsx")
PY
calc fixedread.xlsx
check "fixed area read beside its anchor: report" "calculated 2 formulas, 0 errors; saved fixedread.xlsx" \
  "$(head -1 fixedread.xlsx.out)"
check "fixed area read beside its anchor: the reader has its value" "2x|1,2,3" \
  "$(shows fixedread.xlsx First A1:A1)|$(shows fixedread.xlsx Data B1:D1)"

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
