#!/usr/bin/env bash
# brivex on hostile books: a few megabytes that unpack to hundreds of
# megabytes in a styles part, shared strings, a metadata part that declares
# a size far below its own, several names for one deflated entry, a carried
# part, a sheet's merged cells or its relationships. Each is
# refused in one line naming the part and the limit, or read, with the
# program's address space held to 1.5 GB (prlimit): a part held too long or
# multiplied in memory ends in an allocation failure instead. The peak
# resident set stays under 1 GB. ("case: peak kB" lines for the record.)
# Prints "N passed, N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
parts="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/xlsx_parts.py"
cli_setup "$1"
as_limit=$((1536 * 1024 * 1024))

# CASE MB (what the part unpacks to) | the command's outcome: 1 and the
# refusal's words, or 0 and what calc says.
while IFS='|' read -r what expect_rc expect_text; do
  read -r case mb <<<"$what"
  "$py" "$parts" "$case.xlsx" "$case" "$mb"
  out="$(prlimit --as=$as_limit /usr/bin/time -f "%M" -o peak.txt "$brivex" calc "$case.xlsx" -o out.xlsx 2>&1)"; rc=$?
  peak="$(tail -1 peak.txt)"
  echo "$what: peak $peak kB"
  check "$what" "$expect_rc:1:yes" "$rc:$(wc -l <<<"$out"):$(grep -qF "$expect_text" <<<"$out" && echo yes || echo "no: $out")"
  check "$what: peak under 1 GB" "yes" "$( ((peak < 1048576)) && echo yes || echo "no: $peak kB")"
done <<'CASES'
styles_xf 50|1|styles_xf.xlsx: part xl/styles.xml is larger than the 32 MB such a part may hold (limit: setting xlsx.max_styles_mb)
styles_xf 0.5|1|styles_xf.xlsx: part xl/styles.xml holds more than the 64000 cell formats a workbook may hold
styles_xf 0.3|0|calculated 0 formulas, 0 errors; saved out.xlsx
sst_empty 130|1|sst_empty.xlsx: xl/sharedStrings.xml: more shared strings than the workbook may hold cells (limit: setting xlsx.max_cells)
sst_plain 500|0|calculated 0 formulas, 0 errors; saved out.xlsx
sst_rich 250|0|calculated 0 formulas, 0 errors; saved out.xlsx
overlap 200|1|overlap.xlsx is not a valid .xlsx file (its zip entries xl/media/
carried 600|0|calculated 0 formulas, 0 errors; saved out.xlsx
metadata_lie 300|1|metadata_lie.xlsx: part xl/metadata.xml is larger than the 8 MB such a part may hold
merges 200|1|merges.xlsx: xl/worksheets/sheet1.xml: element mergeCells is larger than the 32 MB such an element may hold
sheet_rels 200|1|sheet_rels.xlsx: part xl/worksheets/_rels/sheet1.xml.rels is larger than the 32 MB such a part may hold
CASES

# `brivex eval --book` reads the book as calc does: the limits hold there too.
out="$(prlimit --as=$as_limit "$brivex" eval '=1' --book sst_empty.xlsx 2>&1)"; rc=$?
check "eval --book: shared strings refused" "1:yes" "$rc:$(grep -qF "more shared strings than the workbook may hold cells" <<<"$out" && echo yes || echo "no: $out")"

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
