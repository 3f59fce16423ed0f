#!/usr/bin/env bash
# The styles part on the user's path: `brivex calc` of books whose styles
# part sits at an edge (tests/styles_books.py), in place and with -o, then
# `brivex calc` of the saved book and openpyxl opening it. Every part of
# every saved book is parsed by an XML parser, and its cells' formats are
# read as the spreadsheet program finds them (styles_books.py check).
#
#   limits      a book at 64,000 cell formats, or number formats, whose
#               results need new formats: the save is refused in one line
#               naming the limit and the book stays as it was.
#   every_kind  every kind at 63,999: two new formats needed, refused; one,
#               saved (64,000) and read again.
#   reuse       a book at 64,000 cell formats holding the formats its results
#               need: saved at 64,000, and again.
#   doctype     a styles part with a DOCTYPE whose entity a number format
#               uses: refused in one line, the book as it was.
#   namespaces  lists, records and font settings of another namespace beside
#               the real ones: read as nothing, and the dates of results in
#               bold, red, filled and italic cells keep those formats.
#
#     styles_test.sh BRIVEX [PART...]
#
# Each part is a ctest of its own. Prints "N passed, N failed".
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/test_lib.sh"
cli_setup "$1"
select_parts "${@:2}"
books="$here/styles_books.py"

make_book() { "$py" "$books" "$1.xlsx" "$1"; }
# run ARG...: brivex with the book trusted, its output in $out and status in $rc.
run() { out="$("$brivex" "$@" --trust 2>&1)"; rc=$?; }
# checked BOOK: styles_books.py check's lines for BOOK, in $checked.
checked() { checked="$("$py" "$books" check "$1" 2>&1)"; }
# opens BOOK: "yes" when openpyxl opens it.
opens() { "$py" -c 'import sys, openpyxl; openpyxl.load_workbook(sys.argv[1])' "$1" >/dev/null 2>&1 && echo yes || echo no; }
# saved NAME BOOK LINES: BOOK's parts are well formed, its cells and lists are
# LINES, openpyxl opens it and `brivex calc` of it saves it again.
saved() {
  checked "$2"
  check "$1: parts well formed" "parts well formed" "$(head -1 <<<"$checked")"
  check "$1: cells and lists" "$3" "$(tail -n +2 <<<"$checked")"
  check "$1: openpyxl opens it" "yes" "$(opens "$2")"
  run calc "$2" -o "again-$2"
  check "$1: calculated again" "0:yes" "$rc:$(grep -qF "0 errors; saved again-$2" <<<"$out" && echo yes || echo "no: $out")"
  checked "again-$2"
  check "$1: saved again, parts well formed" "parts well formed" "$(head -1 <<<"$checked")"
  check "$1: saved again, cells and lists" "$3" "$(tail -n +2 <<<"$checked")"
  rm -f "again-$2"
}
# refused NAME BOOK LINE: `brivex calc BOOK` in place and with -o print LINE
# alone and fail, BOOK unchanged and no other file made. LINE names the book
# as BOOK: read refusals name the book read, save refusals (TARGET) the
# book written.
refused() {
  cp "$2" "before-$2"
  run calc "$2"
  local line="${3/BOOK/$2}"
  check "$1: refused in place" "1:brivex: ${line/TARGET/$2}" "$rc:$out"
  check "$1: the book as it was" "same" "$(cmp -s "$2" "before-$2" && echo same || echo changed)"
  checked "$2"
  check "$1: parts well formed" "parts well formed" "$(head -1 <<<"$checked")"
  run calc "$2" -o "out-$2"
  check "$1: refused with -o" "1:brivex: ${line/TARGET/out-$2}" "$rc:$out"
  check "$1: nothing written" "no" "$([[ -e "out-$2" ]] && echo yes || echo no)"
  rm -f "before-$2"
}

if part limits; then
  for c in xfs_full:"cell formats" numfmts_full:"number formats"; do
    name="${c%%:*}" what="${c#*:}"
    make_book "$name"
    refused "$name" "$name.xlsx" "cannot save TARGET: it would hold more than the 64000 $what a workbook may hold"
    rm -f "$name.xlsx"
  done
fi

if part every_kind; then
  make_book every_63999
  refused every_63999 every_63999.xlsx \
    "cannot save TARGET: it would hold more than the 64000 number formats a workbook may hold"
  rm -f every_63999.xlsx
  make_book every_63999_day
  run calc every_63999_day.xlsx
  check "every kind at 63,999, one day: saved" "0" "$rc"
  saved "every kind at 63,999, one day" every_63999_day.xlsx "A1: yyyy/mm/dd;@, -, -, -
numFmts 64000 fonts 63999 fills 63999 cellXfs 64000 dxfs 63999"
fi

if part reuse; then
  make_book reuse_full
  run calc reuse_full.xlsx
  check "reuse: saved in place" "0" "$rc"
  saved "reuse" reuse_full.xlsx "A1: yyyy/mm/dd;@, -, -, -
A2: General, -, -, -
A3: yyyy-mm-dd hh:mm:ss;@, -, -, -
A4: yyyy/mm/dd;@, b, -, -
A5: yyyy/mm/dd;@, -, -, -
numFmts 2 fonts 2 fills 2 cellXfs 64000 dxfs 0"
fi

if part doctype; then
  make_book doctype
  check "doctype: openpyxl opens the book" "yes" "$(opens doctype.xlsx)"
  refused "doctype" doctype.xlsx "BOOK: part xl/styles.xml holds a document type declaration (<!DOCTYPE ...>), which no part of a workbook may hold"
fi

if part namespaces; then
  make_book foreign_lists
  run calc foreign_lists.xlsx -o out.xlsx
  check "namespaces: saved" "0" "$rc"
  expect="A1: yyyy/mm/dd;@, b, -, -
A2: yyyy/mm/dd;@, -, FFFF0000, -
A3: yyyy/mm/dd;@, -, -, FF00FF00
A4: yyyy/mm/dd;@, i, -, -
A5: 0.000, -, -, -
A6: General, -, -, -
A7: yyyy/mm/dd;@, -, -, -
numFmts 2 fonts 5 fills 3 cellXfs 12 dxfs 0"
  saved "namespaces" out.xlsx "$expect"
  run calc foreign_lists.xlsx
  check "namespaces: saved in place" "0" "$rc"
  saved "namespaces, in place" foreign_lists.xlsx "$expect"
fi

parts_checked
echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
