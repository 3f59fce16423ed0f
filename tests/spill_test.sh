#!/usr/bin/env bash
# Spills on the user's path: `brivex calc` twice on a real workbook, the data
# edited between the runs by rewriting only a sheet's XML part (the file's
# dynamic-array metadata kept, as the spreadsheet program keeps it). A
# result that grows or shrinks follows its data, a table gains rows, a
# blocked growth shows #SPILL! and keeps the blocking cell, an array formula
# the user entered over an area keeps that area (as does a spill saved
# without the mark by the previous version), the spreadsheet program's own
# dynamic arrays read the same way, the ID dialog's record follows its
# number; openpyxl reads the values and LibreOffice opens every file.
# Prints "N passed, N failed".
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/test_lib.sh"
cli_setup "$1"

edit() { "$py" "$here/edit_sheet_part.py" "$@"; }
calc() { "$brivex" calc "$1" --trust > "$1.out" 2>&1; }
# cells BOOK SHEET RANGE: the saved values, cells joined by "," and rows by "|".
cells() {
  "$py" - "$@" <<'PY'
import sys, openpyxl
book, sheet, rng = sys.argv[1:4]
ws = openpyxl.load_workbook(book, data_only=True)[sheet]
print("|".join(",".join("" if c.value is None else str(c.value) for c in row) for row in ws[rng]))
PY
}
# anchor BOOK SHEET CELL: the cell's saved form, "cm=N ref=AREA" (cm "-" when absent).
anchor() {
  "$py" - "$@" <<'PY'
import re, sys, zipfile
book, sheet, ref = sys.argv[1:4]
z = zipfile.ZipFile(book)
wb = z.read("xl/workbook.xml").decode()
rid = re.search(r'<sheet [^>]*name="%s"[^>]*r:id="([^"]+)"' % re.escape(sheet), wb).group(1)
rels = z.read("xl/_rels/workbook.xml.rels").decode()
target = re.search(r'Id="%s"[^>]*Target="([^"]+)"|Target="([^"]+)"[^>]*Id="%s"' % (rid, rid), rels)
part = "xl/" + (target.group(1) or target.group(2)).lstrip("/").replace("xl/", "", 1)
cell = re.search(r'<c r="%s"[^>]*>.*?</c>' % ref, z.read(part).decode()).group(0)
cm = re.search(r' cm="(\d+)"', cell)
area = re.search(r'<f t="array" ref="([^"]+)"', cell)
print("cm=%s ref=%s" % (cm.group(1) if cm else "-", area.group(1) if area else "-"))
PY
}
# book FILE D-VALUES R-FORMULAS: sheet "D" with column A from the first list
# (",": empty cells allowed), sheet "R" with CELL=FORMULA pairs; an ARRAY:AREA=
# prefix makes a fixed-area array formula as openpyxl writes it.
book() {
  "$py" - "$@" <<'PY'
import sys, openpyxl
path, column = sys.argv[1], sys.argv[2]
wb = openpyxl.Workbook(); d = wb.active; d.title = "D"
for i, v in enumerate(column.split(",")):
    if v: d.cell(i + 1, 1, v)
r = wb.create_sheet("R")
for pair in sys.argv[3:]:
    cell, formula = pair.split("=", 1)
    if cell.startswith("ARRAY:"):
        area = cell[6:]
        first = area.split(":")[0]
        try:
            from openpyxl.worksheet.formula import ArrayFormula  # openpyxl 3.1
            r[first] = ArrayFormula(area, "=" + formula)
        except ImportError:  # openpyxl 3.0 (Debian 12)
            r[first] = "=" + formula
            r.formula_attributes[first] = {"t": "array", "ref": area}
    else:
        r[cell] = "=" + formula
wb.save(path)
PY
}

# ---- A result that grows ---------------------------------------------------
book grow.xlsx a,b,a,c 'C1=unique(D!A1:A10)'
calc grow.xlsx
check "grow first" "a|b|c|" "$(cells grow.xlsx R C1:C4)"
check "grow first saved as a spill" "cm=1 ref=C1:C4" "$(anchor grow.xlsx R C1)"
edit grow.xlsx D A5=d A6=e A7=f A8=g
calc grow.xlsx
check "grow second" "a|b|c|d|e|f|g||" "$(cells grow.xlsx R C1:C9)"
check "grow second area" "cm=1 ref=C1:C8" "$(anchor grow.xlsx R C1)"
check "grow report" "calculated 1 formulas, 0 errors; saved grow.xlsx" "$(head -1 grow.xlsx.out)"

# ---- A result that shrinks -------------------------------------------------
book shrink.xlsx a,b,c,d 'C1=unique(D!A1:A10)'
calc shrink.xlsx
check "shrink first" "a|b|c|d|" "$(cells shrink.xlsx R C1:C5)"
edit shrink.xlsx D A3=a A4=a
calc shrink.xlsx
check "shrink second: emptied, no #N/A" "a|b||||" "$(cells shrink.xlsx R C1:C6)"
check "shrink second area" "cm=1 ref=C1:C3" "$(anchor shrink.xlsx R C1)"

# ---- A table gains groups --------------------------------------------------
"$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook(); d = wb.active; d.title = "D"
for row in [("region", "amount"), ("东", 1), ("西", 2), ("东", 3)]: d.append(row)
wb.create_sheet("R")["A1"] = '=group_by(D!A:B,"region","amount:sum")'
wb.save("table.xlsx")
PY
calc table.xlsx
check "table first" "region,amount_sum|东,4|西,2|," "$(cells table.xlsx R A1:B4)"
edit table.xlsx D A5=南 B5=5 A6=北 B6=7
calc table.xlsx
check "table second" "region,amount_sum|东,4|北,7|南,5|西,2|," "$(cells table.xlsx R A1:B6)"
check "table second area" "cm=1 ref=A1:B5" "$(anchor table.xlsx R A1)"

# ---- A growth blocked by the user's cell -----------------------------------
book blocked.xlsx a,b,a,c 'C1=unique(D!A1:A10)'
calc blocked.xlsx
edit blocked.xlsx R C6=mine
edit blocked.xlsx D A5=d A6=e A7=f A8=g
calc blocked.xlsx
check "blocked cells" "#SPILL!|||||mine|" "$(cells blocked.xlsx R C1:C7)"
check "blocked report" "  R!C1: #SPILL! the result needs \$C\$1:\$C\$8 but C6 is not empty" "$(sed -n 2p blocked.xlsx.out)"
check "blocked saved as a spill" "cm=1 ref=C1" "$(anchor blocked.xlsx R C1)"
edit blocked.xlsx R C6=
calc blocked.xlsx
check "unblocked" "a|b|c|d|e|f|g|" "$(cells blocked.xlsx R C1:C8)"

# ---- The user's array formula keeps its area --------------------------------
book fixed.xlsx a,b,a,c 'ARRAY:E1:E5=unique(D!A1:A4)' 'ARRAY:G1:G2=unique(D!A1:A4)'
calc fixed.xlsx
check "fixed first" "a,a|b,b|c,|#N/A,|#N/A," "$(cells fixed.xlsx R E1:G5 | sed 's/,,/,/g')"
edit fixed.xlsx D A3=d
calc fixed.xlsx
check "fixed second" "a,a|b,b|d,|c,|#N/A," "$(cells fixed.xlsx R E1:G5 | sed 's/,,/,/g')"
check "fixed areas kept" "cm=- ref=E1:E5 cm=- ref=G1:G2" "$(anchor fixed.xlsx R E1) $(anchor fixed.xlsx R G1)"

# ---- A spill saved by the previous version (no mark) stays a fixed area ----
book old.xlsx a,b,a,c 'C1=unique(D!A1:A10)'
calc old.xlsx
edit old.xlsx R --strip-cm C1
edit old.xlsx D A5=d
calc old.xlsx
check "previous version's spill keeps its area" "a|b|c|d|" "$(cells old.xlsx R C1:C5)"
check "previous version's area" "cm=- ref=C1:C4" "$(anchor old.xlsx R C1)"
check "previous version's data" "a|b|a|c|d" "$(cells old.xlsx D A1:A5)"

# ---- The spreadsheet program's dynamic arrays ---------------------------------
cp "$here/../host/xlsx/testdata/dynamic_array_book.xlsx" excel.xlsx
edit excel.xlsx S B3=d
calc excel.xlsx
check "spreadsheet's spill grows" "a|b|d|c|" "$(cells excel.xlsx S A1:A5)"
check "spreadsheet's spill area" "cm=1 ref=A1:A4" "$(anchor excel.xlsx S A1)"
check "spreadsheet's own function kept" "a|a|b|c" "$(cells excel.xlsx S F1:F4)"
check "fixed array beside it" "a|b" "$(cells excel.xlsx S D1:D2)"

# ---- The ID dialog's record follows its number ----------------------------
"$py" -c '
import openpyxl
wb = openpyxl.Workbook(); ws = wb.active; ws.title = "Out"
ws["A1"] = "11010519491231001X"
wb.save("id.xlsx")'
printf '%s' '[{"pick":"idcard","answer":"$A$1"},{"press":"ok"}]' > id.json
"$brivex" dialog idcard id.xlsx --cell Out!B2 --answers id.json > id.out 2>&1
check "id dialog writes a spill" "0 cm=1 ref=B2" "$? $(anchor id.xlsx Out B2)"
calc id.xlsx
check "id record" "code,0|msg,success|idcard,11010519491231001X" "$(cells id.xlsx Out B2:C4)"
edit id.xlsx Out A1=123X
calc id.xlsx
check "id failure record, the rest emptied" "code,1|msg,身份证长度不正确|,|,|," "$(cells id.xlsx Out B2:C6)"
edit id.xlsx Out A1=11010519491231001X
calc id.xlsx
check "id record again" "gender,男" "$(cells id.xlsx Out B10:C10)"

# ---- Other programs read the saved files -----------------------------------
mkdir -p lo home csv
cp grow.xlsx table.xlsx blocked.xlsx fixed.xlsx excel.xlsx id.xlsx lo/
soffice=/usr/bin/soffice
if [[ -x $soffice ]]; then
  out="$("$soffice" --headless --norestore "-env:UserInstallation=file://$work/home" --convert-to \
    'csv:Text - txt - csv (StarCalc):44,34,76' --outdir csv lo/*.xlsx 2>&1)"
  check "LibreOffice opens every file" "6 0" "$(ls csv | wc -l) $(grep -ci 'error' <<<"$out")"
  check "LibreOffice reads the data" "a" "$(head -1 csv/grow.csv)"
fi

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
