// The demo sheet of cellplots: one small table per chart kind, each with the
// formula the chart dialog would write beside it.
#include <cmath>

#include "charts/cellplots.h"
#include "host/book/a1.h"

namespace bx::charts {

namespace {

// One demo table: `rows` is copied cell for cell into the sheet starting at the block's row, and
// `formula` is a template whose placeholders are filled with that table's A1 addresses once its
// position on the sheet is known.
struct Block {
  std::vector<std::vector<Value>> rows;  // header first
  std::string formula;                   // "{R}" = the table's address, "{H}" = its header minus column A,
                                         // "{first}"/"{last}" = its first and last row numbers
};

// Each search resumes just past the inserted text, so a replacement that itself contains `from` is
// not replaced again; for example, "{R}" becomes "$A$1:$B$7" and the scan goes on after the "7".
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t i = 0; (i = s.find(from, i)) != std::string::npos; i += to.size()) s.replace(i, from.size(), to);
  return s;
}

// Blocks are laid out in this order, one below the other; the header row's width sets the width of
// the block's range.
std::vector<Block> blocks() {
  std::vector<Block> b;
  b.push_back({{{"词语", "权重"}, {"数据", 90.0}, {"图表", 70.0}, {"分析", 60.0}, {"插件", 45.0}, {"表格", 30.0}, {"</script>", 10.0}},
               "=bc_WordCloud({R}, \"词语\", \"权重\", \"词云图\")"});
  b.push_back({{{"Source", "Target", "Value", "Color"}, {"工资", "收入", 5000.0, "收入类"}, {"奖金", "收入", 2000.0, "收入类"},
                {"收入", "房租", 3000.0, "支出类"}, {"收入", "餐饮", 2500.0, "支出类"}, {"收入", "储蓄", 1500.0, "储蓄类"}},
               "=bc_sankey({R}, \"Source\", \"Target\", \"Value\", \"Color\", \"桑基图\")"});
  b.push_back({{{"城市", "权重"}, {"深圳", 100.0}, {"广州", 80.0}, {"东莞", 60.0}, {"梅州", 50.0}, {"揭阳", 40.0}},
               "=bc_Geo({R}, \"城市\", \"权重\", \"china\", \"地理图\", \"蓝色\")"});
  b.push_back({{{"起点", "终点", "终点标签"}, {"深圳", "深圳", "1. 2020年在华强北送快递"}, {"深圳", "天津", "2. 2023年在茶楼听相声"},
                {"天津", "杭州", "3. 22024年在灵隐寺拜神"}, {"杭州", "深圳", "4. 2025年在福田地铁站检票"}},
               "=bc_GeoLine({R}, \"起点\", \"终点\", \"终点标签\", \"china\", \"地理线图\", \"蓝色\")"});
  b.push_back({{{"地区", "值"}, {"广东", 120.0}, {"湖南", 80.0}, {"四川", 95.0}, {"新疆", 30.0}, {"浙江", 110.0}},
               "=bc_Map({R}, \"地区\", \"值\", \"china\", \"地图\", \"绿色\")"});
  b.push_back({{{"Date", "Province", "Value"}, {"2024-01", "广东", 10.0}, {"2024-01", "湖南", 6.0}, {"2024-02", "广东", 12.0},
                {"2024-02", "湖南", 9.0}, {"2024-03", "广东", 8.0}, {"2024-03", "湖南", 11.0}},
               "=bc_Map_ts({R}, \"Date\", \"Province\", \"Value\", \"china\", \"时间序列地图\")"});
  b.push_back({{{"省份", "数值"}, {"广东", 90.0}, {"江苏", 85.0}, {"山东", 70.0}, {"浙江", 65.0}, {"台湾省", 40.0}, {"湖北", 40.0}},
               "=bc_map_bar({R}, \"省份\", \"数值\", \"china\", \"地图柱状图\")"});
  b.push_back({{{"产品", "销售额"}, {"手机", 120.0}, {"电脑", 90.0}, {"平板", 60.0}, {"耳机", 30.0}},
               "=bc_pie_bar({R}, \"产品\", \"销售额\", \"饼图和柱状图组合\")"});
  b.push_back({{{"Date", "Name", "Value"}, {"2023-01-01", "A", 100.0}, {"2023-01-01", "B", 80.0}, {"2023-01-02", "A", 90.0},
                {"2023-01-02", "B", 95.0}, {"2023-01-03", "A", 110.0}, {"2023-01-03", "B", 85.0}},
               "=bc_pie_ts({R}, \"Date\", \"Name\", \"Value\", \"时间序列饼图\")"});
  // Sixty consecutive date cells, each with a value of 5 + (d*7)%13, which stays in 5..17; for d =
  // 2 that is 5 + 14%13 = 6.
  std::vector<std::vector<Value>> days = {{"日期", "最高气温"}};
  for (int d = 0; d < 60; ++d) days.push_back({Value::date(45261.0 + d), double(5 + (d * 7) % 13)});
  b.push_back({days, "=bc_calendar_heatmap({R}, \"日期\", \"最高气温\", \"周\", \"热力图\")"});
  b.push_back({{{"阶段", "人数"}, {"访问", 1000.0}, {"咨询", 600.0}, {"下单", 300.0}, {"支付", 120.0}},
               "=bc_funnel({R}, \"阶段\", \"人数\", \"漏斗图\")"});
  b.push_back({{{"分组字段", "名称", "规模"}, {2021.0, "甲", 90.0}, {2021.0, "乙", 80.0}, {2021.0, "丙", 70.0},
                {2022.0, "甲", 60.0}, {2022.0, "乙", 95.0}, {2022.0, "丙", 85.0}, {2023.0, "甲", 99.0},
                {2023.0, "乙", 50.0}, {2023.0, "丙", 88.0}},
               "=bc_rank({R}, \"分组字段\", \"名称\", \"规模\", 3, \"排名图\")"});
  // The {H} placeholder hands the date headers B..D to the call as the date columns, and one fund
  // has an empty cell in the middle year.
  b.push_back({{{"指标名称", "2021/12/31", "2022/12/31", "2023/12/31"}, {"基金A", 10.0, 12.0, 9.0},
                {"基金B", 8.0, 15.0, 11.0}, {"基金C", 12.0, Value(), 14.0}},
               "=bc_rank_wind({R}, {H}, \"指标名称\", 3, \"排名图\")"});
  b.push_back({{{"源节点", "目标节点", "权重", "源节点分类", "源节点大小", "目标节点大小"},
                {"A", "B", 10.0, "分类1", 10.0, 20.0}, {"A", "C", 10.0, "分类1", 10.0, 20.0},
                {"B", "C", 15.0, "分类1", 15.0, 25.0}, {"C", "D", 20.0, "分类2", 20.0, 30.0},
                {"D", "E", 25.0, "分类2", 25.0, 35.0}},
               "=bc_Network({R}, \"源节点\", \"目标节点\", \"权重\", \"源节点分类\", \"源节点大小\", \"目标节点大小\")"});
  // An 11 by 11 grid (x, y in -5..5) gives 121 rows, with z = sin(x/2)·cos(y/2).
  std::vector<std::vector<Value>> surface = {{"X", "Y", "Z"}};
  for (int x = -5; x <= 5; ++x)
    for (int y = -5; y <= 5; ++y) surface.push_back({double(x), double(y), std::sin(x / 2.0) * std::cos(y / 2.0)});
  b.push_back({surface, "=bc_surface3d({R}, \"X\", \"Y\", \"Z\", \"3D曲面图\")"});
  // A 5 by 5 grid gives 25 bars, with heights (3x + 5y) % 13 in 0..12.
  std::vector<std::vector<Value>> bars = {{"X", "Y", "Z"}};
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 5; ++y) bars.push_back({double(x), double(y), double((x * 3 + y * 5) % 13)});
  b.push_back({bars, "=bc_bar_3d({R}, \"X\", \"Y\", \"Z\", \"3D柱状图\")"});

  // plotly.js figures, as the chart dialogs write them.
  const std::vector<std::vector<Value>> sales = {
      {"月份", "销量", "利润", "地区", "备注", "规模"},     {"2024-01", 100.0, 12.5, "华东", "样本A", 15.0},
      {"2024-02", 120.0, 13.0, "华东", "样本B", 20.0}, {"2024-03", 140.0, 9.5, "华东", "样本C", 25.0},
      {"2024-01", 80.0, 7.25, "华南", "样本D", 10.0},  {"2024-02", 90.0, 11.0, "华南", "样本E", 18.0},
      {"2024-03", 95.0, 6.0, "华南", "样本F", 22.0}};
  // Several plotly.js formulas reuse the same sales table; each use is a separate block, so the
  // table is written again in its own rows with its own address.
  b.push_back({sales, "=bc_Scatter({R}, \"销量\", \"利润\", \"备注\", \"规模\", \"地区\")"});
  b.push_back({sales, "=bc_Scatter3d({R}, \"销量\", \"利润\", \"规模\", \"备注\", \"规模\", \"地区\")"});
  b.push_back({sales, "=bc_Line({R}, \"月份\", \"销量\", \"地区\")"});
  b.push_back({{{"X轴", "Y轴", "Z轴"}, {0.0, 0.0, 0.0}, {1.0, 1.0, 0.5}, {2.0, 1.5, 1.5}, {3.0, 2.5, 3.0}, {4.0, 4.0, 5.0},
                {5.0, 6.0, 7.0}},
               "=bc_Line3d({R}, \"X轴\", \"Y轴\", \"Z轴\")"});
  b.push_back({sales, "=bc_Area({R}, \"月份\", \"销量\", \"地区\", \"\")"});
  b.push_back({sales, "=bc_Bar({R}, \"月份\", \"销量\", \"地区\")"});
  b.push_back({{{"类别", "值"}, {"A", 30.0}, {"B", 20.0}, {"C", 50.0}}, "=bc_Pie({R}, \"类别\", \"值\")"});
  const std::vector<std::vector<Value>> tree = {
      {"大类", "子类", "子子类", "数值"},          {"电子产品", "手机", "苹果", 30000.0}, {"电子产品", "手机", "华为", 25000.0},
      {"电子产品", "电脑", "联想", 18000.0}, {"家居用品", "厨房", "锅具", 8000.0},  {"家居用品", "客厅", "沙发", 15000.0},
      {"服饰", "男装", "衬衫", 12000.0},     {"服饰", "女装", "裙子", 13000.0}};
  // The path is a comma-separated list of columns, three levels for the treemap and two for the
  // sunburst, over the same table.
  b.push_back({tree, "=bc_Treemap({R}, \"大类,子类,子子类\", \"数值\")"});
  b.push_back({tree, "=bc_Sunburst({R}, \"大类,子类\", \"数值\")"});
  // The trail animation through the family's own form: options as JSON.
  b.push_back({{{"年", "国家", "GDP", "人口"}, {2001.0, "甲", 10.0, 5.0}, {2001.0, "乙", 12.0, 7.0}, {2002.0, "甲", 14.0, 6.0},
                {2002.0, "乙", 13.0, 8.0}, {2003.0, "甲", 20.0, 6.5}, {2003.0, "乙", 15.0, 9.0}},
               "=line({R}, FALSE, \"{\"\"x\"\": \"\"GDP\"\", \"\"y\"\": \"\"人口\"\", \"\"color\"\": \"\"国家\"\", "
               "\"\"animation_frame\"\": \"\"年\"\", \"\"animation_group\"\": \"\"国家\"\", \"\"trial\"\": true}\")"});
  // The income Sankey: nodes (name, type) in A:B, flows in D:F, as the
  // dialog's sample sheet lays them out.
  b.push_back({{{"节点名", "节点类型", Value(), "源节点", "目标节点", "值"},
                {"营业收入", "收入", Value(), "营业收入", "营业成本", 60.0},
                {"营业成本", "成本", Value(), "营业收入", "毛利", 40.0},
                {"毛利", "利润", Value(), "毛利", "费用", 15.0},
                {"费用", "成本", Value(), "毛利", "净利润", 25.0},
                {"净利润", "利润", Value(), Value(), Value(), Value()}},
               "=bc_Sankey_income($A${first}:$B${last}, $D${first}:$F${last}, \"收入表桑基图\", \"亿\")"});
  return b;
}

}  // namespace

// `row` is a 0-based sheet row, so the 1-based A1 row numbers come out as row + 1.
DemoSheet cellplots_demo_sheet() {
  DemoSheet sheet;
  sheet.name = "图表";
  int row = 0;
  for (const Block& b : blocks()) {
    // The header row's size is taken as the block's width, so every later row is expected to be no
    // wider than the header.
    const int width = static_cast<int>(b.rows[0].size());
    for (std::size_t r = 0; r < b.rows.size(); ++r) {
      // The row vector only ever grows, and each block's rows replace whatever was at those
      // indices.
      if (sheet.rows.size() <= row + r) sheet.rows.resize(row + r + 1);
      sheet.rows[row + r] = b.rows[r];
    }
    // For the first word-cloud block (7 rows, 2 columns) at row 0, first is "1" and last is "7",
    // so {R} becomes "$A$1:$" + the second column's name + "$7".
    const std::string first = std::to_string(row + 1);
    const std::string last = std::to_string(row + static_cast<int>(b.rows.size()));
    const std::string range = "$A$" + first + ":$" + column_name(width - 1) + "$" + last;
    // The header address leaves out column A and keeps only the row `first`, giving the
    // date-header range that the wide ranking table passes.
    const std::string header = "$B$" + first + ":$" + column_name(width - 1) + "$" + first;
    // {R}/{H} are filled first, then {first}/{last}, which the income Sankey uses to address its
    // two sub-ranges A:B and D:F itself.
    std::string formula = replace_all(replace_all(b.formula, "{R}", range), "{H}", header);
    formula = replace_all(replace_all(formula, "{first}", first), "{last}", last);
    // The formula sits in the header row at column width + 1, which leaves one empty column
    // between the table and its formula.
    sheet.formulas.push_back({row, width + 1, formula});
    // Each next block starts at row + n + 2, leaving two empty rows between tables.
    row += static_cast<int>(b.rows.size()) + 2;
  }
  return sheet;
}

}  // namespace bx::charts
