#!/usr/bin/env bash
# One XML rule for every part, through the program: books whose parts are
# mutated at XML's edges (tests/xml_books.py: document type declarations in
# their forms and parts, entity and character references, names of another
# namespace beside the real ones, a default namespace redefined inside an
# element, CDATA, comments and instructions in values) are calculated and
# saved by `brivex calc`, and judged against lxml's reading of them: brivex
# reads what lxml reads or refuses in one line naming the part, never a
# third reading, and what it saves parses with lxml and opens in openpyxl.
# Usage: xml_rule_test.sh BRIVEX. Prints "N passed, N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
books="$(dirname "$(realpath "${BASH_SOURCE[0]}")")/xml_books.py"
cli_setup "$1"

while read -r case expect; do
  out="$("$brivex" calc "$case.xlsx" -o "out-$case.xlsx" 2>&1)"; rc=$?
  check "$case ($expect)" "ok" "$("$py" "$books" judge "$case.xlsx" "out-$case.xlsx" "$rc" "$out")"
done < <("$py" "$books" make .)

# The refusals name the part and what it holds.
"$brivex" calc doctype_quoted_end.xlsx >out.txt 2>&1
check "a quoted ]> is inside the declaration refused" \
  "brivex: doctype_quoted_end.xlsx: part xl/worksheets/sheet1.xml holds a document type declaration (<!DOCTYPE ...>), which no part of a workbook may hold" \
  "$(cat out.txt)"
"$brivex" calc entity_value.xlsx >out.txt 2>&1
check "an entity in a value refused" \
  "brivex: entity_value.xlsx: part xl/worksheets/sheet1.xml holds a reference to the entity &e;, which no part of a workbook may hold (only XML's five and character references are read)" \
  "$(cat out.txt)"
"$brivex" calc doctype_carried.xlsx >out.txt 2>&1
check "a declaration in a carried part refused" \
  "brivex: doctype_carried.xlsx: part xl/comments1.xml holds a document type declaration (<!DOCTYPE ...>), which no part of a workbook may hold" \
  "$(cat out.txt)"

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
