#!/usr/bin/env bash
# Whole numbers computed by functions (quarters, weekdays, weeks, days,
# counts) read as the same numbers typed, through `brivex calc` on a real
# workbook: join, regexExtract, & and pivot_by over a computed column give
# what they give over its typed twin, in the first calculation, in a second
# one of the saved book and in `brivex eval` of the saved book. The typed
# twins and the texts expected come from Python (datetime, str(float)).
# Prints "N passed, N failed".
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/test_lib.sh"
cli_setup "$1"

# D: five dates. S: each whole-number function of them in a column, under
# its header (column A the amounts); T: the same columns typed, as Python
# computes them. R: the readers, one row per column: join over the
# computed column and over the typed one, regexExtract of its first cell
# (a type error naming the kind it met), "&" of two cells. P: pivots with
# a computed and a typed column as the column field, and counts.
# expected.txt: what each reader must show, as Python writes the numbers.
"$py" - <<'PY'
import calendar, datetime, math, openpyxl
dates = [datetime.date(2024, 3, 31), datetime.date(2024, 4, 1), datetime.date(2024, 9, 30),
         datetime.date(2023, 12, 31), datetime.date(2024, 2, 29)]
start = datetime.date(2020, 1, 15)
columns = [  # header, formula of the date cell, Python's figure of the date
    ("季度", "quarter_of_year(D!A{r})", lambda d: (d.month - 1) // 3 + 1),
    ("周几", "day_of_week(D!A{r})", lambda d: d.isoweekday()),
    ("月内第几周", "week_of_month(D!A{r})", lambda d: math.ceil((d.day + d.replace(day=1).weekday()) / 7.0)),
    ("ISO周", "week_of_year(D!A{r})", lambda d: d.isocalendar()[1]),
    ("月天数", "days_in_month(D!A{r})", lambda d: calendar.monthrange(d.year, d.month)[1]),
    ("年天数", "days_in_year(D!A{r})", lambda d: 366 if calendar.isleap(d.year) else 365),
    ("天数", 'dateDif("2020-01-15",D!A{r})', lambda d: (d - start).days),
]
amounts = [10, 20, 30, 40, 50]
wb = openpyxl.Workbook()
data = wb.active
data.title = "D"
data.append(["日期"])
for d in dates:
    data.append([d])
s, t, r, p = (wb.create_sheet(n) for n in "STRP")
for sheet in (s, t):
    sheet.cell(1, 1, "金额")
    for i, a in enumerate(amounts, 2):
        sheet.cell(i, 1, a)
expected = []
for j, (header, formula, figure) in enumerate(columns, 2):
    col = openpyxl.utils.get_column_letter(j)
    s.cell(1, j, header)
    t.cell(1, j, header)
    figures = [figure(d) for d in dates]
    for i, d in enumerate(dates, 2):
        s.cell(i, j, "=" + formula.format(r=i))
        t.cell(i, j, figures[i - 2])
    row = j - 1
    for k, sheet in enumerate("ST"):
        r.cell(row, 1 + k, '=join(",",TRUE,%s!%s2:%s6)' % (sheet, col, col))
        r.cell(row, 3 + k, '=regexExtract(%s!%s2,"\\d")' % (sheet, col))
        r.cell(row, 5 + k, '=%s!%s2&"|"&%s!%s3' % (sheet, col, sheet, col))
    joined = ",".join(str(float(x)) for x in figures)
    expected.append("%s\tR!A%d\t%s" % (header, row, joined))
    expected.append("%s\tR!E%d\t%s" % (header, row, "%d|%d" % (figures[0], figures[1])))
quarters = sorted(set((d.month - 1) // 3 + 1 for d in dates))
# Pivots: the computed quarters as the column field (P1), the typed ones
# (P4); the counts per computed quarter (P7), joined in R8.
p["A1"] = '=pivot_by(S!A1:H6,"","季度","金额","sum")'
p["A4"] = '=pivot_by(T!A1:H6,"","季度","金额","sum")'
p["A7"] = '=pivot_by(S!A1:H6,"季度","","金额","count")'
r["A8"] = '=join(",",TRUE,P!A8:B%d)' % (7 + len(quarters))
r["B8"] = '=join(",",TRUE,group_by(S!A1:H6,"季度","金额:count"))'
expected.append("pivot headers\tP!1\t%s" % ",".join(str(float(q)) for q in quarters))
counts = [sum(1 for d in dates if (d.month - 1) // 3 + 1 == q) for q in quarters]
expected.append("pivot counts\tR!A8\t%s" % ",".join("%s,%s" % (str(float(q)), str(float(c))) for q, c in zip(quarters, counts)))
expected.append("group counts\tR!B8\t%s" % ",".join(["季度", "金额_count"] + ["%s,%s" % (str(float(q)), str(float(c))) for q, c in zip(quarters, counts)]))
# The ID-card record: its code is the whole number 0.
r["A10"] = '=bt_idcard_info("11010519491231002X")'
r["C10"] = '=join(",",FALSE,B10)'
expected.append("ID-card code\tR!C10\t0.0")
# No amount matches: maxIfs gives the whole number 0.
r["A20"] = '=maxIfs(S!A2:A6,S!B2:B6,9)'
r["C20"] = '=join(",",FALSE,A20)'
expected.append("no match\tR!C20\t" + str(float(0)))
wb.save("numbers.xlsx")
open("expected.txt", "w", encoding="utf-8").write("\n".join(expected) + "\n")
PY

# The cells of sheet SHEET of BOOK as "A1<TAB>value" lines (errors as their code).
cells() {
  "$py" - "$1" "$2" <<'PY'
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True)[sys.argv[2]]
for row in ws.iter_rows():
    for c in row:
        if c.value is not None:
            print("%s\t%s" % (c.coordinate, c.value))
PY
}
expect() { grep -P "^$1\t$2\t" expected.txt | cut -f3; }

for run in first second; do
  "$brivex" calc numbers.xlsx > "calc-$run.txt" 2>&1
  cells numbers.xlsx R > "R-$run.txt"
  cells numbers.xlsx P > "P-$run.txt"
  value() { grep -P "^$1\t" "R-$run.txt" | cut -f2; }
  shown() { grep -F "R!$1: " "calc-$run.txt" | sed 's/^ *R![A-Z0-9]*: //'; }
  for row in 1 2 3 4 5 6 7; do
    header="$(sed -n "$((2 * row - 1))p" expected.txt | cut -f1)"
    check "$run: join over computed $header" "$(expect "$header" "R!A$row")" "$(value "A$row")"
    check "$run: join over typed $header" "$(expect "$header" "R!A$row")" "$(value "B$row")"
    check "$run: regexExtract of computed $header" \
      "#VALUE! TypeError: expected string or bytes-like object, got 'float'" "$(shown "C$row")"
    check "$run: regexExtract of typed $header" "$(shown "C$row")" "$(shown "D$row")"
    check "$run: & over computed $header" "$(expect "$header" "R!E$row")" "$(value "E$row")"
    check "$run: & over typed $header" "$(expect "$header" "R!E$row")" "$(value "F$row")"
  done
  headers() { grep -P "^[A-Z]$1\t" "P-$run.txt" | cut -f2 | paste -sd,; }
  check "$run: pivot headers of computed quarters" "$(expect "pivot headers" "P!1")" "$(headers 1)"
  check "$run: pivot headers of typed quarters" "$(expect "pivot headers" "P!1")" "$(headers 4)"
  check "$run: pivot counts read back" "$(expect "pivot counts" "R!A8")" "$(value A8)"
  check "$run: group_by counts handed on" "$(expect "group counts" "R!B8")" "$(value B8)"
  check "$run: ID-card code" "$(expect "ID-card code" "R!C10")" "$(value C10)"
  check "$run: maxIfs without a match" "$(expect "no match" "R!C20")" "$(value C20)"
done

# The saved book read again, nothing calculated: the readers see what the
# calculation's readers saw.
for row in 1 4 7; do
  col="$(printf "\\x$(printf %x $((65 + row)))")"
  header="$(sed -n "$((2 * row - 1))p" expected.txt | cut -f1)"
  check "eval of the saved book: join over $header" "$(expect "$header" "R!A$row")" \
    "$("$brivex" eval --book numbers.xlsx "=join(\",\",TRUE,S!${col}2:${col}6)" 2>&1)"
done
check "eval of the saved book: the pivot's counts" "$(expect "pivot counts" "R!A8")" \
  "$("$brivex" eval --book numbers.xlsx '=join(",",TRUE,P!A8:B11)' 2>&1)"
# A function's own result, printed by eval, is the integer it returns.
check "eval: a function's whole number as it returns it" "2" "$("$brivex" eval '=quarter_of_year("2024-04-01")' 2>&1)"
check "eval: handed on, it is a float" "2.0" "$("$brivex" eval '=join(",",TRUE,quarter_of_year("2024-04-01"))' 2>&1)"

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
