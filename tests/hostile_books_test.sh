#!/usr/bin/env bash
# brivex on hostile books: files of a few kilobytes to a few megabytes whose
# parts unpack to far more -- a styles part of records of every kind or of
# unknown elements, shared strings, one text of hundreds of megabytes, parts
# that declare a size far below their own, several names for one deflated
# entry, a carried part, a sheet's merged cells, relationships or unknown
# element, the workbook part, the content types; texts each within their
# limit that add up (distinct shared strings, rich items' run properties),
# one text named by 100,000 cells, and the records of a sheet's elements
# (merged cells, hyperlinks over areas, conditional formats that share a
# long list of ranges). Each is refused in one line
# naming the part and the limit, or read (and saved), with the program's
# address space held to 1.5 GB (prlimit): a part held too long or multiplied
# in memory ends in an allocation failure instead. No run takes more than
# 600 MB (peak resident set) or 10 s of processor time (GNU time; user and
# system, which other work on the machine does not stretch).
# ("case: peak kB, seconds" lines for the record.)
# Formulas of small books (formulas: long operator chains, a shared formula
# or one text over a million cells, a long text read by many formulas, a
# pivot that nearly fills the workbook) are held to their limits the same
# way, by outcome and peak.
# Usage: hostile_books_test.sh BRIVEX GROUP  (GROUP: styles, strings,
# package, sheet or formulas: each a ctest of its own). Prints "N passed,
# N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
parts="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/xlsx_parts.py"
books="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/styles_books.py"
fb="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/formula_books.py"
group="${2:?usage: hostile_books_test.sh BRIVEX GROUP}"
cli_setup "$1"
as_limit=$((1536 * 1024 * 1024))
max_kb=$((600 * 1024))
max_seconds=10

# run CASE ARG...: brivex ARG... held to the address space, its output in
# $out, its status in $rc, its peak kB and processor seconds in $peak, $cpu.
run() {
  local what="$1"
  shift
  out="$(prlimit --as=$as_limit /usr/bin/time -f "%M %U %S" -o usage.txt "$brivex" "$@" 2>&1)"; rc=$?
  read -r peak user sys < <(tail -1 usage.txt)
  cpu="$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')"
  echo "$what: peak $peak kB, $cpu s"
  check "$what: peak under 600 MB" "yes" "$( ((peak < max_kb)) && echo yes || echo "no: $peak kB")"
  check "$what: under $max_seconds s of processor time" "yes" \
    "$(awk -v c="$cpu" -v m="$max_seconds" 'BEGIN { print (c < m) ? "yes" : "no: " c " s" }')"
}

# GROUP | CASE MB [ITEM] (what the part unpacks to; see xlsx_parts.py) |
# the command's outcome: 1 and the refusal's words, or 0 and what calc says.
while IFS='|' read -r in what expect_rc expect_text; do
  [[ "$in" == "$group" ]] || continue
  read -r case mb item <<<"$what"
  "$py" "$parts" "$case.xlsx" "$case" "$mb" $item
  run "$what" calc "$case.xlsx" -o out.xlsx
  check "$what" "$expect_rc:1:yes" "$rc:$(wc -l <<<"$out"):$(grep -qF "$expect_text" <<<"$out" && echo yes || echo "no: $out")"
  # A styles part saved is well formed, however it was read.
  if [[ "$group" == styles && $rc -eq 0 ]]; then
    check "$what: saved parts well formed" "parts well formed" "$("$py" "$books" well-formed out.xlsx)"
  fi
  rm -f "$case.xlsx" out.xlsx
done <<'CASES'
styles|styles_xf 50|1|styles_xf.xlsx: part xl/styles.xml is larger than the 32 MB such a part may hold (limit: setting xlsx.max_styles_mb)
styles|styles_xf 25|1|styles_xf.xlsx: part xl/styles.xml holds more than the 64000 cell formats a workbook may hold
styles|styles_xf 0.3|0|calculated 0 formulas, 0 errors; saved out.xlsx
styles|styles_font 32|1|styles_font.xlsx: part xl/styles.xml holds more than the 64000 fonts a workbook may hold
styles|styles_fill 32|1|styles_fill.xlsx: part xl/styles.xml holds more than the 64000 fills a workbook may hold
styles|styles_border 32|1|styles_border.xlsx: part xl/styles.xml holds more than the 64000 borders a workbook may hold
styles|styles_stylexf 32|1|styles_stylexf.xlsx: part xl/styles.xml holds more than the 64000 style formats a workbook may hold
styles|styles_named 32|1|styles_named.xlsx: part xl/styles.xml holds more than the 64000 named styles a workbook may hold
styles|styles_numfmt 32|1|styles_numfmt.xlsx: part xl/styles.xml holds more than the 64000 number formats a workbook may hold
styles|styles_ext 32|0|calculated 0 formulas, 0 errors; saved out.xlsx
strings|sst_empty 130|1|sst_empty.xlsx: xl/sharedStrings.xml: more shared strings than the workbook may hold cells (limit: setting xlsx.max_cells)
strings|sst_plain 500|0|calculated 0 formulas, 0 errors; saved out.xlsx
strings|sst_rich 250|0|calculated 0 formulas, 0 errors; saved out.xlsx
strings|sst_long 500|1|sst_long.xlsx: xl/sharedStrings.xml: shared string 0 is a text longer than the 4 MB one text may hold (limit: setting xlsx.max_text_mb)
strings|inline_long 500|1|inline_long.xlsx: xl/worksheets/sheet1.xml: cell A1 holds a text longer than the 4 MB one text may hold (limit: setting xlsx.max_text_mb)
strings|sst_distinct 900|1|takes the workbook's texts past the 128 MB all texts of a workbook may take together (limit: setting xlsx.max_texts_mb)
strings|sst_distinct 390 3.9|1|takes the workbook's texts past the 128 MB all texts of a workbook may take together (limit: setting xlsx.max_texts_mb)
strings|rich_props 948|1|takes the workbook's texts past the 128 MB all texts of a workbook may take together (limit: setting xlsx.max_texts_mb)
strings|sst_named 3.9|0|calculated 0 formulas, 0 errors; saved out.xlsx
package|overlap 200|1|overlap.xlsx is not a valid .xlsx file (its zip entries xl/media/
package|carried 900|0|calculated 0 formulas, 0 errors; saved out.xlsx
package|carried_lie 900|1|cannot save out.xlsx: part xl/media/padding.bin of the workbook read cannot be copied: it is damaged (it declares 1000 bytes but holds more)
package|metadata_lie 300|1|metadata_lie.xlsx: part xl/metadata.xml: it is damaged (it declares 1000 bytes but holds more)
package|workbook_lie 900|1|workbook_lie.xlsx: part xl/workbook.xml: it is damaged (it declares 1000 bytes but holds more)
package|workbook_big 100|1|workbook_big.xlsx: part xl/workbook.xml is larger than the 32 MB such a part may hold
package|types_big 100|1|types_big.xlsx: part [Content_Types].xml is larger than the 32 MB such a part may hold
sheet|merges 200|1|merges.xlsx: xl/worksheets/sheet1.xml: element mergeCells is larger than the 32 MB such an element may hold
sheet|sheet_rels 200|1|sheet_rels.xlsx: part xl/worksheets/_rels/sheet1.xml.rels is larger than the 32 MB such a part may hold
sheet|sheet_ext 900|1|sheet_ext.xlsx: xl/worksheets/sheet1.xml: element extLst is larger than the 32 MB such an element may hold
sheet|sheet_lie 900|1|sheet_lie.xlsx: xl/worksheets/sheet1.xml: it is damaged (it declares 1000 bytes but holds more)
sheet|sheet_records 32|1|records the elements of a workbook's sheets may make together (limit: setting xlsx.max_sheet_records)
sheet|link_areas 32|1|sheet1.xml: element hyperlinks makes more than the 500000 records the elements of a workbook's sheets may make together (limit: setting xlsx.max_sheet_records)
sheet|cf_ranges 32|1|sheet1.xml: element conditionalFormatting makes more than the 500000 records
CASES

case "$group" in
  strings)
    # `brivex eval --book` reads the book as calc does: the limits hold there too.
    "$py" "$parts" sst_empty.xlsx sst_empty 130
    out="$(prlimit --as=$as_limit "$brivex" eval '=1' --book sst_empty.xlsx 2>&1)"; rc=$?
    check "eval --book: shared strings refused" "1:yes" \
      "$rc:$(grep -qF "more shared strings than the workbook may hold cells" <<<"$out" && echo yes || echo "no: $out")"
    # The texts of a workbook together, held to a limit of the setting's:
    # four distinct shared strings of 0.45 MB each pass 1 MB.
    "$py" "$parts" sst_distinct.xlsx sst_distinct 1.8
    out="$(BRIVEX_XLSX_MAX_TEXTS_MB=1 prlimit --as=$as_limit "$brivex" calc sst_distinct.xlsx -o out.xlsx 2>&1)"; rc=$?
    check "texts past xlsx.max_texts_mb=1 refused" "1:yes" "$rc:$(grep -qF "sst_distinct.xlsx: xl/sharedStrings.xml: \
shared string 2 takes the workbook's texts past the 1 MB all texts of a workbook may take together (limit: setting \
xlsx.max_texts_mb)" <<<"$out" && echo yes || echo "no: $out")"
    # Texts longer than a cell holds in the spreadsheet program, but far
    # under the limit, are read and saved as they were.
    "$py" "$parts" text_40k.xlsx text_40k
    run "text_40k" calc text_40k.xlsx -o out.xlsx
    check "text_40k: read and saved" "0" "$rc"
    check "text_40k: texts kept" "40000 40000" "$("$py" - <<'PY'
import openpyxl
ws = openpyxl.load_workbook("out.xlsx").active
print(len(ws["A1"].value), len(ws["B1"].value))
PY
)"
    ;;
  package)
    # A carried part is copied from the file read, a piece at a time: what
    # was saved holds it whole.
    "$py" "$parts" carried.xlsx carried 300
    run "carried 300, saved" calc carried.xlsx -o out.xlsx
    check "carried part saved whole" "0:300000000" "$rc:$("$py" -c '
import zipfile, sys
print(zipfile.ZipFile("out.xlsx").getinfo("xl/media/padding.bin").file_size)')"
    ;;
  formulas)
    # Small books whose formulas ask for far more than the file holds
    # (formula_books.py): each refused in one line naming the limit and its
    # setting, or calculated with the cells past a limit showing it, the
    # address space held as above and the peak under 600 MB.
    # bounded WHAT SETTINGS ARG...: brivex calc ... with the settings (NAME=value,
    # or "-"), its output in $out, its status in $rc, its peak checked.
    bounded() {
      local what="$1" settings="$2"
      shift 2
      [[ "$settings" == - ]] && settings=""
      out="$(env $settings prlimit --as=$as_limit /usr/bin/time -f "%M" -o usage.txt "$brivex" "$@" 2>&1)"; rc=$?
      peak="$(tail -1 usage.txt)"
      echo "$what: peak $peak kB"
      check "$what: peak under 600 MB" "yes" "$( ((peak < max_kb)) && echo yes || echo "no: $peak kB")"
    }
    # CASE ARGS | settings | status | a line of the output (the summary, a
    # cell's error, the refusal)
    while IFS='|' read -r what settings expect_rc expect_line; do
      read -r case args <<<"$what"
      "$py" "$fb" book.xlsx $case $args
      rm -f out.xlsx
      bounded "$what" "$settings" calc book.xlsx -o out.xlsx
      check "$what" "$expect_rc:yes" "$rc:$(grep -qxF -- "$expect_line" <<<"$out" && echo yes || echo "no: ${out:0:600}")"
      [[ $rc -eq 0 ]] || check "$what: nothing saved" "no file" "$([[ -e out.xlsx ]] && echo saved || echo "no file")"
    done <<CASES
chains 1500|-|0|calculated 1500 formulas, 1375 errors; saved out.xlsx
chains 1500|-|0|  S!A126: #VALUE! the formulas of the workbook take more than the 1000000 terms their parsed forms may hold together (limit: setting calc.max_formula_terms)
same_text 30000|BRIVEX_CALC_MAX_FORMULA_TERMS=6|0|calculated 30000 formulas, 0 errors; saved out.xlsx
same_text 3000000|-|0|calculated 3000000 formulas, 0 errors; saved out.xlsx
shared 3000001|-|1|brivex: book.xlsx: xl/worksheets/sheet1.xml: cell A187501 takes the workbook past the 3000000 formulas it may hold (limit: setting xlsx.max_formulas)
shared 1000001|BRIVEX_XLSX_MAX_FORMULAS=1000000|1|brivex: book.xlsx: xl/worksheets/sheet1.xml: cell A62501 takes the workbook past the 1000000 formulas it may hold (limit: setting xlsx.max_formulas)
text_refs 100000 3.9|-|0|  S!B100000: #VALUE! the text has 1300000 characters, more than a cell holds (32767)
text_joins 10000 3.9|-|0|  S!B10000: #VALUE! the text has 1300000 characters, more than a cell holds (32767)
text_refs 2000 0.09|BRIVEX_XLSX_MAX_UNPACKED_MB=50|1|brivex: cannot save out.xlsx: it would unpack to more than the 50 MB a workbook may (limit: setting xlsx.max_unpacked_mb)
text_refs 100 0.09|BRIVEX_XLSX_MAX_UNPACKED_MB=50|0|calculated 100 formulas, 0 errors; saved out.xlsx
pivot_full 300003 4990|-|0|  Out!A1: #SPILL! the result of 4991 rows x 4991 columns (24910081 cells) would take the workbook's 300003 cells past its limit of 25000000 (setting xlsx.max_cells)
CASES
    # What was calculated within the limits is what the formulas give: the
    # chains before the limit, the long texts a cell holds.
    "$py" "$fb" book.xlsx chains 1500
    "$brivex" calc book.xlsx -o out.xlsx >/dev/null 2>&1
    check "chains: the first 125 calculated, the rest the limit's error" "4000 4123 #VALUE!" "$("$py" - <<'PY'
import openpyxl
ws = openpyxl.load_workbook("out.xlsx", data_only=True).active
print(int(ws["A1"].value), int(ws["A125"].value), ws["A126"].value)
PY
)"
    "$py" "$fb" book.xlsx text_refs 100 0.09
    BRIVEX_XLSX_MAX_UNPACKED_MB=50 "$brivex" calc book.xlsx -o out.xlsx >/dev/null 2>&1
    check "a text a cell holds, read by 100 formulas" "30000 30000" "$("$py" - <<'PY'
import openpyxl
ws = openpyxl.load_workbook("out.xlsx", data_only=True).active
print(len(ws["B1"].value), len(ws["B100"].value))
PY
)"
    ;;
  sheet)
    # The records of a workbook's sheets' elements, held to a limit of the
    # setting's: two hyperlinks over 600 cells each pass 1,000.
    "$py" "$parts" link_areas.xlsx link_areas 0.0001 600
    out="$(BRIVEX_XLSX_MAX_SHEET_RECORDS=1000 prlimit --as=$as_limit "$brivex" calc link_areas.xlsx -o out.xlsx 2>&1)"
    rc=$?
    check "records past xlsx.max_sheet_records=1000 refused" "1:yes" "$rc:$(grep -qF "link_areas.xlsx: \
xl/worksheets/sheet1.xml: element hyperlinks makes more than the 1000 records the elements of a workbook's sheets \
may make together (limit: setting xlsx.max_sheet_records)" <<<"$out" && echo yes || echo "no: $out")"
    ;;
esac

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
