#!/usr/bin/env bash
# Chart titles taken from a cell, through `brivex calc` and `brivex eval` on
# real workbooks: an empty cell or a formula's "" gives no title (never
# "None", and not the function's default title) and the saved figure its
# time-stamped name; a number shows as the sheet shows it (2021, not
# 2021.0); a text as it is. Every title and unit parameter of the chart
# functions takes a cell this way. A ranking with a blank range of date
# columns is refused by its range, and no page is written.
# Prints "N passed, N failed".
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/test_lib.sh"
cli_setup "$1" BRIVEX_CHARTS_ASSETS=link
mkdir tmp
export TMPDIR="$PWD/tmp"

# Every title and unit parameter of the chart functions reads a cell as a
# title (the listing's kind "title").
"$brivex" functions > functions.txt 2>&1
check "every chart title and unit takes a cell as a title" "" "$("$py" - "$here" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from function_table import functions
for name, params, module in functions("functions.txt"):
    if module in ("cellplots", "candleplot"):
        for param, kind, _ in params:
            if param in ("title", "unit") and kind != "title":
                print("%s(%s: %s)" % (name, param, kind))
PY
)"

# One workbook per case, O!A1 holding the title: the funnel, the ranking
# (whose default title is "Bump Chart (Ranking)"), the income Sankey figure
# (always saved, named after its title) and a bar figure whose options are a
# range of cells, its title among them (saved too).
# case name | what O!A1 holds | the title shown | the saved file's name
cases='empty|None|||
formula ""|"=regexReplace(\"a\",\"a\",\"\")"|||
number 2021|2021|2021|2021.html
number 2.5|2.5|2.5|2.5.html
text|"销售"|销售|销售.html'
while IFS='|' read -r name held shown file; do
  dir="case-${name// /-}"
  mkdir "$dir"
  "$py" - "$dir/book.xlsx" "$held" <<'PY'
import ast, sys, openpyxl
path, held = sys.argv[1], ast.literal_eval(sys.argv[2])
wb = openpyxl.Workbook()
f = wb.active
f.title = "F"
for r in [["阶段", "值", "日期"], ["访问", 1000, "2024"], ["下单", 300, "2024"], ["支付", 120, "2025"]]:
    f.append(r)
n = wb.create_sheet("N")
for r in [["label", "color"], ["收入", "blue"], ["成本", "red"], ["利润", "green"]]:
    n.append(r)
for r, row in enumerate([["sourceRownum", "rownum", "value", "color"], [0, 1, 60, "pink"], [0, 2, 40, "lightgreen"]], 1):
    for c, v in enumerate(row, 4):
        n.cell(r, c, v)
o = wb.create_sheet("O")
o["A1"] = held
for r, (k, v) in enumerate([("x", "阶段"), ("y", "值"), ("title", held)], 1):
    o.cell(r, 3, k)
    o.cell(r, 4, v)
out = wb.create_sheet("Out")
out["A1"] = '=bc_funnel(F!$A$1:$B$4,"阶段","值",O!$A$1)'
out["A2"] = '=bc_rank(F!$A$1:$C$4,"日期","阶段","值",10,O!$A$1)'
out["A3"] = '=bc_Sankey_income(N!$A$1:$B$4,N!$D$1:$G$3,O!$A$1)'
out["A4"] = '=bar(F!$A$1:$B$4,TRUE,O!$C$1:$D$3)'
wb.save(path)
PY
  (cd "$dir" && "$brivex" calc book.xlsx > calc.txt 2>&1)
  check "$name: calc" "0" "$?"
  results="$("$py" - "$dir" <<'PY'
import glob, json, os, re, sys, openpyxl
folder = sys.argv[1]
ws = openpyxl.load_workbook(os.path.join(folder, "book.xlsx"), data_only=True)["Out"]
def title(page):
    # The chart's title: the page's option, or the figure's layout.
    text = open(os.path.join(folder, page), encoding="utf-8").read()
    figure = re.search(r"var figure = (\{.*?\});\nfigure\.config", text, re.S)
    if figure:
        return json.loads(figure.group(1))["layout"].get("title", {}).get("text", "")
    return "|".join(json.loads('"%s"' % t) for t in re.findall(r'"title":\{"text":"((?:[^"\\]|\\.)*)"', text))
print("funnel\t%s\t%s" % (ws["A1"].value, title("funnel.html")))
print("rank\t%s\t%s" % (ws["A2"].value, title("rank.html")))
for cell, what in (("A3", "income"), ("A4", "bar")):
    path = ws[cell].value or ""
    name = os.path.basename(path)
    # A name made of the time: "<ten digits>.html", "-2" for the second
    # one saved in a second.
    name = "<time>.html" if re.fullmatch(r"\d{10}(-\d+)?\.html", name) else name
    shown = title(os.path.basename(path)) if os.path.isfile(path) else "(no file %s)" % path
    print("%s\t%s\t%s" % (what, name, shown))
print("files\t%s" % " ".join(sorted(os.path.basename(p) for p in glob.glob(os.path.join(folder, "*.html")))))
PY
)"
  field() { grep -P "^$1\t" <<< "$results" | cut -f"$2"; }
  check "$name: funnel drawn" "输出漏斗图" "$(field funnel 2)"
  check "$name: funnel page title" "$shown" "$(field funnel 3)"
  check "$name: ranking drawn" "输出排名图" "$(field rank 2)"
  check "$name: ranking page title" "$shown" "$(field rank 3)"
  saved="${file:-<time>.html}"
  check "$name: income Sankey saved as" "$saved" "$(field income 2)"
  check "$name: income Sankey figure title" "$shown" "$(field income 3)"
  check "$name: bar figure saved as" "$saved" "$(field bar 2)"
  check "$name: bar figure title" "$shown" "$(field bar 3)"
  check "$name: no page named None" "" "$(field files 2 | tr ' ' '\n' | grep -i '^none')"
done <<< "$cases"

# eval: the funnel's title from an empty cell, and from a multi-cell range
# (refused by the argument rule).
cd case-empty || exit 1
rm -f funnel.html
check "eval: title from an empty cell" "输出漏斗图" "$("$brivex" eval --book book.xlsx '=bc_funnel(F!A1:B4,"阶段","值",O!A1)' 2>&1)"
check "eval: the funnel page has no title" '"title":{"text":""}' "$(grep -o '"title":{"text":"[^"]*"}' funnel.html)"
check "eval: a range as the title" \
  "#VALUE! TypeError: Argument 'title' has incorrect type (expected a single value, got list)" \
  "$("$brivex" eval --book book.xlsx '=bc_pie_bar(F!A1:B4,"阶段","值",O!C1:D2)' 2>&1)"
cd ..

# A ranking of a wide table with a blank range of date columns draws
# nothing: refused naming the range (as a table without rows is), no page.
mkdir blank && cd blank || exit 1
"$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook()
w = wb.active
w.title = "W"
for r in [["名称", None, None], ["甲", 3, 4], ["乙", 5, 1]]:
    w.append(r)
out = wb.create_sheet("Out")
out["A1"] = '=bc_rank_wind(W!$A$1:$C$3,W!$B$1:$C$1,"名称",10,"排名")'
out["A2"] = '=map_ts(W!$A$1:$C$3,"名称",W!$B$1:$C$1)'
wb.save("blank.xlsx")
PY
calc_out="$("$brivex" calc blank.xlsx 2>&1)"
check "blank date columns: ranking refused by its range" \
  "Out!A1: #VALUE! ValueError: 列名区域 W!B1:C1 是空的（date_columns 没有列名），没有可画的内容" \
  "$(grep -F 'Out!A1: ' <<< "$calc_out" | sed 's/^ *//')"
check "blank date columns: map time series refused by its range" \
  "Out!A2: #VALUE! ValueError: 列名区域 W!B1:C1 是空的（date_columns 没有列名），没有可画的内容" \
  "$(grep -F 'Out!A2: ' <<< "$calc_out" | sed 's/^ *//')"
check "blank date columns: no page written" "" "$(ls ./*.html 2>/dev/null)"
cd ..

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
