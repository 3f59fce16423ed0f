#!/usr/bin/env bash
# The plotting family from formulas in `brivex calc`: options as a JSON text
# or a two-column name/value range, the trail switch, a header-range path
# (header cells, whole columns, header and data, a title row above),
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
H10|=bc_Treemap(层级!$A$1:$E$9, "层级!$A$1:$C$1", "数值")|输出到浏览器
H11|=bc_Sunburst(层级!$A$1:$E$9, "层级!$A$1", "数值")|输出到浏览器
H12|=bc_Treemap(A1:D7, "$B$1", "销量")|输出到浏览器
H13|=bc_Sunburst(层级!$A$1:$E$9, "'"'"'无此表'"'"'!$A$1:$B$1", "数值")|#VALUE! ValueError: path '"'"'无此表'"'"'!$A$1:$B$1: the workbook has no sheet '"'"'无此表'"'"'
H14|=treemap(层级!$A$1:$E$9, FALSE, "{""path"": [""大类"", ""子类"", ""子子类""], ""values"": ""数值"", ""color"": ""产地"", ""hover_name"": ""产地""}")|输出到浏览器
H15|=bar(A1:D7, FALSE, "{""x"": ""销量"", ""y"": ""地区"", ""color"": ""利润""}")|输出到浏览器
H16|=bc_pie_ts(时间!$A$1:$C$11, "月", "名称", "值", "按月")|输出饼图序列
H17|=bc_Map_ts(时间!$A$1:$C$11, "月", "名称", "值", "china", "按月")|输出地图序列
H18|=bc_pie_ts(时间!$E$1:$G$4, "月", "名称", "值", "重复")|#VALUE! ValueError: Index contains duplicate entries, cannot reshape: two rows for 甲 on 2 (row 4)
H19|=bc_Treemap(层级!$A$1:$E$9, "层级!$A:$C", "数值")|输出到浏览器
H20|=bc_Sunburst(层级!$A$1:$E$9, "层级!$A$1:$B$9", "数值")|输出到浏览器
H21|=bc_Treemap(层级!$A$1:$E$9, "层级!$A$2:$C$3", "数值")|#VALUE! ValueError: 路径区域 层级!$A$2:$C$3 里没有表头：第一行（电子产品、手机、苹果）不是数据区域的列名，请选表头里的路径列
H22|=bc_Sunburst(标题!$A$3:$C$6, "标题!$A:$B", "数值")|输出到浏览器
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
# A hierarchy on its own sheet: a ragged branch (服饰 has no third level) and a
# text column that differs within some parents.
tree = wb.create_sheet("层级")
for r in [["大类", "子类", "子子类", "数值", "产地"], ["电子产品", "手机", "苹果", 30000, "美国"],
          ["电子产品", "手机", "华为", 25000, "中国"], ["电子产品", "电脑", "联想", 18000, "中国"],
          ["家居用品", "厨房", "锅具", 8000, "中国"], ["家居用品", "客厅", "沙发", 15000, "中国"],
          ["服饰", "男装", None, 12000, "中国"], ["服饰", "女装", None, 13000, "法国"], ["食品", None, None, 5000, "中国"]]:
    tree.append(r)
# A long table whose months are numbers (played 1, 2, 3, 10, 11), and one
# with two rows for one name and month.
steps = wb.create_sheet("时间")
steps.append(["月", "名称", "值", None, "月", "名称", "值"])
for i, (m, n, v) in enumerate([(10, "甲", 5), (2, "甲", 3), (1, "甲", 1), (11, "甲", 6), (3, "甲", 4),
                               (10, "乙", 2), (2, "乙", 2), (1, "乙", 2), (11, "乙", 2), (3, "乙", 2)]):
    steps.append([m, n, v])
for i, r in enumerate([[1, "甲", 1], [2, "甲", 2], [2, "甲", 3]]):
    for j, v in enumerate(r):
        steps.cell(row=i + 2, column=5 + j, value=v)
# A table under a title row: a path of whole columns skips the title.
titled = wb.create_sheet("标题")
titled.append(["水果蔬菜销量"])
titled.append([])
for r in [["大类", "品名", "数值"], ["水果", "苹果", 5], ["水果", "梨", 3], ["蔬菜", "白菜", 4]]:
    titled.append(r)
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
for r in range(1, 23):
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
# The timelines play the numeric months by value.
order() { "$py" -c '
import re, sys
page = open(sys.argv[1], encoding="utf-8").read()
m = re.search(r"\"timeline\":\s*\{.*?\"data\":\s*(\[[^\]]*\])", page, re.S)
print(m.group(1).replace(" ", "").replace("\n", "") if m else "no timeline")' "$1"; }
check "pie timeline order" '["1","2","3","10","11"]' "$(order piets.html)"
check "map timeline order" '["1","2","3","10","11"]' "$(order geomap.html)"
check "saved page" "yes" "$([[ -s "$work/book/__销量.html" ]] && echo yes || echo no)"

# The treemap dialog with its path picked as whole columns (the natural
# pick): the formula it writes draws.
printf '{"steps":[{"pick":"range","answer":"层级!$A$1:$E$9"},{"pick":"path","answer":"层级!$A:$C"},%s]}' \
  '{"choose":"value_column","value":"数值"},{"press":"ok"}' > treemap.json
"$brivex" dialog treemap book/figures.xlsx --cell 层级!J1 --answers treemap.json >/dev/null 2>&1
check "treemap dialog exit" "0" "$?"
"$brivex" calc book/figures.xlsx >/dev/null 2>&1
check "treemap dialog's whole-column path" '=bc_Treemap($A$1:$E$9, "$A:$C", "数值")|输出到浏览器' "$("$py" -c '
import sys, openpyxl
f = openpyxl.load_workbook(sys.argv[1])["层级"]["J1"].value
v = openpyxl.load_workbook(sys.argv[1], data_only=True)["层级"]["J1"].value
print(f"{f}|{v}")' book/figures.xlsx)"

# ---- the shown pages' temporary folder -------------------------------------
# Pages go into "brivex-figures-<uid>/run-<pid>" under $TMPDIR only when that
# folder is the user's own: one another user made first (a page planted in
# it), or a link, is never used; a fresh private folder beside it is. Folders
# 0700, pages 0600. Pages of finished runs stay for a day; older ones go.
uid="$(id -u)"
export TMPDIR="$work/tmp" BRIVEX_NO_BROWSER=0 BROWSER="$work/record-browser"
mkdir -p tmp elsewhere
printf '#!/bin/sh\necho "$1" >> "%s/opened.txt"\n' "$work" > record-browser
chmod 755 record-browser
"$py" -c '
import openpyxl
wb = openpyxl.Workbook(); ws = wb.active
for r in (["x", "y"], [1, 2], [2, 4]): ws.append(r)
ws["D1"] = "=scatter(A1:B3, FALSE, \"{\"\"x\"\": \"\"x\"\", \"\"y\"\": \"\"y\"\"}\")"
wb.save("show.xlsx")'
root="$work/tmp/brivex-figures-$uid"
opened() { tail -1 opened.txt 2>/dev/null; }
show() { rm -f opened.txt; "$brivex" calc show.xlsx >/dev/null 2>&1; }
modes() {  # the page's folder, its parent and the page
  local page="$(opened)"
  echo "$(stat -c %a "$(dirname "$(dirname "$page")")") $(stat -c %a "$(dirname "$page")") $(stat -c %a "$page")"
}
show
check "figures folder: fresh, the page opened from it" "yes" "$([[ "$(opened)" == "$root"/run-*/figure-1.html ]] && echo yes || echo "no: $(opened)")"
check "figures folder: private folders, private page" "700 700 600" "$(modes)"
# An older brivex's folder of the user's own, open to all: narrowed.
chmod 755 "$root"
show
check "figures folder: own folder narrowed" "700" "$(stat -c %a "$root")"
# A link to another folder: never followed.
rm -rf "$root"
ln -s "$work/elsewhere" "$root"
show
check "figures folder: a link is not followed" "yes|0" \
  "$([[ "$(opened)" == "$root"-*/run-*/figure-1.html ]] && echo yes || echo "no: $(opened)")|$(ls elsewhere | wc -l)"
check "figures folder: the fresh one is private" "700 700 600" "$(modes)"
rm -f "$root"
rm -rf "$root"-*
# Another user's folder with a page planted in it (only root can make one).
if [[ "$uid" == 0 ]]; then
  mkdir -p "$root/run-1" && echo planted > "$root/run-1/figure-1.html"
  chmod -R 777 "$root" && chown -R 65534:65534 "$root"
  show
  check "figures folder: another user's is not used" "yes|planted" \
    "$([[ "$(opened)" == "$root"-*/run-*/figure-1.html ]] && echo yes || echo "no: $(opened)")|$(cat "$root/run-1/figure-1.html")"
  check "figures folder: the fresh one is private" "700 700 600" "$(modes)"
  rm -rf "$root" "$root"-*
else
  echo "skipped: another user's folder (needs root to make one)"
fi
# Finished runs: one written an hour ago stays (a slow browser still finds its
# page), one written two days ago goes; a running process's stays.
show
pid_max="$(cat /proc/sys/kernel/pid_max)"
recent="$root/run-$((pid_max + 1))" old="$root/run-$((pid_max + 2))" live="$root/run-$$"
mkdir -p "$recent" "$old" "$live"
touch -d '1 hour ago' "$recent"
touch -d '2 days ago' "$old" "$live"
show
check "figures folder: an hour-old run kept, a two-day-old run removed, a live one kept" "yes no yes" \
  "$([[ -d "$recent" ]] && echo yes || echo no) $([[ -d "$old" ]] && echo yes || echo no) $([[ -d "$live" ]] && echo yes || echo no)"
# A run's age is that of its newest page, not of its folder nor of the page
# listed first: a page written now into a folder two days old keeps it,
# whichever of its pages the folder lists first (the two runs of two pages
# list theirs in one order, their ages swapped). Only "run-" and digits name
# a run: "run-<n>abc" or "run-+<n>" are not the folders of run <n>.
# (name before and after the number | when figure-1, figure-2... were
# written | the folder after)
run_cases='
run-||now|kept
run-||2 days ago|removed
run-||2 days ago,now|kept
run-||now,2 days ago|kept
run-||2 days ago,2 days ago|removed
run-|abc|2 days ago|kept
run-+||2 days ago|kept
'
n=7
while IFS='|' read -r before after page_ages wanted; do
  [[ -z "$before" ]] && continue
  name="$before$((pid_max + n++))$after"
  mkdir -p "$root/$name"
  IFS=',' read -r -a ages <<<"$page_ages"
  for i in "${!ages[@]}"; do touch -d "${ages[i]}" "$root/$name/figure-$((i + 1)).html"; done
  touch -d '2 days ago' "$root/$name"
done <<<"$run_cases"
show
n=7
while IFS='|' read -r before after page_ages wanted; do
  [[ -z "$before" ]] && continue
  name="$before$((pid_max + n++))$after"
  check "figures folder: $before<n>$after with pages written $page_ages" "$wanted" \
    "$([[ -d "$root/$name" ]] && echo kept || echo removed)"
done <<<"$run_cases"
# The usual name taken (a link): every run makes a fallback folder of its
# own, and they are cleaned like the usual one. A fallback whose finished
# run was written two days ago goes whole, as does an empty one unchanged
# for two days; one written an hour ago, one whose run is alive and a fresh
# empty one (its run about to write) stay; a link, a file or a folder open
# to others named like a fallback are not touched (nor what a link leads to).
rm -rf "$root"
ln -s "$work/elsewhere" "$root"
fallback_of() { dirname "$(dirname "$(opened)")"; }
show
first="$(fallback_of)"
show
second="$(fallback_of)"
check "fallbacks: one per run, beside the usual name" "yes" \
  "$([[ "$first" == "$root"-?????? && "$second" == "$root"-?????? && "$first" != "$second" ]] && echo yes || echo no)"
mv "$first"/run-* "$first/run-$((pid_max + 3))"
mv "$second"/run-* "$second/run-$((pid_max + 4))"
touch -d '2 days ago' "$first"/run-*/* "$first"/run-* "$first"
touch -d '1 hour ago' "$second"/run-*
mkdir -m 700 "$root-Living" "$root-Opened" target && mkdir -m 700 "$root-Living/run-$$" "target/run-$((pid_max + 5))"
chmod 755 "$root-Opened" && mkdir "$root-Opened/run-$((pid_max + 6))"
ln -s "$work/target" "$root-Linked"
touch "$root-AFile0"
mkdir -m 700 "$root-Empty0" "$root-Fresh0" && touch -d '2 days ago' "$root-Empty0"
touch -d '2 days ago' "$root-Living/run-$$" "$root-Opened"/run-* target/run-*
show
third="$(fallback_of)"
kept() { [[ -e "$1" || -L "$1" ]] && echo yes || echo no; }
check "fallbacks: the two-day-old ones removed, the others kept, the new run's in use" \
  "no no yes yes yes yes yes yes yes yes" \
  "$(kept "$first") $(kept "$root-Empty0") $(kept "$root-Fresh0") $(kept "$second"/run-*) $(kept "$root-Living/run-$$") $(kept "$root-Opened"/run-*) $(kept target/run-*) $(kept "$root-Linked") $(kept "$root-AFile0") $(kept "$third/run-"*/figure-1.html)"
rm -rf "$root" "$root"-*
unset TMPDIR

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
