#!/usr/bin/env bash
# brivex end to end: eval, calc, dialog (answers replayed), command, demo,
# and the one-line errors of bad input. Prints "N passed, N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
cli_setup "$1"

# eval: values, arrays as tab-separated rows, errors with exit 1.
check "eval value" "12345" "$("$brivex" eval '=regexExtract("订单12345号","\d+")')"
check "eval array" "$(printf '1.0\t2.0\n3.0\t4.0')" "$("$brivex" eval '={1,2;3,4}' 2>&1)"
out="$("$brivex" eval '=xLookup(1)' 2>&1)"; rc=$?
check "eval type error exit" "1" "$rc"
check "eval count message" "#VALUE! TypeError: xLookup() takes at least 3 positional arguments (1 given)" "$out"
out="$("$brivex" eval '=f(' 2>&1)"; rc=$?
check "eval syntax error" "1:brivex: syntax error: formula ends unexpectedly" "$rc:$out"

# A line a function prints goes to stderr: stdout carries the result only.
out="$("$brivex" eval '=split(12.5,",")' 2>err.txt)"
check "eval stdout holds the result only" "12.5" "$out"
check "eval printed line on stderr" "Error evaluating SPLIT function: expected string or bytes-like object, got 'float'" "$(cat err.txt)"
word_book split.xlsx "词语,权重" '=split(12.5,",")'
out="$("$brivex" calc split.xlsx 2>err.txt)"
check "calc stdout without the printed line" "calculated 1 formulas, 0 errors; saved split.xlsx" "$out"
check "calc printed line with its cell" "数据!D1: Error evaluating SPLIT function: expected string or bytes-like object, got 'float'" "$(cat err.txt)"
# A workbook made by openpyxl: dialog writes a formula, calc computes it.
word_book book.xlsx "词语,权重" '=regexReplace("a1b22","\d+","#")'
# One answers file for a chart dialog and a command that opens a folder picker.
mkdir -p tree/sub && printf a > tree/a.txt && printf c > tree/sub/c.txt
cat > answers.json <<JSON
{"steps":[{"pick":"range","answer":"数据!\$A\$1:\$B\$6"},{"choose":"word_column","value":"词语"},
          {"choose":"weight_column","value":"权重"},{"press":"ok"}],
 "pick_folder":["$work/tree"]}
JSON
"$brivex" dialog wordcloud book.xlsx --cell 'Out!A1' --answers answers.json >/dev/null 2>&1
check "dialog exit" "0" "$?"
"$brivex" command tree book.xlsx --answers answers.json >/dev/null 2>&1
check "command exit" "0" "$?"
check "command folder listed" "文件名 a.txt c.txt" "$("$py" -c '
import openpyxl
ws = openpyxl.load_workbook("book.xlsx")["目录详情"]
print(" ".join(r[2] for r in ws.iter_rows(values_only=True)))')"
out="$("$brivex" calc book.xlsx 2>&1)"
check "calc summary" "calculated 2 formulas, 0 errors; saved book.xlsx" "$out"
check "page written" "yes" "$([[ -s wordcloud.html ]] && echo yes || echo no)"
got="$("$py" -c '
import openpyxl
wb = openpyxl.load_workbook("book.xlsx", data_only=True)
f = openpyxl.load_workbook("book.xlsx")
print(f["Out"]["A1"].value, "|", wb["Out"]["A1"].value, "|", wb["数据"]["D1"].value)')"
check "formula and values read back" '=bc_WordCloud(数据!$A$1:$B$6, "词语", "权重", "词云图") | 输出词云图 | a#b#' "$got"

# Dialog usage: every registered key is listed; bad arguments exit 2; a
# broken answers file and an unknown key fail before anything is written.
# A module's subcommand shows its own help, not an empty option list as well.
out="$("$brivex" dialog --help 2>&1)"; rc=$?
check "dialog help" "0:open a chart or tool dialog on a workbook and write its formula|usage: brivex dialog KEY BOOK.xlsx --cell SHEET!A1 [--answers FILE]|0" \
  "$rc:$(sed -n 1p <<<"$out")|$(sed -n 2p <<<"$out")|$(grep -c 'Options:' <<<"$out")"
check "dialog keys listed" "yes" "$("$brivex" dialog --help | grep -q 'chart: wordcloud' && echo yes || echo no)"
"$brivex" dialog wordcloud book.xlsx --answers answers.json >/dev/null 2>&1
check "dialog without --cell" "2" "$?"
printf '{"steps":[{"press":"ok","value":1}]}' > bad_answers.json
out="$("$brivex" dialog wordcloud book.xlsx --cell Out!B1 --answers bad_answers.json 2>&1)"; rc=$?
check "dialog off-schema answers" "1:value 只用于 set 和 choose" "$rc:${out##*: }"
out="$("$brivex" dialog nosuch book.xlsx --cell Out!B1 2>&1)"; rc=$?
check "dialog unknown key" "2:brivex dialog: 不支持的对话框类型: nosuch (brivex dialog --help 列出全部类型)" "$rc:$(head -1 <<<"$out")"
check "dialog unknown key usage line" "usage: brivex dialog KEY BOOK.xlsx --cell SHEET!A1 [--answers FILE]" "$(sed -n '2,$p' <<<"$out")"
out="$("$brivex" dialog wordcloud book.xlsx --cell 'Nope!B1' 2>&1)"; rc=$?
check "dialog cell on a missing sheet" "2:brivex dialog: --cell: 工作表不存在: “Nope”" "$rc:$(head -1 <<<"$out")"
check "dialog without display" "1" "$("$brivex" dialog wordcloud book.xlsx --cell Out!B1 >/dev/null 2>&1; echo $?)"

# Bad input: one-line errors, non-zero exit, file untouched.
for a in "--bogus:unknown option --bogus" "--timeout:--timeout needs a value" "--timeout=x:--timeout needs a positive number of seconds"; do
  out="$("$brivex" update "${a%%:*}" 2>&1)"; rc=$?
  check "update ${a%%:*}" "2:brivex update: ${a#*:}|usage: brivex update [--api-url URL] [--project NAMESPACE/NAME] [--timeout SECONDS]" "$rc:$(sed -n 1p <<<"$out")|$(sed -n '2,$p' <<<"$out")"
done
out="$("$brivex" notices 2>&1)"; rc=$?
check "notices without run" "2:brivex notices: the action \"run\" is needed" "$rc:$(head -1 <<<"$out")"
out="$("$brivex" notices run --folder 2>&1)"; rc=$?
check "notices folder without value" "2:brivex notices: --folder needs a value" "$rc:$(head -1 <<<"$out")"
for v in -1 nan 0; do
  out="$("$brivex" calc book.xlsx --seconds "$v" 2>&1 | head -1)"
  check "calc --seconds $v refused" "brivex: --seconds: needs a number of seconds above 0, not '$v'" "$out"
done
out="$("$brivex" calc missing.xlsx 2>&1)"; rc=$?
check "missing workbook" "1:brivex: cannot open workbook missing.xlsx: no such file" "$rc:$out"
printf 'not a workbook' > bad.xlsx
"$brivex" calc bad.xlsx >/dev/null 2>&1; rc=$?
check "corrupt workbook exit" "1" "$rc"
check "corrupt workbook untouched" "not a workbook" "$(cat bad.xlsx)"
printf '{broken' > "$work/bad.json"
out="$(BRIVEX_CONFIG="$work/bad.json" "$brivex" functions 2>&1 | head -1)"
check "corrupt config" "brivex: config file" "${out:0:19}"

# Usage errors: exit 2 with the subcommand's usage line; both option forms;
# -v before or after the subcommand.
for args in "calc --bogus book.xlsx" "calc" "eval --bogus 1" "functions --x" "command tree" "nosuch"; do
  out="$("$brivex" $args 2>&1 >/dev/null)"; rc=$?
  check "usage error: $args" "2:usage: brivex" "$rc:$(tail -1 <<<"$out" | cut -c1-13)"
done
check "eval -v after the subcommand" "2.0" "$("$brivex" eval -v '=1+1' 2>/dev/null)"
check "--opt=value form" "0" "$("$brivex" calc book.xlsx --output=copy.xlsx >/dev/null 2>&1; echo $?)"

# A workbook as Excel saves it: a SUM with its saved value, an array formula
# {=ROW(...)} over C1:C3 with a value in each cell, and our own formula
# reading the SUM. calc keeps what it does not calculate.
"$py" - excel.xlsx <<'PY'
import sys, zipfile
sheet = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>
<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f>SUM(A1:A2)</f><v>3</v></c><c r="C1"><f t="array" ref="C1:C3">ROW(C1:C3)</f><v>1</v></c><c r="D1"><f>regexReplace("x"&amp;B1,"3","three")</f><v>0</v></c></row>
<row r="2"><c r="A2"><v>2</v></c><c r="C2"><v>2</v></c></row>
<row r="3"><c r="C3"><v>3</v></c></row>
</sheetData></worksheet>"""
parts = {
 "[Content_Types].xml": """<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>""",
 "_rels/.rels": """<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>""",
 "xl/workbook.xml": """<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>""",
 "xl/_rels/workbook.xml.rels": """<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>""",
 "xl/worksheets/sheet1.xml": sheet,
}
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for n, t in parts.items(): z.writestr(n, t)
PY
out="$("$brivex" calc excel.xlsx 2>&1)"; rc=$?
check "calc keeps other programs' formulas" "0:calculated 1 formulas, 0 errors, 2 kept; saved excel.xlsx|kept, not calculated here (functions of another program; their saved values stay): Sheet1!B1 Sheet1!C1" "$rc:$(tr '\n' '|' <<<"$out" | sed 's/|$//')"
check "saved values kept" "3 1 2 3 xthree" "$("$py" -c '
import openpyxl
ws = openpyxl.load_workbook("excel.xlsx", data_only=True).active
print(ws["B1"].value, ws["C1"].value, ws["C2"].value, ws["C3"].value, ws["D1"].value)')"
# Many kept formulas: the first 20 named, the others counted.
"$py" - many_kept.xlsx <<'PY'
import sys, openpyxl
wb = openpyxl.Workbook()
for r in range(1, 24):
    wb.active.cell(r, 1, f"=SUM(B{r})")
wb.save(sys.argv[1])
PY
out="$("$brivex" calc many_kept.xlsx 2>&1)"
check "23 kept: 20 named" "Sheet!A20 ... and 3 more" "$(grep -o 'Sheet!A20 .*' <<<"$out")"

# --strict: a formula ending in an error makes the exit code 3.
word_book strict.xlsx "词语,权重" '=xLookup(1)'
check "calc --strict" "0 3" "$("$brivex" calc strict.xlsx >/dev/null 2>&1; echo -n "$? "; "$brivex" calc strict.xlsx --strict >/dev/null 2>&1; echo $?)"

# Commands: a failure or a cancel exits 1 on stderr and leaves the file
# alone; with nobody to answer (no display, terminal or answers file) it says so.
"$brivex" command create_index_sheet book.xlsx </dev/null >/dev/null 2>&1
check "first index sheet" "0" "$?"
sum_before="$(md5sum book.xlsx)"
out="$("$brivex" command create_index_sheet book.xlsx </dev/null 2>&1 >/dev/null)"; rc=$?
check "second index sheet fails" "1:brivex: command create_index_sheet failed" "$rc:$(head -1 <<<"$out" | cut -c1-41)"
check "failed command leaves the file" "$sum_before" "$(md5sum book.xlsx)"
printf '{"pick_folder":[null]}' > cancel.json
"$brivex" command tree book.xlsx --answers cancel.json >/dev/null 2>&1; rc=$?
check "cancelled command" "1:$sum_before" "$rc:$(md5sum book.xlsx)"
out="$("$brivex" command tree book.xlsx </dev/null 2>&1 >/dev/null)"; rc=$?
check "nobody to answer" "1:brivex: nobody could answer" "$rc:$(tail -1 <<<"$out" | cut -c1-27)"

# update: a failed check goes to stderr with exit 1; --opt=value accepted.
out="$("$brivex" update --api-url=http://127.0.0.1:9 --timeout=2 2>/dev/null)"; rc=$?
err="$("$brivex" update --api-url=http://127.0.0.1:9 --timeout=2 2>&1 >/dev/null)"
check "update failure on stderr" "1::brivex update:" "$rc:$out:${err:0:14}"

# Out of memory (address space capped): the formula's cell gets an error, the
# rest of the workbook is calculated and saved. The cap lies well below the
# ~650 MB the formula's 20M-cell range needs at its peak (the cells read
# once, 320 MB, and the joined text), and well above what reading,
# calculating and saving the rest takes.
"$py" -c '
import openpyxl
wb = openpyxl.Workbook(); ws = wb.active; ws.title = "D"
ws["A1"] = 1; ws["CV200000"] = 1
o = wb.create_sheet("O"); o["B1"] = "=join(\",\",TRUE,D!A1:CV200000)"; o["C1"] = "=1+1"
wb.save("mem.xlsx")'
out="$(prlimit --as=$((400 * 1024 * 1024)) "$brivex" calc mem.xlsx 2>&1)"; rc=$?
check "out of memory is a cell error" "0:  O!B1: #VALUE! MemoryError: not enough memory for this formula" "$rc:$(sed -n 2p <<<"$out")"

# Hostile workbooks under a 3 GB address-space cap: a whole-grid array area,
# a 100,000-term sum, 30,000 "&"s and 100,000 minus signs, nesting past 64
# levels, and a package entry declaring 4 GB: a cell error or a one-line
# error, never a signal.
"$py" - hostile.xlsx bomb.xlsx <<'PY'
import sys, zipfile, struct
def book(path, sheet_data, extra=None):
    parts = {
     "[Content_Types].xml": '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>',
     "_rels/.rels": '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>',
     "xl/workbook.xml": '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>',
     "xl/_rels/workbook.xml.rels": '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
     "xl/worksheets/sheet1.xml": '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>' + sheet_data + '</sheetData></worksheet>',
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for n, t in parts.items(): z.writestr(n, t)
cells = '<row r="1"><c r="A1"><f t="array" ref="A1:XFD1048576">{1,2}</f></c></row><row r="2">'
cells += '<c r="A2"><f>1' + '+1' * 100000 + '</f></c>'
cells += '<c r="B2"><f>"a"' + '&amp;"b"' * 30000 + '</f></c>'
cells += '<c r="C2"><f>' + '-' * 100000 + '1</f></c>'
cells += '<c r="D2"><f>join(","' + ',(' * 100 + '1' + ')' * 100 + ')</f></c></row>'
book(sys.argv[1], cells)
book(sys.argv[2], '<row r="1"><c r="A1"><v>1</v></c></row>')
# The sheet's local header and central directory entry declare 4 GB unpacked.
data = bytearray(open(sys.argv[2], "rb").read())
name = b"xl/worksheets/sheet1.xml"
i = data.find(b"PK\x03\x04" + data[4:4])  # first local header
for sig, off in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
    j = 0
    while True:
        j = data.find(sig, j)
        if j < 0: break
        n = struct.unpack_from("<H", data, j + (26 if sig == b"PK\x03\x04" else 28))[0]
        start = j + (30 if sig == b"PK\x03\x04" else 46)
        if data[start:start + n] == name: struct.pack_into("<I", data, j + off, 0xFFFFFFF0)
        j += 4
open(sys.argv[2], "wb").write(bytes(data))
PY
out="$(prlimit --as=$((3 * 1024 * 1024 * 1024)) "$brivex" calc hostile.xlsx 2>&1)"; rc=$?
# The chains are longer than the spreadsheet's 8,192 characters: each is its
# cell's error, named on stderr, and the run goes on.
check "hostile cells calculate" "0:calculated 5 formulas, 5 errors;" "$rc:$(head -1 <<<"$out" | cut -c1-32)"
check "hostile cells: the chains' errors" "#VALUE! #VALUE!" "$("$py" -c '
import openpyxl
ws = openpyxl.load_workbook("hostile.xlsx", data_only=True).active
print(ws["A2"].value, ws["C2"].value)' 2>&1)"
check "hostile cells: the length named" "  S!A2: #VALUE! the formula has 200001 characters, more than the limit of 8192" \
  "$(grep 'S!A2:' <<<"$out")"
out="$(prlimit --as=$((3 * 1024 * 1024 * 1024)) "$brivex" calc bomb.xlsx 2>&1)"; rc=$?
check "declared 4 GB entry" "1:1" "$rc:$(wc -l <<<"$out")"

# demo: every page and the workbook, no formula errors.
"$brivex" demo demo >demo.log 2>&1
check "demo exit" "0" "$?"
check "demo errors" "1" "$(grep -c '(0 errors)' demo.log)"
check "demo pages" "yes" "$([[ -s demo/chart.html && -s demo/professional_kline_chart.html && -s demo/收入表桑基图.html && -s demo/demo.xlsx ]] && echo yes || echo no)"
# The figures, shown from a temporary folder, are copied into the demo's.
check "demo figures listed" "yes" "$(grep -q '^  figure-1.html$' demo.log && [[ -s demo/figure-1.html ]] && echo yes || echo no)"
# A figure that is also saved into the folder is not copied a second time.
check "demo income Sankey once" "0" "$(cd demo && for f in figure-*.html; do cmp -s "$f" 收入表桑基图.html && echo "$f"; done | wc -l)"
# A second demo into the same folder lists the pages it wrote again, and
# writes the same values; so does a calculation of the saved workbook (the
# encrypted record aside, which is new every time).
values() {
  "$py" - "$1" <<'PY'
import sys, openpyxl
for ws in openpyxl.load_workbook(sys.argv[1], data_only=True).worksheets:
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None and "rsa_encrypted_key" not in str(c.value):
                print(ws.title, c.coordinate, repr(c.value))
PY
}
values demo/demo.xlsx > demo1.values
"$brivex" demo demo >demo2.log 2>&1
check "demo again lists its pages" "$(grep -c '\.html$' demo.log)" "$(grep -c '\.html$' demo2.log)"
check "demo again writes the same values" "" "$(values demo/demo.xlsx | diff demo1.values - | head -5)"
(cd demo && "$brivex" calc demo.xlsx --trust >../demo-calc.log 2>&1)
check "demo calculated again: the same values" "0 errors|" \
  "$(grep -o '0 errors' demo-calc.log)|$(values demo/demo.xlsx | diff demo1.values - | head -5)"

# Output that cannot be written (a full disk, a reader that is gone) is a
# failure, whatever the subcommand writes to standard output: a message on
# stderr and exit 1 (an eval whose result is an error keeps its 1, a calc
# --strict of a formula ending in an error its 3). The work itself is done:
# the calculated workbook is saved.
word_book full.xlsx "词语,权重" '=regexReplace("a1","\d","#")'
closed_pipe() {  # COMMAND...: runs it with standard output a pipe whose reader is gone
  "$py" -c 'import os, subprocess, sys
r, w = os.pipe()
os.close(r)
sys.exit(subprocess.call(sys.argv[1:], stdout=w))' "$@"
}
while IFS='|' read -r what rc_wanted outlets args; do
  [[ -z "$what" ]] && continue
  eval "set -- $args"
  for outlet in $outlets; do
    case "$outlet" in
      full) label="full disk"; "$brivex" "$@" >/dev/full 2>full-err.txt; rc=$? ;;
      pipe) label="closed pipe"; closed_pipe "$brivex" "$@" 2>full-err.txt; rc=$? ;;
    esac
    check "$label: $what" "$rc_wanted:brivex: cannot write to standard output" \
      "$rc:$(tail -1 full-err.txt | sed -E 's/: (No space left on device|Broken pipe)$//')"
  done
done <<'CASES'
eval|1|full pipe|eval '="hello"'
eval of an error|1|full|eval '=1/0'
calc|1|full|calc full.xlsx
calc --strict of an error|3|full pipe|calc --strict strict.xlsx
calc --strict without errors|1|full|calc --strict full.xlsx
functions|1|full|functions
demo|1|full|demo full-demo
help|1|full|--help
a module's help|1|full|dialog --help
CASES
check "full disk: the workbook saved all the same" "a#" \
  "$("$py" -c 'import openpyxl; print(openpyxl.load_workbook("full.xlsx", data_only=True)["数据"]["D1"].value)')"
# Written whole, the same run exits 0 with nothing on stderr.
out="$("$brivex" eval '="hello"' 2>full-err.txt)"; rc=$?
check "output written: exit and stderr" "0:hello:" "$rc:$out:$(cat full-err.txt)"

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
