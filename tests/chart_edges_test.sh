#!/usr/bin/env bash
# Chart pages from the tables users have, through `brivex dialog` and
# `brivex calc` on a real workbook: a range one blank row past the data,
# blank and text weights, flows from a node to itself and round a loop. The
# cell says what a page left out; a table with nothing to draw is an error,
# never a blank page. Prints "N passed, N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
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

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
