#!/usr/bin/env bash
# Chart pages from the tables users have, through `brivex dialog` and
# `brivex calc` on a real workbook: a range one blank row past the data,
# blank and text weights and values, flows from a node to itself and round a
# loop, an error as the whole table (a deleted data sheet). The cell says
# what a page left out; a table with nothing to draw is an error, never a
# blank page. Prints "N passed, N failed".
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/test_lib.sh"
cli_setup "$1" BRIVEX_CHARTS_ASSETS=link

"$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "词云"
for r in [["词语", "权重"], ["数据", 10], ["图表", None], ["分析", "多"], ["报告", 7], ["模型", 0]]:
    ws.append(r)
flows = wb.create_sheet("桑基")
for r in [["来源", "去向", "金额", "类别"], ["工资", "收入", 5000, "甲"], ["收入", "收入", 3000, "甲"],
          ["收入", "房租", 2000, "甲"], ["房租", "工资", 1000, "甲"], ["房租", "押金", 500, "甲"]]:
    flows.append(r)
out = wb.create_sheet("Out")
out["A2"] = '=bc_sankey(桑基!$A$1:$D$7, "来源", "去向", "金额", "类别")'   # one blank row past the data
out["A3"] = '=bc_sankey(桑基!$A$1:$D$7, "来源", "来源", "金额", "")'       # the same column twice
out["A4"] = '=bc_WordCloud(词云!$A$1:$A$4, "词语", "词语")'                # words as weights
wb.save("book.xlsx")
PY
# The word cloud's dialog, its range picked one blank row past the data.
printf '{"steps":[{"pick":"range","answer":"词云!$A$1:$B$7"},%s{"press":"ok"}]}' \
  '{"choose":"word_column","value":"词语"},{"choose":"weight_column","value":"权重"},' > wordcloud.json
"$brivex" dialog wordcloud book.xlsx --cell Out!A1 --answers wordcloud.json >/dev/null 2>&1
check "word cloud dialog exit" "0" "$?"
calc_out="$("$brivex" calc book.xlsx 2>&1)"
values="$("$py" -c '
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True)["Out"]
for r in range(1, 5):
    print("A%d\t%s" % (r, ws["A%d" % r].value))' book.xlsx)"
value() { grep -P "^$1\t" <<< "$values" | cut -f2; }
check "word cloud cell" "输出词云图（略去 2 行。权重不是数字：图表、分析）" "$(value A1)"
check "word cloud page keeps the three words" '[{"name":"数据","value":10.0},{"name":"报告","value":7.0},{"name":"模型","value":0.0}]' \
  "$("$py" -c '
import re, sys
page = open(sys.argv[1], encoding="utf-8").read()
print(re.search(r"\"data\":(\[\{\"name\".*?\}\])", page).group(1))' wordcloud.html)"
check "Sankey cell" "输出桑基图（略去 2 行。来源与去向相同：收入→收入；成环：房租→工资）" "$(value A2)"
check "Sankey page keeps three flows" "3" "$("$py" -c '
import re, sys
page = open(sys.argv[1], encoding="utf-8").read()
print(len(re.findall(r"\{\"source\":", page)))' chart.html)"
check "Sankey with nothing to draw" \
  "Out!A3: #VALUE! ValueError: 桑基图没有可画的流向（略去 5 行。来源与去向相同：工资→工资、收入→收入、收入→收入、房租→房租、房租→房租）" \
  "$(grep -F 'Out!A3: ' <<< "$calc_out" | sed 's/^ *//')"
check "word cloud with nothing to draw" \
  "Out!A4: #VALUE! ValueError: 词云图没有可画的词（略去 3 行。权重不是数字：数据、图表、分析）" \
  "$(grep -F 'Out!A4: ' <<< "$calc_out" | sed 's/^ *//')"

# A funnel with a blank and a text value leaves their rows out and says so;
# a network with a blank weight names its column and row.
"$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "漏斗"
for r in [["阶段", "人数"], ["访问", 1000], ["咨询", None], ["下单", 300], ["支付", "多"], ["复购", 50]]:
    ws.append(r)
net = wb.create_sheet("网络")
for r in [["源", "目标", "权重"], ["A", "B", 2], ["B", "C", None], ["C", "A", 1]]:
    net.append(r)
out = wb.create_sheet("Out")
out["A1"] = '=bc_funnel(漏斗!$A$1:$B$6, "阶段", "人数", "转化")'
out["A2"] = '=bc_Network(网络!$A$1:$C$4, "源", "目标", "权重")'
wb.save("blanks.xlsx")
PY
calc_out="$("$brivex" calc blanks.xlsx 2>&1)"
check "funnel cell" "输出漏斗图（略去 2 行。没有数值：咨询；数值不是数字：支付）" \
  "$("$py" -c 'import openpyxl; print(openpyxl.load_workbook("blanks.xlsx", data_only=True)["Out"]["A1"].value)')"
check "funnel page keeps the three stages" '访问,下单,复购' "$("$py" -c '
import re
page = open("funnel.html", encoding="utf-8").read()
print(",".join(re.findall(r"\{\"name\":\"([^\"]*)\",\"value\"", page)))')"
check "network blank weight names column and row" \
  "Out!A2: #VALUE! ValueError: cannot convert float NaN to integer（权重列“权重”表头下第 2 行：空）" \
  "$(grep -F 'Out!A2: ' <<< "$calc_out" | sed 's/^ *//')"

# An error as the whole table is the cell's error and no page is written:
# every chart function (as `brivex functions` lists them) with its table
# given as a range on a sheet the workbook lacks, 1/0, #REF! and a cell
# showing #N/A. An error cell inside the range stays data. A table with no
# row under its header (the header alone, or blank rows below it) is a
# ValueError naming its range: no page, no status text.
mkdir errors && cd errors || exit 1
mkdir tmp
"$brivex" functions > functions.txt 2>&1
"$py" - "$here" <<'PY'
import sys, openpyxl
sys.path.insert(0, sys.argv[1])
from function_table import functions
wb = openpyxl.Workbook()
data = wb.active
data.title = "数据"
data["A1"] = "#N/A"
for r in [["词语", "权重"], ["数据", 10], ["图表", "#N/A"], ["分析", 6]]:
    data.append(r)
out = wb.create_sheet("Out")
tables = {"旧数据!$A$1:$B$20": "#REF!", "1/0": "#DIV/0!", "#REF!": "#REF!", "数据!$A$1": "#N/A",
          "数据!$A$2:$B$2": "#VALUE!", "表头!$A$1:$C$4": "#VALUE!"}
heads = wb.create_sheet("表头")
heads.append(["甲", "乙", "丙"])
filler = {"str": '"a"', "int": "1", "float": "1", "list": "数据!$A$2", "value": '"a"', "bool": "FALSE"}
row = 0
with open("expected.tsv", "w", encoding="utf-8") as expected:
    for name, params, module in functions("functions.txt"):
        if module not in ("cellplots", "candleplot") or not params or params[0][1] not in ("table", "array", "cells"):
            continue
        for table, error in tables.items():
            args = [table if kind in ("table", "array", "cells") else filler.get(kind, "\"a\"")
                    for _, kind, default in params if not default]
            row += 1
            out.cell(row, 1, "=%s(%s)" % (name, ",".join(args)))
            expected.write("%s(%s)\t%s\n" % (name, table, error))
out.cell(row + 1, 1, '=bc_WordCloud(数据!$A$2:$B$5,"词语","权重")')
# Every table that is not the first argument, given the header alone, the
# other tables a header over rows: one cell each on sheet "Later".
later = wb.create_sheet("Later")
row = 0
with open("later.tsv", "w", encoding="utf-8") as listed:
    for name, params, module in functions("functions.txt"):
        if module not in ("cellplots", "candleplot"):
            continue
        required = [kind for _, kind, default in params if not default]
        for i, kind in enumerate(required):
            if i == 0 or kind != "table":
                continue
            args = ["表头!$A$1:$C$1" if j == i else "数据!$A$2:$B$5" if k in ("table", "array", "cells")
                    else filler.get(k, "\"a\"") for j, k in enumerate(required)]
            row += 1
            later.cell(row, 1, "=%s(%s)" % (name, ",".join(args)))
            listed.write("Later!A%d\t%s argument %d\n" % (row, name, i + 1))
wb.save("errors.xlsx")
PY
calc_out="$(TMPDIR="$PWD/tmp" "$brivex" calc errors.xlsx 2>&1)"
check "error tables: every chart function" "yes" "$(grep -c . expected.tsv | awk '{print ($1 >= 150 ? "yes" : "no: " $1)}')"
check "error tables: each cell is its table's error" "" "$("$py" - <<'PY'
import openpyxl
ws = openpyxl.load_workbook("errors.xlsx", data_only=True)["Out"]
for i, line in enumerate(open("expected.tsv", encoding="utf-8"), 1):
    call, error = line.rstrip("\n").split("\t")
    if ws.cell(i, 1).value != error:
        print("%s: %s" % (call, ws.cell(i, 1).value))
PY
)"
for range in '数据!A2:B2' '表头!A1:C4'; do
  check "header-only table $range: every chart function refused naming it" "$(grep -c "	#VALUE!$" expected.tsv | awk '{print $1 / 2}')" \
    "$(grep -c -F ": #VALUE! ValueError: 数据区域 $range 没有数据行（表头下面是空的），没有可画的内容" <<< "$calc_out")"
done
check "header-only table after the first argument: some chart function takes one" "yes" \
  "$(grep -q . later.tsv && echo yes || echo no)"
while IFS=$'\t' read -r cell call; do
  check "header-only table as $call: refused naming it" "1" \
    "$(grep -c -x -F "  $cell: #VALUE! ValueError: 数据区域 表头!A1:C1 没有数据行（表头下面是空的），没有可画的内容" <<< "$calc_out")"
done < later.tsv
check "error tables: a missing sheet named" "yes" \
  "$(grep -q '^  Out!A1: #REF! no sheet named 旧数据$' <<< "$calc_out" && echo yes || echo no)"
check "error tables: only the word cloud over data drew a page" "./wordcloud.html" "$(find . -name '*.html' | sort)"
check "error cell inside a range stays data" "输出词云图（略去 1 行。权重不是数字：图表）" \
  "$("$py" -c 'import openpyxl; ws = openpyxl.load_workbook("errors.xlsx", data_only=True)["Out"]; print(ws.cell(ws.max_row, 1).value)')"
cd ..

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
