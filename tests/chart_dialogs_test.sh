#!/usr/bin/env bash
# Every chart dialog driven by an answers file, as `brivex dialog` runs it
# without a person: the example button writes the dialog's sample sheet, a
# second run picks that table and presses OK, and the cell must hold the
# dialog's exact formula; `brivex calc` then calculates every formula on its
# sample sheet: a status text for the functions this system offers (the
# figure functions: "输出到浏览器", the income Sankey the path of the page it
# saves beside the workbook), #NAME? with the outside-chart text for the ones
# it does not. Prints
# "N passed, N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
cli_setup "$1" BRIVEX_CHARTS_ASSETS=link

"$py" -c 'import openpyxl; wb = openpyxl.Workbook(); wb.active.title = "Out"; wb.save("book.xlsx")'
printf '{"steps":[{"press":"example"}]}' > example.json

# key | steps after the pick of the table (JSON, may be empty) | the pick | formula | what the cell calculates to
cases='
wordcloud||$A$1:$B$11|=bc_WordCloud($A$1:$B$11, "词语", "权重", "词云图")|输出词云图
line||$A$1:$C$7|=bc_Line($A$1:$C$7, "X轴字段", "Y轴字段", "颜色字段")|输出到浏览器
pie||$A$1:$B$4|=bc_Pie($A$1:$B$4, "类别", "值")|输出到浏览器
bar||$A$1:$C$13|=bc_Bar($A$1:$C$13, "X轴字段", "y轴字段", "颜色字段")|输出到浏览器
scatter||$A$1:$E$10|=bc_Scatter($A$1:$E$10, "X轴字段", "Y轴字段", "悬浮文字字段", "散点大小字段", "颜色字段")|输出到浏览器
geo|{"choose":"map_type","value":"china"},|$A$1:$B$6|=bc_Geo($A$1:$B$6, "城市", "权重", "china", "地理图", "蓝色")|输出坐标地图
geoline|{"choose":"map_type","value":"china"},|$A$1:$C$5|=bc_GeoLine($A$1:$C$5, "起点", "终点", "终点标签", "china", "地理线图")|输出坐标地图路线
sankey_financial|{"pick":"range1","answer":"$A$1:$B$21"},{"pick":"range2","answer":"$D$1:$G$24"},||=bc_Sankey_income($A$1:$B$21, $D$1:$G$24, "收入表桑基图", "亿")|{work}/收入表桑基图.html
map|{"choose":"map_type","value":"china"},|$A$1:$B$16|=bc_Map($A$1:$B$16, "地区", "值", "china", "地图", "蓝色")|输出地图
network||$A$1:$F$10|=bc_Network($A$1:$F$10, "源节点", "目标节点", "权重", "源节点分类", "源节点大小", "目标节点大小")|网络图生成成功
pie_bar||$A$1:$B$7|=bc_pie_bar($A$1:$B$7, "产品", "销售额", "饼图和柱状图组合")|输出饼图和柱状图
rank||$A$1:$C$21|=bc_rank($A$1:$C$21, "分组字段", "名称", "规模", 10, "排名图")|输出排名图
rank_wind|{"pick":"group_by_range","answer":"$B$1:$H$1"},|$A$1:$H$32|=bc_rank_wind($A$1:$H$32, $B$1:$H$1, "指标名称", 10, "排名图")|输出排名图
line3d||$A$1:$C$12|=bc_Line3d($A$1:$C$12, "X轴", "Y轴", "Z轴")|输出到浏览器
area||$A$1:$D$6|=bc_Area($A$1:$D$6, "X轴字段", "Y轴字段", "颜色字段", "线条分组字段")|输出到浏览器
scatter3d||$A$1:$F$10|=bc_Scatter3d($A$1:$F$10, "X轴字段", "Y轴字段", "Z轴字段", "悬浮文字字段", "散点大小字段", "颜色字段")|输出到浏览器
sankey||$A$1:$D$8|=bc_sankey($A$1:$D$8, "Source", "Target", "Value", "Color", "桑基图")|输出桑基图
treemap|{"set":"path","value":"大类,子类,子子类"},{"choose":"value_column","value":"数值"},|$A$1:$D$13|=bc_Treemap($A$1:$D$13, "大类,子类,子子类", "数值")|输出到浏览器
sunburst|{"set":"path_column","value":"大类,子类"},{"choose":"values_column","value":"数值"},|$A$1:$D$13|=bc_Sunburst($A$1:$D$13, "大类,子类", "数值")|输出到浏览器
map_ts|{"choose":"map_type","value":"china"},|$A$1:$C$7|=bc_Map_ts($A$1:$C$7, "Date", "Province", "Value", "china", "时间序列地图")|输出地图序列
surface3d||$A$1:$C$3601|=bc_surface3d($A$1:$C$3601, "X", "Y", "Z", "3D曲面图")|输出3D图
pie_ts||$A$1:$C$7|=bc_pie_ts($A$1:$C$7, "Date", "Name", "Value", "时间序列饼图")|输出饼图序列
map_bar|{"choose":"map_type","value":"china"},|$A$1:$B$6|=bc_map_bar($A$1:$B$6, "Province", "Value", "china", "地图柱状图")|输出地图和柱状图
bar3d||$A$1:$C$577|=bc_bar_3d($A$1:$C$577, "X", "Y", "Z", "3D柱状图")|输出3D柱状图
heatmap||$A$1:$B$522|=bc_calendar_heatmap($A$1:$B$522, "日期", "北京最高气温", "周", "热力图")|输出日历图
waterfall||$A$1:$B$6|=bc_waterfall($A$1:$B$6, "类别", "值", "瀑布图")|#NAME? bc_waterfall: 图表类型“瀑布图”不属于本系统，本系统不提供此函数
funnel||$A$1:$B$5|=bc_funnel($A$1:$B$5, "行为字段", "数量字段", "漏斗图")|输出漏斗图
graph||$A$1:$B$6|=bc_graph($A$1:$B$6, "来源", "目标", "关系图")|#NAME? bc_graph: 图表类型“关系图”不属于本系统，本系统不提供此函数
tree||$A$1:$B$6|=bc_tree($A$1:$B$6, "父节点", "子节点", "树图")|#NAME? bc_tree: 图表类型“树图”不属于本系统，本系统不提供此函数
funnel_pyramid||$A$1:$B$6|=bc_funnel_pyramid($A$1:$B$6, "阶段", "值", "金字塔漏斗图")|#NAME? bc_funnel_pyramid: 图表类型“金字塔漏斗图”不属于本系统，本系统不提供此函数
candlestick||$A$1:$E$6|=bc_candlestick($A$1:$E$6, "日期", "开盘", "收盘", "最低", "最高", "K线图")|#NAME? bc_candlestick: 图表类型“K线图（蜡烛图）”不属于本系统，本系统不提供此函数
kchart||$A$1:$F$31|=bc_Kchart($A$1:$F$31, "日期", "开盘价", "最高价", "最低价", "收盘价", "成交量")|生成K线图
'
# One workbook per dialog: some dialogs share a sample sheet's name.
declare -A sheet_of expected_formula expected_value calc_out
keys=()
while IFS='|' read -r key extra pick formula value; do
  [[ -z "$key" ]] && continue
  keys+=("$key")
  cp book.xlsx "$key.xlsx"
  out="$("$brivex" dialog "$key" "$key.xlsx" --cell Out!A1 --answers example.json 2>&1)"
  check "$key example exit" "0" "$?"
  sheet="${out##*示例数据已写入工作表 }"
  steps="$extra"
  [[ -n "$pick" ]] && steps="{\"pick\":\"range\",\"answer\":\"$pick\"},$extra"
  printf '{"steps":[%s{"press":"ok"}]}' "$steps" > ok.json
  "$brivex" dialog "$key" "$key.xlsx" --cell "$sheet!Z1" --answers ok.json >/dev/null 2>&1
  check "$key ok exit" "0" "$?"
  calc_out[$key]="$("$brivex" calc "$key.xlsx" 2>&1)"
  sheet_of[$key]="$sheet" expected_formula[$key]="$formula" expected_value[$key]="$value"
done <<< "$cases"
# The saved formula and value of each dialog's cell, read back by openpyxl.
read_back="$(for k in "${keys[@]}"; do printf '%s\t%s\n' "$k" "${sheet_of[$k]}"; done | "$py" -c '
import sys, openpyxl
for line in sys.stdin:
    key, sheet = line.rstrip("\n").split("\t")
    try:
        f = openpyxl.load_workbook(key + ".xlsx")[sheet]["Z1"].value
        v = openpyxl.load_workbook(key + ".xlsx", data_only=True)[sheet]["Z1"].value
    except Exception as e:
        f = v = "unreadable: %s" % e
    print("%s\t%s\t%s" % (key, f, v))')"
while IFS=$'\t' read -r key formula value; do
  check "$key formula" "${expected_formula[$key]}" "$formula"
  # A status text is the cell's value; an error is checked with its text.
  if [[ "${expected_value[$key]}" == "#"* ]]; then
    value="$(grep -F "${sheet_of[$key]}!Z1: " <<< "${calc_out[$key]}")"
    value="${value#*Z1: }"
  fi
  check "$key calculates" "${expected_value[$key]//\{work\}/$work}" "$value"
done <<< "$read_back"

# The income Sankey page was written beside its workbook.
check "income sankey page" "yes" "$([[ -s "$work/收入表桑基图.html" ]] && echo yes || echo no)"

# Picks from another sheet are written with their sheet; a pick of two areas
# is refused; OK without fields shows the dialog's message and writes nothing.
cat > other.json <<'JSON'
{"steps":[{"pick":"range","answer":"瀑布图示例数据!$A$1:$B$6"},{"set":"chart_title","value":"=瀑布图示例数据!$A$2"},
          {"press":"ok"}]}
JSON
out="$("$brivex" dialog waterfall waterfall.xlsx --cell Out!B2 --answers other.json 2>&1)"
check "pick on another sheet" 'Out!B2: =bc_waterfall(瀑布图示例数据!$A$1:$B$6, "类别", "值", 瀑布图示例数据!$A$2)' "${out##*$'\n'}"
printf '{"steps":[{"pick":"range","answer":"$A$1:$A$3,$C$1:$C$3"},{"press":"ok"}]}' > areas.json
out="$("$brivex" dialog funnel funnel.xlsx --cell 漏斗图示例数据!E1 --answers areas.json 2>&1)"; rc=$?
check "two areas refused" "2|[错误] 选择失败: 只能选择一个连续区域|[错误] 请完整填写所有必要信息" \
  "$rc|$(grep -F '[错误]' <<< "$out" | paste -sd '|')"
printf '{"steps":[{"press":"ok"},{"press":"cancel"}]}' > empty.json
out="$("$brivex" dialog kchart kchart.xlsx --cell K线图示例数据!H2 --answers empty.json 2>&1)"; rc=$?
check "K-line without fields" "2|[错误] 请完整选择所有必要区域和单元格" "$rc|$(grep -F '[错误]' <<< "$out")"

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
