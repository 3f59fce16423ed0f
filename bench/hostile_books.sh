#!/usr/bin/env bash
# Hostile books: files of a few hundred kilobytes to a few megabytes whose
# parts unpack to far more (tests/xlsx_parts.py makes them), through
# `brivex calc`: seconds, peak resident set (/usr/bin/time) and the line it
# ends with, for this build and, with BASE_BUILD=<another build dir> set,
# that build beside it in the same turns.
#   styles_xf      a styles part of 50 MB (and 100 MB, and 25 MB: under the
#                  part's limit) of empty cell formats
#   styles_*       a styles part of 32 MB of empty fonts, fills, borders,
#                  style formats, named styles, or of unknown elements
#                  (<a/>) in its extLst
#   sst_empty      shared strings of 1,000 MB of empty items
#   sst_plain      shared strings of 1,000 MB of one repeated item
#   sst_rich       shared strings of 1,000 MB of one-run rich items
#   sst_long       one shared string of 1,000 MB (one character repeated)
#   inline_long    one inline string of 1,000 MB
#   overlap        five names in the central directory for one 200 MB entry
#   carried        a carried part of 1,000 MB, honestly declared
#   carried_lie    a carried part of 1,500 MB that declares 1,000 bytes
#   metadata_lie   a 300 MB metadata part that declares 1,000 bytes
#   workbook_lie   a 1,000 MB workbook part that declares 1,000 bytes
#   sheet_ext      a sheet whose extLst holds 400 MB (and 1,000 MB) of blanks
#   sheet_lie      a sheet of 1,500 MB (its extLst) that declares 1,000 bytes
#   book CASE      a book at the format limits of tests/styles_books.py
#                  (xfs_full, reuse_full, every_63999_day: 64,000 cell
#                  formats whose dates need new ones, or hold them; 63,999 of
#                  every kind): the save refused, or made using the formats
#                  held
# Parts each within their own limit that add up, and a text named by many
# cells (the texts and the sheets' records are held to totals):
#   sst_distinct   distinct shared strings of 0.45 MB each, 900 MB in all
#                  (and of 3.9 MB each, 390 MB)
#   rich_props     rich items each with 7.9 MB of run properties, 948 MB
#   sst_named      one shared string of 3.9 MB named by 100,000 cells
#   sheet_records  one sheet with 32 MB each of merged cells, hyperlinks and
#                  conditional formats
#   link_areas     32 MB of hyperlinks each over 10,000 cells
#   cf_ranges      32 MB of conditional-format rules sharing 100,000 ranges
#   carried_stored a carried part of 500 MB stored without compression (a
#                  file of 500 MB)
#   all_limits     every part at its own limit at once (styles, workbook
#                  part, content types, metadata, kept elements, texts,
#                  records)
# Honest books, to read as fast as before:
#   table          300,000 rows x 10 (numbers and 600,000 shared strings)
#   long_texts     500 texts of 40,000 characters
# Beside each case: the goal, every file under 10 MB read (or refused) and
# saved in at most 600 MB and 10 s of processor time; "now" meets it or not.
# Every run is held to CAP_GB of address space (prlimit --as; default 4), so
# that a build that multiplies a part in memory ends in an allocation failure
# (its peak then shows how far it got) instead of taking the machine's
# memory. A figure is the median of REPEATS (default 3) repetitions.
# Usage: bench/hostile_books.sh [BUILD_DIR]  (needs 500 MB of disk in $TMPDIR
# for carried_stored)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
build="$(realpath "${1:-$here/../build}")"
py="$BENCH_PY"
bench_built "$build" brivex
sides=(now)
declare -A exe=([now]="$build/brivex")
if [[ -n "${BASE_BUILD:-}" ]]; then
  bench_built "$BASE_BUILD" brivex
  sides+=(before)
  exe[before]="$(realpath "$BASE_BUILD")/brivex"
fi
cap=$((${CAP_GB:-4} * 1024 * 1024 * 1024))
bench_init 3
cd "$BENCH_WORK"
export XDG_DATA_HOME="$BENCH_WORK/data" XDG_CONFIG_HOME="$BENCH_WORK/config" BRIVEX_NO_BROWSER=1
unset DISPLAY

cases=("styles_xf 50" "styles_xf 100" "styles_xf 25" "styles_font 32" "styles_fill 32" "styles_border 32"
       "styles_stylexf 32" "styles_named 32" "styles_ext 32" "sst_empty 1000" "sst_plain 1000" "sst_rich 1000"
       "sst_long 1000" "inline_long 1000" "overlap 200" "carried 1000" "carried_lie 1500" "metadata_lie 300"
       "workbook_lie 1000" "sheet_ext 400" "sheet_ext 1000" "sheet_lie 1500"
       "sst_distinct 900" "sst_distinct 390 3.9" "rich_props 948" "sst_named 3.9" "sheet_records 32"
       "link_areas 32" "cf_ranges 32" "carried_stored 500" "all_limits 0" "table 0" "long_texts 0"
       "book xfs_full" "book reuse_full" "book every_63999_day")
# Books whose one formula asks for a result far larger than the book
# (tests/result_books.py; N is rows of data): a pivot of N row keys by N
# column keys, of 1,000 by N, row fields naming one column 16,383 times,
# a grouping the same way, column fields naming one column of 30,000-
# character texts 16,383 times (labels of half a gigabyte), and a chart
# page spreading a long table of N dates and names to N by N; the last two
# fit and are made (2,000 by 2,000; 200 groups by 16,383 columns).
result_cases=("pivot_grid 5001" "pivot_grid 7000" "pivot_grid 10000" "pivot_wide 20000" "pivot_fields 2000"
              "group_fields 2000" "pivot_labels 10" "spread_dates 10000" "pivot_grid 2000" "group_fields 200")
cases+=("${result_cases[@]}")
# Books whose formulas ask for far more than the file holds
# (tests/formula_books.py): 1,500 and 15,000 formulas of 4,000 terms each
# (7,999 characters; 16,700 of them, the most the texts' limit admits), one
# shared formula named by 16,777,216 cells, the text Z1+1 in 4 x 1,048,576
# cells, one text of 3.9 MB read by 100,000 formulas =$A$1 and by 10,000
# formulas =$A$1&"", one of 30,000 characters (a cell holds it) read by
# 100,000, and a pivot of 4,991 x 4,991 in a book of 300,003 cells; then the
# most the formulas' limit and a sheet's rows admit: a shared formula, the
# text Z1+1 and a shared formula whose every cell is an error in 3,000,000
# cells, the long texts read by 1,048,576 formulas; and 30,000 sheets each
# reading the next one's cell.
formula_cases=("chains 1500" "chains 15000" "chains 16700" "shared 16777216" "same_text 4194304"
               "text_refs 100000 3.9" "text_joins 10000 3.9" "text_refs 100000 0.09" "pivot_full 300003 4990"
               "shared 3000000" "same_text 3000000" "errors 3000000" "text_refs 1048576 3.9"
               "text_joins 1048576 3.9" "text_refs 1048576 0.09" "sheets 30000")
cases+=("${formula_cases[@]}")
# The book of a case: a hostile part, a book at the format limits (book
# NAME, tests/styles_books.py), a result that grows (name N), or formulas
# that ask for more than their file holds (name N [M]).
make_book() {  # FILE NAME SIZE [ITEM]
  case "$2" in
    book) "$py" "$here/../tests/styles_books.py" "$1" "$3" ;;
    pivot_full | chains | shared | errors | same_text | text_refs | text_joins | sheets)
      "$py" "$here/../tests/formula_books.py" "$@" ;;
    pivot_* | group_* | spread_*) "$py" "$here/../tests/result_books.py" "$@" ;;
    *) "$py" "$here/../tests/xlsx_parts.py" "$@" ;;
  esac
}
# CASES="name MB [ITEM];name MB" runs those alone.
if [[ -n "${CASES:-}" ]]; then IFS=';' read -r -a cases <<<"$CASES"; fi
declare -A file=() last=()
for c in "${cases[@]}"; do
  set -- $c
  file[$c]="$1-$2${3:+-$3}.xlsx"
  make_book "${file[$c]}" "$@"
done

run() {  # SIDE CASE REP
  BENCH_MAY_FAIL=1 bench_run prlimit --as="$cap" "${exe[$1]}" calc "${file[$2]}" -o out.xlsx
  last[$2.$1]="$( (cat "$BENCH_WORK/out" "$BENCH_WORK/err") | tail -1 | cut -c1-160)"
  bench_record "$2" "$1" "$3" "$BENCH_MS" "$BENCH_KB" "$BENCH_CPU_MS"
}
for c in "${cases[@]}"; do bench_turns run "$c" "${sides[@]}"; done

median() {  # CASE SIDE COLUMN (4 ms, 5 kB, 6 processor ms)
  awk -F'\t' -v c="$1" -v s="$2" -v k="$3" '$1 == c && $2 == s { print $k }' "$BENCH_RECORDS" | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
printf '%-22s %8s' "case" "file"
for s in "${sides[@]}"; do printf ' | %-8s %9s %9s %10s' "$s" "seconds" "cpu s" "peak MB"; done
printf ' | %s\n' "goal: 600 MB, 10 s cpu"
for c in "${cases[@]}"; do
  printf '%-22s %7sK' "$c" "$(( $(stat -c %s "${file[$c]}") / 1024 ))"
  for s in "${sides[@]}"; do
    printf ' | %-8s %9.2f %9.2f %10.0f' "" "$(awk -v m="$(median "$c" "$s" 4)" 'BEGIN { print m / 1000 }')" \
      "$(awk -v m="$(median "$c" "$s" 6)" 'BEGIN { print m / 1000 }')" \
      "$(awk -v k="$(median "$c" "$s" 5)" 'BEGIN { print k / 1024 }')"
  done
  printf ' | %s\n' "$(awk -v cpu="$(median "$c" now 6)" -v kb="$(median "$c" now 5)" \
    -v size="$(stat -c %s "${file[$c]}")" 'BEGIN {
      print (size > 10 * 1024 * 1024 ? "file over 10 MB" : cpu <= 10000 && kb <= 600 * 1024 ? "met" : "missed") }')"
  for s in "${sides[@]}"; do echo "    $s: ${last[$c.$s]}"; done
done
