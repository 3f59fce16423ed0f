#!/usr/bin/env bash
# The plotting family from formulas in `brivex calc`: options as a JSON text
# or a two-column name/value range, the trail switch, a header-range path,
# saving beside the workbook, and the errors a cell shows for options the
# builder does not take. Prints "N passed, N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
cli_setup "$1" BRIVEX_CHARTS_ASSETS=link
mkdir book

# cell | formula | what the cell calculates to ({work}: the work folder)
cases='
H1|=scatter(A1:D7, FALSE, "{""x"": ""销量"", ""y"": ""利润"", ""color"": ""地区""}")|输出到浏览器
H2|=line(A1:D7, FALSE, F1:G5)|输出到浏览器
H3|=bar(A1:D7, TRUE, "{""x"": ""年"", ""y"": ""销量"", ""title"": ""../销量""}")|{work}/book/__销量.html
H4|=pie(A1:D7, FALSE)|#VALUE! ValueError: pie() needs the option '"'"'names'"'"' or '"'"'values'"'"'
H5|=pie(A1:D7, FALSE, "{""names"": ""地区"", ""colour"": ""红""}")|#VALUE! TypeError: pie() got an unexpected keyword argument '"'"'colour'"'"'
H6|=histogram(A1:D7, FALSE, 5)|#VALUE! TypeError: kwargs must be a mapping (a JSON object text or a two-column range), got 5.0
H7|=bc_Sunburst(A1:D7, "$C$1:$A$1", "销量")|输出到浏览器
H8|=bc_Treemap(A1:D7, "地区，年", "无此列")|#VALUE! KeyError: '"'"'无此列'"'"'
H9|=line(A1:D7, FALSE, "{""x"": ""销量"", ""y"": ""利润"", ""animation_frame"": ""年"", ""trial"": true}")|#VALUE! KeyError: '"'"'animation_group'"'"'
'
"$py" - "$work/book/figures.xlsx" "$cases" <<'PY'
import sys, openpyxl
path, cases = sys.argv[1], sys.argv[2]
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "数据"
rows = [["年", "地区", "销量", "利润"], [2022, "华东", 100, 12.5], [2022, "华南", 80, 7], [2023, "华东", 120, 13],
        [2023, "华南", 90, 11], [2024, "华东", 140, 9.5], [2024, "华南", 95, 6]]
for r in rows:
    ws.append(r)
for i, (k, v) in enumerate([("x", "销量"), ("y", "利润"), ("color", "地区"), ("animation_frame", "年"),
                            ("animation_group", "地区")]):
    ws.cell(row=i + 1, column=6, value=k)
    ws.cell(row=i + 1, column=7, value=v)
ws["F6"], ws["G6"] = "trial", "true"
for line in cases.strip().splitlines():
    cell, formula, _ = line.split("|")
    ws[cell] = formula
wb.save(path)
PY
# The name/value range reaches down to row 6 (the trail switch).
"$py" -c 'import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1]); wb["数据"]["H2"]="=line(A1:D7, FALSE, F1:G6)"; wb.save(sys.argv[1])' "$work/book/figures.xlsx"
out="$("$brivex" calc book/figures.xlsx 2>&1)"
values="$("$py" -c '
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True)["数据"]
for r in range(1, 10):
    print("H%d\t%s" % (r, ws["H%d" % r].value))' book/figures.xlsx)"
while IFS='|' read -r cell formula expected; do
  [[ -z "$cell" ]] && continue
  expected="${expected//\{work\}/$work}"
  if [[ "$expected" == "#"* ]]; then
    got="$(grep -F "数据!$cell: " <<< "$out")"
    got="${got#*$cell: }"
  else
    got="$(grep -P "^$cell\t" <<< "$values" | cut -f2)"
  fi
  check "$cell $formula" "$expected" "$got"
done <<< "$cases"
check "saved page" "yes" "$([[ -s "$work/book/__销量.html" ]] && echo yes || echo no)"

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
