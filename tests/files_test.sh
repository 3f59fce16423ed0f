#!/usr/bin/env bash
# brivex end to end on workbooks at the edges of the file format and on input
# files that are not what they seem: rich text and line ends kept through a
# save, packages with odd entries, bounded settings and answers files, and
# the workbook commands' all-or-nothing and second-run reports.
# Prints "N passed, N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
parts="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/xlsx_parts.py"
cli_setup "$1"
mk() { "$py" "$parts" "$@"; }

# Rich text: the runs of shared and inline strings survive a calculation and
# save; a formula's result of the same text is plain.
mk rich.xlsx rich
out="$("$brivex" calc rich.xlsx 2>&1)"
check "rich calc" "calculated 1 formulas, 0 errors; saved rich.xlsx" "$out"
while IFS='|' read -r what expected; do
  check "rich: $what" "$expected" "$("$py" - rich.xlsx "$what" <<'PY'
import sys, zipfile, xml.etree.ElementTree as ET
ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
z = zipfile.ZipFile(sys.argv[1])
sst = [si for si in ET.fromstring(z.read("xl/sharedStrings.xml")).findall("m:si", ns)]
sheet = ET.fromstring(z.read("xl/worksheets/sheet1.xml"))
cells = {c.get("r"): c for c in sheet.iter("{%s}c" % ns["m"])}
def item(ref):
    return sst[int(cells[ref].find("m:v", ns).text)]
def text(si):
    return "".join(t.text or "" for t in si.iter("{%s}t" % ns["m"]))
what = sys.argv[2]
if what == "A1 bold runs":
    print(len(item("A1").findall("m:r/m:rPr/m:b", ns)), len(item("A1").findall("m:r", ns)))
elif what == "A1 run font":
    r = item("A1").find("m:r/m:rPr", ns)
    print(r.find("m:color", ns).get("rgb"), r.find("m:rFont", ns).get("val"))
elif what == "A1 text":
    print(text(item("A1")))
elif what == "A2 shares A1":
    print(cells["A2"].find("m:v", ns).text == cells["A1"].find("m:v", ns).text)
elif what == "B1 plain":
    print(len(item("B1").findall("m:r", ns)), text(item("B1")))
elif what == "C1 inline runs":
    si = item("C1")
    print(len(si.findall("m:r/m:rPr/m:i", ns)), text(si))
elif what == "D1 formula result plain":
    print(cells["D1"].get("t"), cells["D1"].find("m:v", ns).text == text(item("A1")))
PY
)"
done <<'CASES'
A1 bold runs|6 12
A1 run font|FFFF0000 宋体
A1 text|粗0 常0粗1 常1粗2 常2粗3 常3粗4 常4粗5 常5
A2 shares A1|True
B1 plain|0 plain
C1 inline runs|1 蓝斜 普通
D1 formula result plain|str True
CASES
# openpyxl sees the same texts (runs joined).
check "rich: openpyxl reads the text" "粗0 常0粗1 常1粗2 常2粗3 常3粗4 常4粗5 常5|蓝斜 普通" "$("$py" -c '
import openpyxl; ws = openpyxl.load_workbook("rich.xlsx").active; print(ws["A1"].value + "|" + ws["C1"].value)')"

# Line ends: a literal CR LF or CR in a text of the file reads as a line
# feed; a real carriage return is written as a character reference, which
# every reader decodes (no "_x000D_" that LibreOffice and openpyxl show).
mk ends.xlsx line_ends
"$brivex" calc ends.xlsx >/dev/null 2>&1
check "line ends calc" "0" "$?"
while IFS='|' read -r ref expected; do
  check "line ends: $ref" "$expected" "$("$py" -c '
import sys, openpyxl; print(repr(openpyxl.load_workbook(sys.argv[1], data_only=True).active[sys.argv[2]].value))' ends.xlsx "$ref")"
done <<'CASES'
A1|'a\nb'
B1|'c\nd'
C1|'e\rf'
D1|'g\nh\ni'
E1|'e\rf'
CASES
check "line ends: no _x000D_ written" "0" "$(unzip -p ends.xlsx xl/worksheets/sheet1.xml xl/sharedStrings.xml | grep -c _x000D_)"
if [[ -x /usr/bin/soffice ]]; then
  libreoffice "$work/lohome" --convert-to "csv:Text - txt - csv (StarCalc):44,34,76" --outdir "$work/lo" ends.xlsx >/dev/null
  check "line ends: LibreOffice reads a carriage return" "'e\rf'" "$("$py" -c '
import csv; print(repr(next(csv.reader(open("lo/ends.csv", newline="")))[4]))')"
fi

# A pretty-printed sheet: a number, truth values and a shared-string index
# with XML whitespace around them read as the values they are (as openpyxl
# reads them), and the save keeps them; a text keeps its own whitespace.
mk pretty.xlsx pretty
out="$("$brivex" calc pretty.xlsx 2>&1)"
check "pretty-printed: calc" "calculated 1 formulas, 0 errors; saved pretty.xlsx" "$out"
check "pretty-printed: saved values" "[3, True, False, '甲', 4, ' a\n']" "$("$py" -c '
import openpyxl; ws = openpyxl.load_workbook("pretty.xlsx", data_only=True).active
print([ws[c].value for c in ("A1", "B1", "C1", "D1", "E1", "F1")])')"
# References in attribute values are decoded (t="&#115;" is a shared string).
mk refs.xlsx attr_refs
out="$("$brivex" calc refs.xlsx 2>&1)"
check "attribute references: calc" "calculated 2 formulas, 0 errors; saved refs.xlsx" "$out"
check "attribute references: saved values" "['乙', True, '乙!', 'TRUE!']" "$("$py" -c '
import openpyxl; ws = openpyxl.load_workbook("refs.xlsx", data_only=True).active
print([ws[c].value for c in ("A1", "B1", "C1", "D1")])')"

# Sizes: a 64 MB run of blanks between rows is read in the memory of a small
# sheet and with no more work than 64 MB of ordinary rows; a text of "&"
# without ";" (each once looked for its ";" to the text's end, hours of work)
# with the work of ordinary rows of its size. Work is the processor time the
# calculation took, which other work on the machine does not stretch as it
# does the wall clock. ("name: peak kB, seconds" lines for the record.)
measure() {  # NAME FILE: sets $rss (kB), $secs (wall) and $cpu (user and system seconds)
  /usr/bin/time -f "%M %e %U %S" -o time.txt "$brivex" calc "$2" -o measured.xlsx >/dev/null 2>&1
  check "$1: calc exit" "0" "$?"
  local user sys
  read -r rss secs user sys < time.txt
  cpu="$("$py" -c "import sys; print(float(sys.argv[1]) + float(sys.argv[2]))" "$user" "$sys")"
  echo "$1: peak ${rss} kB, ${secs} s, ${cpu} s of processor time"
}
# at_most A B [SLACK]: whether A <= B + SLACK
at_most() { "$py" -c "import sys; print('yes' if float(sys.argv[1]) <= float(sys.argv[2]) + float(sys.argv[3]) else 'no')" "$1" "$2" "${3:-0}"; }
mk blank64.xlsx blank_run 64
mk ordinary64.xlsx ordinary 64
mk amp1.xlsx amp_run 1
mk ordinary1.xlsx ordinary 1
measure "64 MB of blanks" blank64.xlsx; blank_rss=$rss blank_cpu=$cpu
check "64 MB of blanks: saved" "2" "$("$py" -c '
import openpyxl; print(openpyxl.load_workbook("measured.xlsx", data_only=True).active["A2"].value)')"
measure "64 MB of rows" ordinary64.xlsx; rows_cpu=$cpu
check "64 MB of blanks: memory under 64 MB" "yes" "$(at_most "$blank_rss" 65536)"
check "64 MB of blanks: no more work than as many rows" "yes" "$(at_most "$blank_cpu" "$rows_cpu")"
# A '&' that begins no reference is not XML: the text is refused, at
# once, not looked through.
/usr/bin/time -f "%U %S" -o time.txt "$brivex" calc amp1.xlsx -o measured.xlsx > amp.txt 2>&1; rc=$?
amp_cpu="$(tail -1 time.txt | awk '{ printf "%.3f", $1 + $2 }')"
check "1 MB of &: refused in one line" "1:1:yes" \
  "$rc:$(wc -l < amp.txt):$(grep -qF "a '&' that begins no reference" amp.txt && echo yes || cat amp.txt)"
measure "1 MB of rows" ordinary1.xlsx
check "1 MB of &: the work of as many rows (within 1 s)" "yes" "$(at_most "$amp_cpu" "$cpu" 1)"

# A link over an area is saved over that area, however far past the used
# area it reaches (a row's link B1:XFD1, a column's A2:A4): openpyxl finds
# the same link in every cell of it before and after, and the row's link is
# one element still.
"$py" - <<'PY'
import io, zipfile, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "S"
ws.append(["标题", 1, "=B1+1"])
buf = io.BytesIO()
wb.save(buf)
src = zipfile.ZipFile(io.BytesIO(buf.getvalue()))
with zipfile.ZipFile("links.xlsx", "w", zipfile.ZIP_DEFLATED) as out:
    for item in src.infolist():
        data = src.read(item.filename)
        if item.filename == "xl/worksheets/sheet1.xml":
            links = ('<hyperlinks><hyperlink ref="B1:XFD1" location="S!A1" display="行"/>'
                     '<hyperlink ref="A2:A4" location="S!C1"/></hyperlinks>')
            data = data.replace(b"<pageMargins", links.encode() + b"<pageMargins", 1)
        out.writestr(item, data)
PY
cp links.xlsx links-before.xlsx
"$brivex" calc links.xlsx >/dev/null 2>&1
check "area links: calc" "0" "$?"
check "area links: the row's link is one element" "B1:XFD1" "$("$py" -c '
import re, zipfile
xml = zipfile.ZipFile("links.xlsx").read("xl/worksheets/sheet1.xml").decode()
print(" ".join(r for r in re.findall(r"<hyperlink ref=\"([^\"]+)\"", xml) if ":" in r))')"
check "area links: openpyxl finds the same links before and after" "16386 True" "$("$py" -c '
import openpyxl
def links(path):
    ws = openpyxl.load_workbook(path)["S"]
    return {c.coordinate: c.hyperlink.location for row in ws.iter_rows() for c in row if c.hyperlink}
before, after = links("links-before.xlsx"), links("links.xlsx")
print(len(before), before == after)')"

# One part, one entry: two sheets naming one part are refused in one line;
# entries outside the package are not carried into the save.
mk shared_part.xlsx one_part_two_sheets
out="$("$brivex" calc shared_part.xlsx 2>&1)"; rc=$?
check "two sheets, one part refused" "1:1:yes" "$rc:$(wc -l <<<"$out"):$(grep -q "sheets 'A' and 'B' name the same part xl/worksheets/sheet1.xml" <<<"$out" && echo yes)"
mk outside.xlsx entries_outside
"$brivex" calc outside.xlsx >/dev/null 2>&1
check "entries outside: calc" "0" "$?"
check "entries outside: not carried" "xl/media/kept.bin" "$("$py" -c '
import zipfile; print(" ".join(n for n in zipfile.ZipFile("outside.xlsx").namelist() if ".." in n or n.startswith("/") or "kept" in n))')"
check "entries outside: one entry per name" "True" "$("$py" -c '
import zipfile; n = zipfile.ZipFile("outside.xlsx").namelist(); print(len(n) == len(set(n)))')"

# Settings, answers and books are regular files of bounded size: a device, a
# FIFO or a huge file fails at once with one line, never hangs or fills memory.
mkfifo fifo
head -c $((9 * 1024 * 1024)) /dev/zero | tr '\0' ' ' > big.json
mk book.xlsx entries_outside
while IFS='|' read -r what expect_text; do
  case "$what" in
    "config /dev/zero") out="$(BRIVEX_CONFIG=/dev/zero timeout 20 "$brivex" calc book.xlsx 2>&1)"; rc=$? ;;
    "config FIFO") out="$(BRIVEX_CONFIG=fifo timeout 20 "$brivex" calc book.xlsx 2>&1)"; rc=$? ;;
    "config 9 MB") out="$(BRIVEX_CONFIG=big.json timeout 20 "$brivex" calc book.xlsx 2>&1)"; rc=$? ;;
    "answers /dev/zero") out="$(timeout 20 "$brivex" command tree book.xlsx --answers /dev/zero 2>&1)"; rc=$? ;;
    "answers FIFO") out="$(timeout 20 "$brivex" command tree book.xlsx --answers fifo 2>&1)"; rc=$? ;;
    "answers 9 MB") out="$(timeout 20 "$brivex" command tree book.xlsx --answers big.json 2>&1)"; rc=$? ;;
    "book FIFO") out="$(timeout 20 "$brivex" calc fifo 2>&1)"; rc=$? ;;
    "book /dev/zero") out="$(timeout 20 "$brivex" calc /dev/zero 2>&1)"; rc=$? ;;
  esac
  check "bounded input: $what" "1:1:yes" "$rc:$(wc -l <<<"$out"):$(grep -qF "$expect_text" <<<"$out" && echo yes || echo "no: $out")"
done <<'CASES'
config /dev/zero|not a regular file
config FIFO|not a regular file
config 9 MB|larger than 8 MB
answers /dev/zero|not a regular file
answers FIFO|not a regular file
answers 9 MB|larger than 8 MB
book FIFO|not a regular file
book /dev/zero|not a regular file
CASES

# A limit set far past what can be counted is no limit: 1e14 MB (1e20
# bytes) reads the book, as a limit of 1e300 or inf does, for every setting
# counted in MB; a limit of none of these words (0, -1) is not taken.
for setting in XLSX_MAX_UNPACKED_MB XLSX_MAX_STYLES_MB XLSX_MAX_TEXT_MB XLSX_MAX_TEXTS_MB XLSX_IN_MEMORY_MB; do
  for value in 1e14 1e300 inf -1; do
    out="$(env "BRIVEX_$setting=$value" "$brivex" calc book.xlsx -o limit-out.xlsx 2>&1)"; rc=$?
    check "limit $setting=$value reads the book" "0:calculated" "$rc:$(cut -c1-10 <<<"$out")"
  done
done
out="$(BRIVEX_XLSX_MAX_CELLS=1e20 BRIVEX_XLSX_MAX_SHEET_RECORDS=1e20 BRIVEX_XLSX_MAX_FORMULAS=1e20 \
  BRIVEX_CALC_MAX_RANGE_CELLS=1e20 BRIVEX_CALC_MAX_FORMULA_TERMS=1e20 "$brivex" calc book.xlsx -o limit-out.xlsx 2>&1)"
rc=$?
check "limits of cells, records, formulas, range cells and terms at 1e20 read the book" "0:calculated" \
  "$rc:$(cut -c1-10 <<<"$out")"

# A test hold set by mistake never holds a run its person cannot end: a
# device is not waited on (nor read for ever), and while a FIFO nobody
# opens is waited on, the second Ctrl-C ends the wait.
out="$(BRIVEX_TEST_OPENED_FIFO=/dev/zero timeout 60 "$brivex" calc book.xlsx -o hold-out.xlsx 2>&1)"; rc=$?
check "hold at /dev/zero: not held" "0|brivex: BRIVEX_TEST_OPENED_FIFO names no FIFO (/dev/zero): not held there" \
  "$rc|$(head -1 <<<"$out")"
mkfifo nobody
out="$("$py" - "$brivex" "$test_lib_dir" <<'PY'
import os, subprocess, sys, time
sys.path.insert(0, sys.argv[2])
from ctrl_c import press
env = dict(os.environ, BRIVEX_TEST_OPENED_FIFO="nobody")
p = subprocess.Popen([sys.argv[1], "calc", "book.xlsx", "-o", "hold-out.xlsx"], env=env, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE, text=True)
fifo = os.path.realpath("nobody")
def holds():  # the run has the FIFO open: it waits there
    try:
        return any(os.path.realpath(f"/proc/{p.pid}/fd/{fd}") == fifo for fd in os.listdir(f"/proc/{p.pid}/fd"))
    except OSError:
        return False
for _ in range(600):
    if holds():
        break
    time.sleep(0.1)
else:
    p.kill()
    sys.exit("the run never held at the FIFO")
press(p, 2)
try:
    out, err = p.communicate(timeout=60)
except subprocess.TimeoutExpired:
    p.kill()
    sys.exit("two Ctrl-C did not end the wait")
print(err.strip().splitlines()[0])
PY
)"
check "hold at a FIFO nobody opens: two Ctrl-C end it" \
  "brivex: BRIVEX_TEST_OPENED_FIFO: stopped waiting for a writer of nobody (interrupted twice)" "$out"

# mergeBooks: a book too wide for the two added columns is left out whole
# and named; the others are merged.
mk wide.xlsx wide
"$py" -c '
import openpyxl
for name, rows in (("a", [["h1", "h2"], [1, 2], [3, 4]]), ("host", [["x"]])):
    wb = openpyxl.Workbook(); ws = wb.active
    for r in rows: ws.append(r)
    wb.save(name + ".xlsx")'
printf '{"pick_open_files":[["%s","%s"]],"message_box":["ok"]}' "$work/a.xlsx" "$work/wide.xlsx" > merge.json
out="$("$brivex" command mergeBooks host.xlsx --answers merge.json 2>&1)"; rc=$?
check "merge: wide book skipped, exit" "0" "$rc"
check "merge: wide book named" "yes" "$(grep -q "wide.xlsx（加上文件名、序号两列后超过16384列）" <<<"$out" && echo yes || echo "no: $out")"
check "merge: the other book merged whole" "[['列1', '列2', '列3', '列4'], ['文件名', '序号', 'h1', 'h2'], ['a', '1', 1, 2], ['a', '2', 3, 4]]" "$("$py" -c '
import openpyxl; ws = openpyxl.load_workbook("host.xlsx")["合并工作薄"]; print([list(r) for r in ws.iter_rows(values_only=True)])')"

# A command run a second time says why it fails (the sheet exists), not only
# the fixed "please retry".
word_book index.xlsx "词语,权重"
"$brivex" command create_index_sheet index.xlsx </dev/null >/dev/null 2>&1
check "index sheet: first run" "0" "$?"
out="$("$brivex" command create_index_sheet index.xlsx </dev/null 2>&1)"; rc=$?
check "index sheet: second run fails" "1" "$rc"
check "index sheet: second run says why" "yes" "$(grep -q "出错原因：工作簿中已有名为“目录”的工作表" <<<"$out" && echo yes || echo "no: $out")"

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
