#!/usr/bin/env bash
# Saved figures keep their own files, and dates and formatted cells read as
# the sheet shows them, through `brivex calc` and `brivex eval` on a real
# workbook: three figures saved without a title in one calculation (two
# pies and an income Sankey figure) each name a file of their own holding
# their own figure ("<seconds>.html", then "-2", "-3" within one second);
# two figures with one title replace each other; a time of day written as
# programs write it (08:30 as 45322.35416666666) reads 08:30:00 in a
# title, a column name and `brivex eval`, never 08:29:59.999999; a title
# cell gives the text its number format shows ("25%", "1,234.50元").
# Prints "N passed, N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
cli_setup "$1" BRIVEX_CHARTS_ASSETS=link
mkdir book

"$py" - "$work/book/figures.xlsx" <<'PY'
import sys, openpyxl
wb = openpyxl.Workbook()
d = wb.active
d.title = "数据"
for r, row in enumerate([["类", "值", None, "类", "值"], ["甲", 1, None, "丙", 3], ["乙", 2, None, "丁", 4]], 1):
    for c, v in enumerate(row, 1):
        if v is not None:
            d.cell(r, c, v)
n = wb.create_sheet("N")
for r in [["label", "color"], ["营业收入", "blue"], ["营业成本", "red"]]:
    n.append(r)
for c, v in enumerate(["sourceRownum", "rownum", "value", "color"], 4):
    n.cell(1, c, v)
for c, v in enumerate([0, 1, 60, "pink"], 4):
    n.cell(2, c, v)
o = wb.create_sheet("O")
# 2024-01-31 08:30 as a program writes it: one binary fraction short of 08:30.
o["A1"] = 45322.35416666666
o["A1"].number_format = "yyyy-mm-dd hh:mm"
o["A2"] = 0.25
o["A2"].number_format = "0%"
o["A3"] = 1234.5
o["A3"].number_format = '#,##0.00"元"'
# A table whose value column is headed by that moment.
t = wb.create_sheet("T")
t["A1"] = "类"
t["B1"] = 45322.35416666666
t["B1"].number_format = "yyyy-mm-dd hh:mm"
for r, (k, v) in enumerate([("甲", 1), ("乙", 2)], 2):
    t.cell(r, 1, k)
    t.cell(r, 2, v)
out = wb.create_sheet("Out")
pie = '=pie(数据!$%s$1:$%s$3, TRUE, "{""names"": ""类"", ""values"": ""值""%s}")'
out["A1"] = pie % ("A", "B", "")
out["A2"] = pie % ("D", "E", "")
out["A3"] = '=bc_Sankey_income(N!$A$1:$B$3, N!$D$1:$G$2, "")'
out["A4"] = pie % ("A", "B", ', ""title"": ""同名""')
out["A5"] = pie % ("D", "E", ', ""title"": ""同名""')
out["B1"] = '=bc_Sankey_income(N!$A$1:$B$3, N!$D$1:$G$2, O!$A$1)'
out["B2"] = '=bc_Sankey_income(N!$A$1:$B$3, N!$D$1:$G$2, O!$A$2)'
out["B3"] = '=bc_Sankey_income(N!$A$1:$B$3, N!$D$1:$G$2, O!$A$3)'
out["B4"] = '=bar(T!$A$1:$B$3, TRUE, "{""x"": ""类"", ""y"": ""2024-01-31 08:30:00"", ""title"": ""按时间""}")'
wb.save(sys.argv[1])
PY

calc_out="$(cd book && "$brivex" calc figures.xlsx 2>&1)"
check "calc: every figure drawn" "calculated 9 formulas, 0 errors; saved figures.xlsx" "$(head -1 <<< "$calc_out")"

# cell, the file it names (relative to the book's folder; "<time>" for ten
# digits), the figure's title and the labels it draws.
results="$("$py" - "$work/book" <<'PY'
import json, os, re, sys, openpyxl
folder = sys.argv[1]
ws = openpyxl.load_workbook(os.path.join(folder, "figures.xlsx"), data_only=True)["Out"]
def figure(path):
    text = open(path, encoding="utf-8").read()
    return json.loads(re.search(r"var figure = (\{.*?\});\nfigure\.config", text, re.S).group(1))
for cell in ("A1", "A2", "A3", "A4", "A5", "B1", "B2", "B3", "B4"):
    path = ws[cell].value or ""
    if not os.path.isfile(path) or os.path.dirname(path) != folder:
        print("%s\t(no file %s)" % (cell, path))
        continue
    fig = figure(path)
    trace = fig["data"][0]
    labels = trace.get("labels") or trace.get("node", {}).get("label") or []
    axis = fig["layout"].get("yaxis", {}).get("title", {}).get("text", "")
    name = re.sub(r"^\d{10}", "<time>", os.path.basename(path))
    print("\t".join([cell, name, fig["layout"].get("title", {}).get("text", ""), ",".join(labels), axis]))
PY
)"
field() { grep -P "^$1\t" <<< "$results" | cut -f"$2"; }

# Untitled: each cell its own file, holding its own figure.
for cell in A1 A2 A3; do
  check "untitled $cell: a time-named file of its own" "yes" \
    "$([[ "$(field $cell 2)" =~ ^\<time\>(-[23])?\.html$ ]] && echo yes || echo "no: $(field $cell 2)")"
done
check "untitled: three files" "3" "$(printf '%s\n' "$(field A1 2)" "$(field A2 2)" "$(field A3 2)" | sort -u | wc -l)"
check "untitled A1 draws its own pie" "甲,乙" "$(field A1 4)"
check "untitled A2 draws its own pie" "丙,丁" "$(field A2 4)"
check "untitled A3 draws its own Sankey figure" "<b>营业收入</b>,<b>营业成本</b>" "$(field A3 4)"
check "untitled: time-named pages in the folder" "3" "$(ls book | grep -cE '^[0-9]{10}(-[0-9]+)?\.html$')"

# Titled alike: one file, the later figure's.
check "titled A4 names 同名.html" "同名.html" "$(field A4 2)"
check "titled A5 names 同名.html" "同名.html" "$(field A5 2)"
check "titled: the later figure stays" "丙,丁" "$(field A5 4)"

# Title cells as they show.
check "date-time title" "2024-01-31 08:30" "$(field B1 3)"
check "date-time title's file" "2024-01-31 08_30.html" "$(field B1 2)"
check "percent title" "25%" "$(field B2 3)"
check "percent title's file" "25%.html" "$(field B2 2)"
check "amount title" "1,234.50元" "$(field B3 3)"
check "a date-time header names its column" "按时间.html|2024-01-31 08:30:00" "$(field B4 2)|$(field B4 5)"
check "no page names 08:29:59.999999" "" "$(ls book | grep -F '08_29')"

# eval prints a cell's moment; a title cell reads as in a calculation.
cd book || exit 1
check "eval: a date-time cell" "2024-01-31 08:30:00" "$("$brivex" eval --book figures.xlsx '=O!A1' 2>&1)"
check "eval: a date-time header" "2024-01-31 08:30:00" "$("$brivex" eval --book figures.xlsx '=T!B1' 2>&1)"
check "eval: the title a figure gets" "$work/book/25%.html" \
  "$("$brivex" eval --book figures.xlsx '=bc_Sankey_income(N!$A$1:$B$3, N!$D$1:$G$2, O!$A$2)' 2>&1)"
cd ..

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
