#!/usr/bin/env bash
# Chart pages from the ranges users pick, through `brivex eval` on a real
# workbook: the exact range, the range with five blank rows past the data and
# whole columns (the sheet's used area reaching past the data: a note further
# down) write the same page; a blank row inside the data is kept and follows
# the page's rule for missing values (or is said in the cell). A sample of
# the pages is loaded in headless Chromium and must draw.
# Usage: chart_ranges_test.sh BRIVEX BRIVEX_PAGE_CHECK. Prints "N passed, N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
page_check="$(realpath "$2")"
cli_setup "$1" BRIVEX_CHARTS_ASSETS=link

# Each family's table goes on sheet NAME at A1, and again on NAME空 with a
# blank row inside the data; a note in H (15 rows below the data) makes the
# used area, and so whole columns, reach past the data.
"$py" - <<'PY'
import datetime, openpyxl
wb = openpyxl.Workbook()
wb.remove(wb.active)
tables = {}
k = [["日期", "开盘价", "最高价", "最低价", "收盘价", "成交量"]]
close = 12.0
for i in range(40):
    o = close
    close = round(o * (1 + ((i * 37) % 11 - 5) / 120.0), 2)
    k.append([datetime.date(2024, 1, 1) + datetime.timedelta(days=i), o, round(max(o, close) * 1.01, 2),
              round(min(o, close) * 0.99, 2), close, 100000 + (i * 7919) % 50000])
tables["K线"] = k
tables["桑基"] = [["来源", "去向", "金额", "类别"], ["工资", "收入", 5000, "甲"], ["奖金", "收入", 1500, "甲"],
                 ["收入", "房租", 2000, "乙"], ["收入", "餐饮", 1800, "乙"], ["收入", "储蓄", 2700, "丙"]]
tables["词云"] = [["词语", "权重"], ["数据", 10], ["图表", 8], ["分析", 6], ["报告", 7], ["模型", 3]]
tables["漏斗"] = [["阶段", "人数"], ["访问", 1000], ["咨询", 600], ["下单", 300], ["支付", 120]]
tables["饼柱"] = [["产品", "销售额"], ["甲", 30], ["乙", 25], ["丙", 18], ["丁", 12]]
tables["省份"] = [["省份", "数值"], ["广东", 30], ["湖南", 20], ["湖北", 15], ["浙江", 25]]
tables["日历"] = [["日期", "气温"]] + [[datetime.date(2023, 1, 1) + datetime.timedelta(days=3 * i), (i * 7) % 30 - 5]
                                   for i in range(30)]
tables["排名"] = [["日期", "名称", "规模"]] + [[m, n, v] for m, row in
                                          [("2024-01", [("甲", 5), ("乙", 3), ("丙", 4)]),
                                           ("2024-02", [("甲", 4), ("乙", 6), ("丙", 2)]),
                                           ("2024-03", [("甲", 7), ("乙", 5), ("丙", 6)])] for n, v in row]
tables["网络"] = [["源", "目标", "权重"], ["A", "B", 2], ["B", "C", 3], ["C", "A", 1], ["A", "D", 4]]
tables["三维"] = [["X", "Y", "Z"]] + [[x, y, x * 3 + j] for x in range(1, 4) for j, y in enumerate(("a", "b", "c"))]
tables["曲面"] = [["X", "Y", "Z"]] + [[x, y, (x - 2) * (y - 2) / 4] for x in range(5) for y in range(5)]
tables["饼序列"] = [["月", "名称", "值"]] + [[m, n, (m * 7 + i * 3) % 10 + 1] for m in (1, 2, 3)
                                         for i, n in enumerate(("甲", "乙", "丙"))]
tables["销量"] = [["月份", "销量", "地区"], ["2024-01", 100, "华东"], ["2024-02", 80, "华东"],
                 ["2024-01", 60, "华南"], ["2024-02", 90, "华南"]]
for name, rows in tables.items():
    ws = wb.create_sheet(name)
    for r in rows:
        ws.append(r)
    ws.cell(row=len(rows) + 15, column=8, value="备注")
    gap = wb.create_sheet(name + "空")
    middle = len(rows) // 2 + 1
    for r in rows[:middle] + [[]] + rows[middle:]:
        gap.append(r)
wb.save("book.xlsx")
PY
check "workbook written" "0" "$?"

# family | sheet | columns | formula with {r} for the range | page file
cases='
K线|K线|F|=bc_Kchart({r}, "日期", "开盘价", "最高价", "最低价", "收盘价", "成交量")|professional_kline_chart.html
桑基|桑基|D|=bc_sankey({r}, "来源", "去向", "金额", "类别")|chart.html
词云|词云|B|=bc_WordCloud({r}, "词语", "权重")|wordcloud.html
漏斗|漏斗|B|=bc_funnel({r}, "阶段", "人数", "漏斗")|funnel.html
饼柱|饼柱|B|=bc_pie_bar({r}, "产品", "销售额", "饼图")|pie_bar.html
地图|省份|B|=bc_Map({r}, "省份", "数值", "china", "地图")|geomap.html
地图柱|省份|B|=bc_map_bar({r}, "省份", "数值", "china", "地图柱状图")|mpa_bar.html
日历|日历|B|=bc_calendar_heatmap({r}, "日期", "气温", "周", "热力图")|calendar_heatmap_2023.html
排名|排名|C|=bc_rank({r}, "日期", "名称", "规模", 10, "排名图")|rank.html
网络|网络|C|=bc_Network({r}, "源", "目标", "权重")|network.html
三维柱|三维|C|=bc_bar_3d({r}, "X", "Y", "Z", "3D柱状图")|bar_3d.html
曲面|曲面|C|=bc_surface3d({r}, "X", "Y", "Z", "3D曲面图")|3dsurface.html
饼序列|饼序列|C|=bc_pie_ts({r}, "月", "名称", "值", "按月")|piets.html
柱形|销量|C|=bc_Bar({r}, "月份", "销量", "地区")|figure
饼形|销量|C|=bc_Pie({r}, "地区", "销量")|figure
'
rows_of() { grep -P "^$1 " sizes.txt | cut -d' ' -f2; }
"$py" -c '
import openpyxl
wb = openpyxl.load_workbook("book.xlsx")
for ws in wb.worksheets:
    if not ws.title.endswith("空"):
        print(ws.title, max(r for r in range(1, ws.max_row + 1) if ws.cell(row=r, column=1).value is not None))' > sizes.txt

# run FAMILY FORM FORMULA: evaluates the formula in a folder of its own
# (run/FAMILY/FORM, plotly.js figures under its tmp/) and prints the cell.
run() {
  local dir="run/$1/$2"
  mkdir -p "$dir/tmp"
  (cd "$dir" && TMPDIR="$PWD/tmp" "$brivex" eval "$3" --book "$work/book.xlsx" 2>&1)
}
# page FAMILY FORM FILE: the page that run wrote.
page() {
  local dir="run/$1/$2"
  if [[ "$3" == figure ]]; then find "$dir/tmp" -name '*.html' | head -1; else echo "$dir/$3"; fi
}
# data FILE: the page's data, what the page draws from: the chart options
# and data parts (everything but the page's own run-specific paths).
data() { sed -E 's#brivex-figures-[0-9]+/run-[0-9]+#RUN#g; s#run/[^/]+/[^/]+/#RUN/#g' "$1"; }

declare -A middle_cell
while IFS='|' read -r family sheet last formula file; do
  [[ -z "$family" ]] && continue
  n="$(rows_of "$sheet")"
  declare -A ranges=(
    [exact]="${sheet}!\$A\$1:\$${last}\$${n}"
    [past]="${sheet}!\$A\$1:\$${last}\$$((n + 5))"
    [whole]="${sheet}!\$A:\$${last}"
    [middle]="${sheet}空!\$A\$1:\$${last}\$$((n + 1))"
  )
  for form in exact past whole middle; do
    cell="$(run "$family" "$form" "${formula//\{r\}/${ranges[$form]}}")"
    [[ "$form" == middle ]] && { middle_cell[$family]="$cell"; continue; }
    [[ "$form" == exact ]] && exact_cell="$cell"
    check "$family $form: cell" "$exact_cell" "$cell"
    f="$(page "$family" "$form" "$file")"
    check "$family $form: page written" "yes" "$([[ -s "$f" ]] && echo yes || echo no)"
    if [[ "$form" != exact && -s "$f" ]]; then
      check "$family $form: same page as the exact range" "same" \
        "$(cmp -s <(data "$(page "$family" exact "$file")") <(data "$f") && echo same || echo different)"
    fi
  done
done <<< "$cases"

# A blank row inside the data: each page's rule for a missing value.
check "K线 middle" "#VALUE! ValueError: volume in row 21 has no whole-number part" "${middle_cell[K线]}"
check "桑基 middle" "输出桑基图（略去 1 行。缺少来源、去向或数值：1 行）" "${middle_cell[桑基]}"
check "词云 middle" "输出词云图（略去 1 行。没有词：1 行）" "${middle_cell[词云]}"
check "网络 middle" "#VALUE! ValueError: cannot convert float NaN to integer（权重列“权重”表头下第 3 行：空）" "${middle_cell[网络]}"
check "饼序列 middle" "#VALUE! ValueError: cannot reshape: row 7 has no 月" "${middle_cell[饼序列]}"
check "三维柱 middle" "#VALUE! TypeError: '<' not supported between instances of 'str' and 'float'" "${middle_cell[三维柱]}"
for family in 漏斗 饼柱 地图 地图柱 日历 排名 曲面 柱形 饼形; do
  check "$family middle: drawn" "yes" "$([[ "${middle_cell[$family]}" != \#* ]] && echo yes || echo no)"
done

# The pages of whole columns, and of a blank row inside the data, draw in
# Chromium: no script error, something drawn, no "null" label.
sample=()
for family in K线 桑基 漏斗 饼柱 地图 日历 三维柱 柱形; do
  while IFS='|' read -r fam _ _ _ file; do
    [[ "$fam" == "$family" ]] || continue
    sample+=("$(page "$family" whole "$file")")
    [[ "$family" == K线 || "$family" == 三维柱 ]] || sample+=("$(page "$family" middle "$file")")
  done <<< "$cases"
done
"$page_check" chromium "${sample[@]}" > reports.json
status=$?
if [[ $status -eq 77 ]]; then
  echo "no chromium: pages not loaded"
else
  check "chromium ran" "0" "$status"
  while IFS= read -r line; do
    check "drawn in chromium: ${line%%	*}" "ok" "${line#*	}"
  done < <("$py" - reports.json "${sample[@]}" <<'PY'
import json, sys
reports = json.load(open(sys.argv[1]))
for name, r in zip(sys.argv[2:], reports):
    problems = list(r.get("errors", []))
    charts, figures = r.get("charts", []), r.get("figures", [])
    # A chart may hold no series (the pie-and-bar page's bar view is filled
    # by its script); the page must draw somewhere, WebGL series as -1.
    if not any(d != 0 for c in charts for d in c.get("drawn", [])) and not any(
            f.get("marks", 0) > 0 for f in figures):
        problems.append("nothing drawn")
    problems += ["chart missing" for c in charts if not c.get("exists")]
    problems += ["label null" for c in charts for t in c.get("texts", []) if t.get("text") == "null"]
    print("%s\t%s" % (name, "; ".join(problems) or "ok"))
PY
)
fi

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
