#!/usr/bin/env bash
# The formats a calculation saves on the dates of results, column by column
# (`brivex calc` on a real book, calculated twice): a column of a result
# holding times of day shows every date of it with its time, midnight's
# too ("yyyy-mm-dd hh:mm:ss;@"), whichever column of the result it is and
# whatever the column beside it holds; a column of whole days shows days
# ("yyyy/mm/dd;@"); a column of numbers stays "General". Spills, a fixed
# array area and an hourly forecast placed after another result on the
# sheet. Prints "N passed, N failed".
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/test_lib.sh"
cli_setup "$1"

# D!A:C days, hours (from midnight), numbers; D!E:F hours, days; D!H:I a
# series of 30 hours.
"$py" - <<'PY'
import datetime, openpyxl
wb = openpyxl.Workbook(); d = wb.active; d.title = "D"
d.append(["day", "hour", "n", "", "hour", "day", "", "hour", "v"])
day, hour = datetime.datetime(2024, 3, 1), datetime.datetime(2024, 3, 1)
for i in range(5):
    d.cell(i + 2, 1, day + datetime.timedelta(days=i))
    d.cell(i + 2, 2, hour + datetime.timedelta(hours=6 * i))  # 00:00, 06:00, ... 00:00
    d.cell(i + 2, 3, 5 - i)
    d.cell(i + 2, 5, hour + datetime.timedelta(hours=6 * i))
    d.cell(i + 2, 6, day + datetime.timedelta(days=i))
for i in range(30):
    d.cell(i + 2, 8, datetime.datetime(2024, 1, 1) + datetime.timedelta(hours=i))
    d.cell(i + 2, 9, 5 + (i % 6))
s = wb.create_sheet("S")
s["A1"] = "=sort(D!A2:C6,3)"      # days, hours, numbers: rows reversed
s["E1"] = "=sort(D!E2:F6,1,FALSE)"  # hours, days
s["H1"] = '=prophet(D!H1:I31,"hour","v",2)'
try:
    from openpyxl.worksheet.formula import ArrayFormula  # openpyxl 3.1
    s["N1"] = ArrayFormula("N1:P5", "=sort(D!A2:C6,3)")
except ImportError:  # openpyxl 3.0 (Debian 12)
    s["N1"] = "=sort(D!A2:C6,3)"
    s.formula_attributes["N1"] = {"t": "array", "ref": "N1:P5"}
wb.save("formats.xlsx")
PY

# formats BOOK SHEET RANGE ...: for each column range, a line with the
# formats of its cells that hold a value, each distinct one once with its
# count ("General" for a cell that shows no date).
formats() {
  "$py" - "$@" <<'PY'
import collections, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True)[sys.argv[2]]
for area in sys.argv[3:]:
    cells = [row[0] for row in ws[area]]
    count = collections.Counter(c.number_format if c.is_date else "General" for c in cells if c.value is not None)
    print(",".join(f"{k} x{v}" for k, v in sorted(count.items())))
PY
}
days="yyyy/mm/dd;@ x5" hours="yyyy-mm-dd hh:mm:ss;@ x5"
for run in 1 2; do
  calc formats.xlsx
  check "run $run: report" "calculated 4 formulas, 0 errors; saved formats.xlsx" "$(head -1 formats.xlsx.out)"
  check "run $run: parts well formed" "parts well formed" "$("$py" "$here/styles_books.py" well-formed formats.xlsx)"
  mapfile -t got < <(formats formats.xlsx S A1:A5 B1:B5 C1:C5 E1:E5 F1:F5 H2:H33 N1:N5 O1:O5)
  check "run $run: spill, days then hours: the days" "$days" "${got[0]-}"
  check "run $run: spill, days then hours: the hours, midnights too" "$hours" "${got[1]-}"
  check "run $run: spill, the numbers" "General x5" "${got[2]-}"
  check "run $run: spill, hours then days: the hours" "$hours" "${got[3]-}"
  check "run $run: spill, hours then days: the days" "$days" "${got[4]-}"
  check "run $run: an hourly forecast after them: every hour, midnights too" "yyyy-mm-dd hh:mm:ss;@ x32" "${got[5]-}"
  check "run $run: fixed area, days then hours: the days" "$days" "${got[6]-}"
  check "run $run: fixed area, days then hours: the hours" "$hours" "${got[7]-}"
done

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
