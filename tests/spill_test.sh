#!/usr/bin/env bash
# Spills on the user's path: `brivex calc` twice on a real workbook, the data
# edited between the runs by rewriting only a sheet's XML part (the file's
# dynamic-array metadata kept, as the spreadsheet program keeps it). A
# result that grows or shrinks follows its data, a table gains rows, a
# blocked growth shows #SPILL! and keeps the blocking cell, an array formula
# the user entered over an area keeps that area (as does a spill saved
# without the mark by the previous version), the spreadsheet program's own
# dynamic arrays read the same way, the ID dialog's record follows its
# number. A recalculation equals a fresh one: spills crossing each other's
# old areas, formats given for dates that follow the value, a formula
# written over a spill or a fixed area by the dialogs and the ribbon, a
# spill of a million cells, a merged area in the way, the workbook's cell
# limit, a metadata part too large, a cut fixed area named in the report;
# openpyxl reads the values and LibreOffice opens every file.
#
#     spill_test.sh BRIVEX [PART...]
#
# The parts (growth, areas, ids, over, big, bounds: all when none is
# named) are ctests of their own. Prints "N passed, N failed".
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/test_lib.sh"
cli_setup "$1"
select_parts "${@:2}"
# for_libreoffice FILE...: files LibreOffice is to open once the part is done.
for_libreoffice() { mkdir -p lo && cp "$@" lo/; }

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

if part growth; then
  # ---- A result that grows -------------------------------------------------
  book grow.xlsx a,b,a,c 'C1=unique(D!A1:A10)'
  calc grow.xlsx
  check "grow first" "a|b|c|" "$(cells grow.xlsx R C1:C4)"
  check "grow first saved as a spill" "cm=1 ref=C1:C4" "$(anchor grow.xlsx R C1)"
  edit grow.xlsx D A5=d A6=e A7=f A8=g
  calc grow.xlsx
  check "grow second" "a|b|c|d|e|f|g||" "$(cells grow.xlsx R C1:C9)"
  check "grow second area" "cm=1 ref=C1:C8" "$(anchor grow.xlsx R C1)"
  check "grow report" "calculated 1 formulas, 0 errors; saved grow.xlsx" "$(head -1 grow.xlsx.out)"

  # ---- A result that shrinks -----------------------------------------------
  book shrink.xlsx a,b,c,d 'C1=unique(D!A1:A10)'
  calc shrink.xlsx
  check "shrink first" "a|b|c|d|" "$(cells shrink.xlsx R C1:C5)"
  edit shrink.xlsx D A3=a A4=a
  calc shrink.xlsx
  check "shrink second: emptied, no #N/A" "a|b||||" "$(cells shrink.xlsx R C1:C6)"
  check "shrink second area" "cm=1 ref=C1:C3" "$(anchor shrink.xlsx R C1)"

  # ---- A table gains groups ------------------------------------------------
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

  # ---- A growth blocked by the user's cell ---------------------------------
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

  for_libreoffice grow.xlsx table.xlsx blocked.xlsx
fi

if part areas; then
  # ---- The user's array formula keeps its area ------------------------------
  book fixed.xlsx a,b,a,c 'ARRAY:E1:E5=unique(D!A1:A4)' 'ARRAY:G1:G2=unique(D!A1:A4)'
  calc fixed.xlsx
  check "fixed first" "a,a|b,b|c,|#N/A,|#N/A," "$(cells fixed.xlsx R E1:G5 | sed 's/,,/,/g')"
  edit fixed.xlsx D A3=d
  calc fixed.xlsx
  check "fixed second" "a,a|b,b|d,|c,|#N/A," "$(cells fixed.xlsx R E1:G5 | sed 's/,,/,/g')"
  check "fixed areas kept" "cm=- ref=E1:E5 cm=- ref=G1:G2" "$(anchor fixed.xlsx R E1) $(anchor fixed.xlsx R G1)"

  # ---- A spill saved by the previous version (no mark) stays a fixed area --
  book old.xlsx a,b,a,c 'C1=unique(D!A1:A10)'
  calc old.xlsx
  edit old.xlsx R --strip-cm C1
  edit old.xlsx D A5=d
  calc old.xlsx
  check "previous version's spill keeps its area" "a|b|c|d|" "$(cells old.xlsx R C1:C5)"
  check "previous version's area" "cm=- ref=C1:C4" "$(anchor old.xlsx R C1)"
  check "previous version's data" "a|b|a|c|d" "$(cells old.xlsx D A1:A5)"

  # ---- The spreadsheet program's dynamic arrays -------------------------------
  cp "$here/../host/xlsx/testdata/dynamic_array_book.xlsx" excel.xlsx
  edit excel.xlsx S B3=d
  calc excel.xlsx
  check "spreadsheet's spill grows" "a|b|d|c|" "$(cells excel.xlsx S A1:A5)"
  check "spreadsheet's spill area" "cm=1 ref=A1:A4" "$(anchor excel.xlsx S A1)"
  check "spreadsheet's own function kept" "a|a|b|c" "$(cells excel.xlsx S F1:F4)"
  check "fixed array beside it" "a|b" "$(cells excel.xlsx S D1:D2)"
  for_libreoffice fixed.xlsx excel.xlsx
fi

if part ids; then
  # ---- The ID dialog's record follows its number --------------------------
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

  # ---- A recalculation equals a fresh calculation ----------------------------
  # sheet BOOK SHEET: every cell holding something, "REF=value" joined by " ".
  sheet() {
    "$py" - "$@" <<'PY'
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True)[sys.argv[2]]
print(" ".join(f"{c.coordinate}={c.value}" for row in ws.iter_rows() for c in row if c.value is not None))
PY
  }
  # Spills that cross each other's old areas: B1's column grows through A3's
  # old row while A3's row shrinks to one cell.
  "$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook(); d = wb.active; d.title = "D"
for i, v in enumerate(["a", "b"]): d.cell(i + 1, 1, v)
d["B1"] = "x,y,z"
s = wb.create_sheet("S"); s["B1"] = "=unique(D!A:A)"; s["A3"] = '=split(D!B1,",")'
wb.save("cross.xlsx")
PY
  cp cross.xlsx cross_fresh.xlsx
  calc cross.xlsx
  check "crossing first" "a|b|y|" "$(cells cross.xlsx S B1:B4)"
  check "crossing first row" "x,y,z" "$(cells cross.xlsx S A3:C3)"
  edit cross.xlsx D A1=a A2=b A3=c A4=d A5=e A6=f A7=g A8=h B1=x
  edit cross_fresh.xlsx D A1=a A2=b A3=c A4=d A5=e A6=f A7=g A8=h B1=x
  calc cross.xlsx
  calc cross_fresh.xlsx
  check "crossing second: B3 is B1's" "a|b|c|d|e|f|g|h" "$(cells cross.xlsx S B1:B8)"
  check "crossing second: A3 alone" "x,c," "$(cells cross.xlsx S A3:C3)"
  check "crossing report" "calculated 2 formulas, 0 errors; saved cross.xlsx" "$(head -1 cross.xlsx.out)"
  check "crossing equals a fresh calculation" "$(sheet cross_fresh.xlsx S)" "$(sheet cross.xlsx S)"
  check "crossing areas" "cm=1 ref=B1:B8 cm=1 ref=A3" "$(anchor cross.xlsx S B1) $(anchor cross.xlsx S A3)"

  # A format given for a date follows the value: numbers that land where a
  # date was show as numbers (45351 is not 2024-02-29, 1e15 no error).
  "$py" - <<'PY'
import datetime, openpyxl
wb = openpyxl.Workbook(); d = wb.active; d.title = "D"
for i, v in enumerate([datetime.datetime(2024, 2, 29), 5, 7]): d.cell(i + 1, 1, v)
d["B1"] = datetime.datetime(2024, 3, 1); d["B1"].number_format = "yyyy/mm/dd"
s = wb.create_sheet("S"); s["A1"] = "=sort(D!A1:A3,1)"; s["C1"] = "=sort(D!B1:B2,1)"
s["C2"].number_format = "yyyy/mm/dd"  # the user's own date format
wb.save("dates.xlsx")
PY
  shows() {  # BOOK SHEET RANGE: each cell's value and whether it shows as a date
    "$py" - "$@" <<'PY'
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True)[sys.argv[2]]
print("|".join(",".join(f"{c.value}{'(date)' if c.is_date else ''}" for c in row) for row in ws[sys.argv[3]]))
PY
  }
  calc dates.xlsx
  check "dates first" "5|7|2024-02-29 00:00:00(date)" "$(shows dates.xlsx S A1:A3)"
  edit dates.xlsx D A1=1e15 A2=45351 A3=3 B1=45352 B2=45351
  calc dates.xlsx
  check "numbers where the date was" "3|45351|1000000000000000.0" "$(shows dates.xlsx S A1:A3)"
  check "a given format follows, the user's stays" "45351|2024-03-01 00:00:00(date)" "$(shows dates.xlsx S C1:C2)"
  check "dates report" "calculated 2 formulas, 0 errors; saved dates.xlsx" "$(head -1 dates.xlsx.out)"
  for_libreoffice id.xlsx cross.xlsx dates.xlsx
fi

if part over; then
  # ---- A formula written over a spill --------------------------------------
  # The ID dialog into B2, calculated, then again with another number, through
  # the dialog and the ribbon; the card dialog over the ID's record.
  "$py" -c '
import openpyxl
wb = openpyxl.Workbook(); ws = wb.active; ws.title = "Out"
ws["A1"] = "11010519491231001X"; ws["A2"] = "123X"; ws["A12"] = "备注"
wb.save("again.xlsx")'
  answer() { printf '[{"pick":"%s","answer":"%s"},{"press":"ok"}]' "$1" "$2" > answer.json; }
  answer idcard '$A$1'
  "$brivex" dialog idcard again.xlsx --cell Out!B2 --answers answer.json > again.out 2>&1
  calc again.xlsx
  check "first record" "gender,男" "$(cells again.xlsx Out B10:C10)"
  answer idcard '$A$2'
  "$brivex" dialog idcard again.xlsx --cell Out!B2 --answers answer.json > again.out 2>&1
  calc again.xlsx
  check "the dialog over a spill: the second record alone" "code,1|msg,身份证长度不正确|,|,|,|,|,|,|," "$(cells again.xlsx Out B2:C10)"
  check "the dialog over a spill: no error" "calculated 1 formulas, 0 errors; saved again.xlsx" "$(head -1 again.xlsx.out)"
  answer idcard '$A$1'
  "$brivex" ribbon again.xlsx --cell Out!B2 --press show_idcard_dialog --answers answer.json > again.out 2>&1
  check "the ribbon's ID dialog" "0" "$?"
  calc again.xlsx
  check "the ribbon over a spill" "code,0|msg,success" "$(cells again.xlsx Out B2:C3)"
  check "the ribbon over a spill: the whole record" "gender,男" "$(cells again.xlsx Out B10:C10)"
  printf '%s' '[{"press":"ok"}]' > card.json
  "$brivex" ribbon again.xlsx --cell Out!B2 --press show_bankcard_dialog --answers card.json > again.out 2>&1
  check "the ribbon's card dialog" "0" "$?"
  calc again.xlsx
  check "the card over the ID's record" "True,卡号有效|,|,|," "$(cells again.xlsx Out B2:C5)"
  check "the card's saved area" "cm=1 ref=B2:C2" "$(anchor again.xlsx Out B2)"
  check "the user's note stays" "备注" "$(cells again.xlsx Out A12:A12)"

  # An earlier version's record: a fixed area (xlsxwriter's write_array_formula
  # B2:C10), written again through the dialog: it spills, and follows its
  # number from then on.
  cp "$here/../host/xlsx/testdata/id_fixed_area_book.xlsx" upgrade.xlsx
  calc upgrade.xlsx
  check "the fixed area calculates" "cm=- ref=B2:C10" "$(anchor upgrade.xlsx Out B2)"
  answer idcard '$A$1'
  "$brivex" dialog idcard upgrade.xlsx --cell Out!B2 --answers answer.json > upgrade.out 2>&1
  check "the dialog over a fixed area" "0" "$?"
  calc upgrade.xlsx
  check "written again: a spill" "cm=1 ref=B2:C10" "$(anchor upgrade.xlsx Out B2)"
  check "written again: the record" "code,0|msg,success" "$(cells upgrade.xlsx Out B2:C3)"
  edit upgrade.xlsx Out A1=123X
  calc upgrade.xlsx
  check "written again: it follows its number" "code,1|msg,身份证长度不正确|,|," "$(cells upgrade.xlsx Out B2:C5)"
  check "written again: no error" "calculated 1 formulas, 0 errors; saved upgrade.xlsx" "$(head -1 upgrade.xlsx.out)"
  check "written again: the note stays" "备注" "$(cells upgrade.xlsx Out A12:A12)"
  for_libreoffice again.xlsx upgrade.xlsx
fi

if part big; then
  # ---- Spills of any size ----------------------------------------------------
  # unique over 510,000 distinct rows spills D1:E510000 (1,020,000 cells); the
  # next calculation, nothing changed, spills the same.
  "$py" - <<'PY'
import zipfile
rows = 510000
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
with zipfile.ZipFile("big.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
               '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
               '<Default Extension="xml" ContentType="application/xml"/>'
               '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
               '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
    z.writestr("_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
    z.writestr("xl/workbook.xml", f'<workbook {ns} xmlns:r="{rel}"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
    body = [f'<worksheet {ns}><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1" t="inlineStr"><is><t>x</t></is></c>'
            f'<c r="D1"><f>unique(A1:B{rows})</f></c></row>']
    body += [f'<row r="{r}"><c r="A{r}"><v>{r}</v></c><c r="B{r}" t="inlineStr"><is><t>x</t></is></c></row>' for r in range(2, rows + 1)]
    z.writestr("xl/worksheets/sheet1.xml", "".join(body) + "</sheetData></worksheet>")
PY
  calc big.xlsx
  check "a spill of a million cells" "calculated 1 formulas, 0 errors; saved big.xlsx" "$(head -1 big.xlsx.out)"
  check "a spill of a million cells: its area" "cm=1 ref=D1:E510000" "$(anchor big.xlsx S D1)"
  calc big.xlsx
  check "a spill of a million cells, calculated again" "calculated 1 formulas, 0 errors; saved big.xlsx" "$(head -1 big.xlsx.out)"
  # openpyxl streams a sheet of this size (read-only mode): the same values,
  # in a third of the processor time of loading it whole.
  check "a spill of a million cells, its last cell" "510000,x" "$("$py" - big.xlsx <<'PY'
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True, read_only=True)["S"]
print("|".join(",".join("" if c.value is None else str(c.value) for c in row) for row in ws["D510000:E510000"]))
PY
)"
fi

if part bounds; then
  # ---- A merged area in the way ----------------------------------------------
  book merged.xlsx a,b,c,d,e,f,g,h 'C1=unique(D!A1:A8)'
  "$py" -c '
import openpyxl
wb = openpyxl.load_workbook("merged.xlsx"); wb["R"].merge_cells("C3:D4"); wb.save("merged.xlsx")'
  calc merged.xlsx
  check "merged: #SPILL!" "  R!C1: #SPILL! the result needs \$C\$1:\$C\$8 but C3:D4 is merged" "$(sed -n 2p merged.xlsx.out)"
  check "merged: nothing hidden under the merge" "#SPILL!||||" "$(cells merged.xlsx R C1:C5)"

  # ---- Past the workbook's cell limit -----------------------------------------
  "$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook(); d = wb.active; d.title = "D"
d.append(["g", "h", "v"])
for r in range(40): d.append([f"g{r}", f"h{r % 6}", r])
wb.create_sheet("R")["A1"] = '=pivot_by(D!A1:C41,"g","h","v","sum")'
wb.save("limit.xlsx")
PY
  # (The pivot's 287 cells are under the limit of 300 alone; with the book's
  # 123 and its own cell they pass it: the function refuses before making it.)
  BRIVEX_XLSX_MAX_CELLS=300 "$brivex" calc limit.xlsx > limit.out 2>&1
  check "past the limit: the cell's error" "1 errors" "$(head -1 limit.out | grep -o '1 errors')"
  check "past the limit: named" "1" "$(grep -c "R!A1: #SPILL! the result of 41 rows x 7 columns (287 cells) would take the workbook's 124 cells past its limit of 300 (setting xlsx.max_cells)" limit.out)"
  BRIVEX_XLSX_MAX_CELLS=300 "$brivex" calc limit.xlsx > limit.out 2>&1
  check "past the limit: the saved file loads again" "0" "$?"

  # ---- The metadata part is bounded -------------------------------------------
  book bomb.xlsx a,b,a,c 'C1=unique(D!A1:A10)'
  calc bomb.xlsx  # a spill: the file has a metadata part
  "$py" - <<'PY'
import zipfile
src = zipfile.ZipFile("bomb.xlsx")
items = [(i, src.read(i.filename)) for i in src.infolist()]
src.close()
with zipfile.ZipFile("bomb.xlsx", "w", zipfile.ZIP_DEFLATED) as z:
    for info, data in items:
        if info.filename == "xl/metadata.xml":
            data = data.replace(b"<cellMetadata", b"<cellMetadata><bk/>" + b"<bk/>" * 4_000_000 + b"</cellMetadata><x", 1)
        z.writestr(info, data)
PY
  before="$(md5sum < bomb.xlsx)"
  "$brivex" calc bomb.xlsx > bomb.out 2>&1
  check "a metadata part of 20 MB is refused" "1:brivex: bomb.xlsx: part xl/metadata.xml is larger than the 8 MB such a part may hold" "$?:$(cat bomb.out)"
  check "the refused file is left alone" "$before" "$(md5sum < bomb.xlsx)"

  # ---- A fixed area that cuts a result is named -------------------------------
  book cut.xlsx a,b,a,c 'C1=unique(D!A1:A10)'
  calc cut.xlsx
  "$py" -c 'import openpyxl; openpyxl.load_workbook("cut.xlsx").save("cut.xlsx")'  # drops the mark
  edit cut.xlsx D A5=d A6=e A7=f
  calc cut.xlsx
  check "the cut named: summary" "calculated 1 formulas, 0 errors, 1 cut to an array area; saved cut.xlsx" "$(head -1 cut.xlsx.out)"
  check "the cut named: the anchor and the sizes" "  R!C1: the 7x1 result is cut to its array area \$C\$1:\$C\$4 (4x1)" "$(sed -n 2p cut.xlsx.out)"
  check "the cut: what fits" "a|b|c|d" "$(cells cut.xlsx R C1:C4)"
  for_libreoffice merged.xlsx limit.xlsx cut.xlsx
fi

# ---- Other programs read the saved files -----------------------------------
if [[ -x /usr/bin/soffice && -d lo ]]; then
  mkdir -p csv
  out="$(libreoffice "$work/home" --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir csv lo/*.xlsx)"
  check "LibreOffice opens every file" "$(ls lo | wc -l) 0" "$(ls csv | wc -l) $(grep -ci 'error' <<<"$out")"
  if part growth; then check "LibreOffice reads the data" "a" "$(head -1 csv/grow.csv)"; fi
fi

parts_checked
echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
