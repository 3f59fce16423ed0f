// 3-D surface, 3-D bar, pie-bar, pie time-series and the two ranking dialogs.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "dialogs/charts/chart_dialogs.h"

namespace bx::plot {

namespace {
using K = FieldKind;
using A = ArgKind;

// round(v, 2) as Python rounds a float: the correctly rounded decimal.
double round2(double v) {
  // Prints with two decimals and reads the result back, so 0.30000000000000004 becomes 0.3 and
  // 2.675, which is stored slightly low, becomes 2.67.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return std::strtod(buf, nullptr);
}

// Rows of a table written as lines of blank-separated cells; a cell of
// digits (with an optional sign) is a whole number, one with a "." a
// decimal, anything else a text.
ExampleTable parse_rows(const char* text) {
  ExampleTable out;
  std::istringstream lines(text);
  std::string line;
  // Splits on newlines. An empty line produces no cells and so adds no row.
  while (std::getline(lines, line)) {
    std::istringstream cells(line);
    std::vector<Value> row;
    std::string cell;
    while (cells >> cell) {
      char* end = nullptr;
      // A cell counts as numeric only if it starts with a digit or '-' and strtod consumes it
      // entirely. "2020/01/01" stops at '/' and stays a text.
      bool numeric = !cell.empty() && (std::isdigit(static_cast<unsigned char>(cell[0])) || cell[0] == '-');
      double d = numeric ? std::strtod(cell.c_str(), &end) : 0;
      if (numeric && end && *end == '\0') {
        // A numeric cell with no '.' is stored as an int64: "100" becomes the integer 100 and
        // "41045.63" a double.
        if (cell.find('.') == std::string::npos) row.push_back(Value(static_cast<std::int64_t>(d)));
        else row.push_back(Value(d));
      } else {
        row.push_back(Value(cell));
      }
    }
    if (!row.empty()) out.push_back(std::move(row));
  }
  return out;
}
}  // namespace

// ---- 3-D surface -----------------------------------------------------------

ExampleTable surface3d_example_table() {
  // The stepped range -3, -2.9, ..., 2.9: the running value accumulates
  // 0.1 steps (so it ends just above 3) and each value is rounded to 2
  // places; the start stays the whole number -3.
  std::vector<Value> axis;
  // Sixty values result, from -3 to 2.9, so the table below holds 60 × 60 = 3600 data rows.
  double running = -3;
  bool first = true;
  while (running < 3) {
    // round2 removes the accumulated drift of repeated 0.1 additions, so each axis value equals
    // what its two-decimal literal would give.
    axis.push_back(first ? Value(-3) : Value(round2(running)));
    first = false;
    running += 0.1;
  }
  ExampleTable t{{"X", "Y", "Z"}};
  // Reserves room for the header plus one row per (y, x) pair.
  t.reserve(axis.size() * axis.size() + 1);
  for (const Value& y : axis)
    for (const Value& x : axis) {
      const double xv = x.as_number(), yv = y.as_number();
      // For x = 2 and y = 1, this is sin(5) · 2 / 3.14 ≈ -0.611.
      const double z = std::sin(xv * xv + yv * yv) * xv / 3.14;
      t.push_back({x, y, Value(z)});
    }
  return t;
}

// Built once, on the first call, as a function-local static and returned by reference, so all
// dialogs of this type share one spec. The field list gives kind, label, variable name, whether
// the field is required, and an optional default. The second list pairs each variable name with an
// ArgKind.
const ChartDialogSpec& Surface3dChartDialog::chart_spec() {
  static const ChartDialogSpec desc{
      "3D曲面图", 0.5, "bc_surface3d", "请完整填写所有必要信息",
      {{K::kRange, "第一步：选择数据区域（包含列名）", "range", true},
       {K::kColumn, "第二步：指定X轴列名", "x_column", true},
       {K::kColumn, "第三步：指定Y轴列名", "y_column", true},
       {K::kColumn, "第四步：指定Z轴列名", "z_column", true},
       {K::kText, "第五步：图表标题（可选）", "title", false, "3D曲面图"}},
      {{"range", A::kRaw}, {"x_column", A::kQuoted}, {"y_column", A::kQuoted}, {"z_column", A::kQuoted},
       {"title", A::kTitle}},
      "3D曲面图示例数据", surface3d_example_table};
  return desc;
}
// The base is constructed from the shared spec first, and build() runs afterwards in the
// constructor body; the other dialogs here follow the same pattern.
Surface3dChartDialog::Surface3dChartDialog() : TemplateChartDialog(chart_spec()) { build(); }

// ---- 3-D bar ---------------------------------------------------------------

ExampleTable bar3d_example_table(std::mt19937& rng) {
  // Produces a header and 576 rows. x runs from 0 to 23 in the outer loop and y from 0 to 23 in
  // the inner loop, with heights from 0 to 12 inclusive drawn from rng.
  ExampleTable t{{"X", "Y", "Z"}};
  std::uniform_int_distribution<int> height(0, 12);
  for (int x = 0; x < 24; ++x)
    for (int y = 0; y < 24; ++y) t.push_back({x, y, height(rng)});
  return t;
}

const ChartDialogSpec& Bar3dChartDialog::chart_spec() {
  // The example callback draws from the engine that example_random() returns, so the heights
  // depend on that engine's state each time the callback runs.
  static const ChartDialogSpec desc{
      "3D柱状图", 0.5, "bc_bar_3d", "请完整填写所有必要信息",
      {{K::kRange, "第一步：选择数据区域", "range", true},
       {K::kColumn, "第二步：选择X轴字段列名", "x_column", true},
       {K::kColumn, "第三步：选择Y轴字段列名", "y_column", true},
       {K::kColumn, "第四步：选择Z轴字段列名", "z_column", true},
       {K::kText, "第五步：图表标题（可选）", "title", false, "3D柱状图"}},
      {{"range", A::kRaw}, {"x_column", A::kQuoted}, {"y_column", A::kQuoted}, {"z_column", A::kQuoted},
       {"title", A::kTitle}},
      "三维柱状图示例数据", [] { return bar3d_example_table(example_random()); }};
  return desc;
}
// Same construction as the other dialogs: the spec is passed to the base, then build() runs.
Bar3dChartDialog::Bar3dChartDialog() : TemplateChartDialog(chart_spec()) { build(); }

// ---- Pie-bar and pie time series ------------------------------------------

const ChartDialogSpec& PieBarChartDialog::chart_spec() {
  // Three of the four fields are required; only the title is optional, defaulting to the dialog's
  // name.
  static const ChartDialogSpec desc{
      "饼图和柱状图组合", 0.5, "bc_pie_bar", "请完整填写所有必要信息",
      {{K::kRange, "第一步：选择数据区域\n(提示：请选择一个包含表头的数据区域)", "range", true},
       {K::kColumn, "第二步：指定名称列名", "name_column", true},
       {K::kColumn, "第三步：指定值列名", "value_column", true},
       {K::kText, "第四步：图表标题（可选）", "title", false, "饼图和柱状图组合"}},
      {{"range", A::kRaw}, {"name_column", A::kQuoted}, {"value_column", A::kQuoted}, {"title", A::kTitle}},
      "饼图和柱状图组合示例数据",
      [] { return parse_rows("产品 销售额\n电视 100\n手机 200\n电脑 300\n平板 400\n冰箱 500\n洗衣机 600"); }};
  return desc;
}
PieBarChartDialog::PieBarChartDialog() : TemplateChartDialog(chart_spec()) { build(); }

const ChartDialogSpec& PieTsChartDialog::chart_spec() {
  // The three column fields are all required, and the optional title goes under "chart_title"
  // instead of "title".
  static const ChartDialogSpec desc{
      "时间序列饼图", 0.5, "bc_pie_ts", "请完整选择所有区域和列名",
      {{K::kRange, "第一步：选择数据区域\n(提示：请选择一个包含表头的数据区域，确保数据表格中包含日期、名称和值三列)", "range", true},
       {K::kColumn, "第二步：指定日期列名", "date_column", true},
       {K::kColumn, "第三步：指定名称列名", "name_column", true},
       {K::kColumn, "第四步：指定值列名", "value_column", true},
       {K::kText, "第五步：图表标题（可选）", "chart_title", false, "时间序列饼图"}},
      {{"range", A::kRaw}, {"date_column", A::kQuoted}, {"name_column", A::kQuoted}, {"value_column", A::kQuoted},
       {"chart_title", A::kTitle}},
      "时间序列饼图示例数据",
      [] {
        // Dates with dashes stay texts, as do the single-letter names.
        return parse_rows(
            "Date Name Value\n2023-01-01 A 100\n2023-01-01 B 80\n2023-01-02 A 120\n2023-01-02 B 90\n"
            "2023-01-03 A 110\n2023-01-03 B 85");
      }};
  return desc;
}
PieTsChartDialog::PieTsChartDialog() : TemplateChartDialog(chart_spec()) { build(); }

// ---- Ranking ---------------------------------------------------------------

const ChartDialogSpec& RankChartDialog::chart_spec() {
  // limit is an optional text field defaulting to "10" and is paired with kWholeLimit. The
  // argument list names limit before title, although the field list shows title first, so the two
  // orders are independent.
  static const ChartDialogSpec desc{
      "排名图", 0.5, "bc_rank", "请完整填写所有必要信息",
      {{K::kRange, "第一步：选择数据区域", "range", true},
       {K::kColumn, "第二步：指定分组列名", "group_by_column", true},
       {K::kColumn, "第三步：指定名称列名", "name_column", true},
       {K::kColumn, "第四步：指定值列名", "value_column", true},
       {K::kText, "第五步：图表标题（可选）", "title", false, "排名图"},
       {K::kText, "第六步：指定显示的最大排名数量（可选）", "limit", false, "10"}},
      {{"range", A::kRaw}, {"group_by_column", A::kQuoted}, {"name_column", A::kQuoted}, {"value_column", A::kQuoted},
       {"limit", A::kWholeLimit}, {"title", A::kTitle}},
      "排名图示例数据",
      [] {
        // Four groups of five rows, keyed by the date text in the first column; all sizes are
        // integers.
        return parse_rows(
            "分组字段 名称 规模\n"
            "2020/01/01 易方达 100\n2020/01/01 华夏 98\n2020/01/01 南方 95\n2020/01/01 汇添富 93\n2020/01/01 广发 87\n"
            "2021/01/01 易方达 104\n2021/01/01 华夏 100\n2021/01/01 南方 98\n2021/01/01 汇添富 95\n2021/01/01 广发 93\n"
            "2022/01/01 易方达 102\n2022/01/01 华夏 104\n2022/01/01 南方 96\n2022/01/01 汇添富 98\n2022/01/01 广发 94\n"
            "2023/01/01 易方达 108\n2023/01/01 华夏 106\n2023/01/01 南方 104\n2023/01/01 汇添富 102\n2023/01/01 广发 100");
      }};
  return desc;
}
RankChartDialog::RankChartDialog() : TemplateChartDialog(chart_spec()) { build(); }

const ChartDialogSpec& RankWindChartDialog::chart_spec() {
  // Has two range fields, one for data and one for grouping, and no value column field. Its limit
  // is paired with kLimitText and comes before title in both lists.
  static const ChartDialogSpec desc{
      "排名图", 0.5, "bc_rank_wind", "请完整填写所有必要信息",
      {{K::kRange, "第一步：选择数据区域", "range", true},
       {K::kRange, "第二步：选择分组区域", "group_by_range", true},
       {K::kColumn, "第三步：指定名称列名", "name_column", true},
       {K::kText, "第四步：指定显示的最大排名数量（可选）", "limit", false, "10"},
       {K::kText, "第五步：图表标题（可选）", "title", false, "排名图"}},
      {{"range", A::kRaw}, {"group_by_range", A::kRaw}, {"name_column", A::kQuoted}, {"limit", A::kLimitText},
       {"title", A::kTitle}},
      "排名图示例数据",
      [] {
        // Thirty-one region rows under a header whose date cells stay texts. Values without a
        // decimal point, such as 33106 and 2748, become integers and the rest doubles.
        return parse_rows(
            "指标名称 2024/12/31 2023/12/31 2022/12/31 2021/12/31 2020/12/31 2019/12/31 2018/12/31\n"
            "北京:GDP 49843.1 43760.7 41540.9 41045.63 35943.25 35445.13 33106\n"
            "上海:GDP 53926.7 47218.7 44809.1 43653.17 38963.3 37987.55 36011.8\n"
            "天津:GDP 18024.3 16737.3 16132.2 15685.05 14007.99 14055.46 13362.9\n"
            "浙江:GDP 90130.6 82553.2 78060.6 74040.78 64689.06 62461.99 58002.8\n"
            "江苏:GDP 137008 128222.2 122089.3 117392.36 102807.68 98656.82 93207.6\n"
            "广东:GDP 141633.8 135673.2 129513.6 124719.53 111151.63 107986.92 99945.2\n"
            "重庆:GDP 32193.2 30145.8 28576.1 28077.28 25041.43 23605.77 21588.8\n"
            "山东:GDP 98565.8 92068.7 87576.9 82875.17 72798.17 70540.48 66648.9\n"
            "河北:GDP 47526.9 43944.1 41988 40397.14 36013.84 34978.55 32494.6\n"
            "安徽:GDP 50625.2 47050.6 44607.7 42565.17 38061.51 36845.49 34010.9\n"
            "湖南:GDP 53231 50012.9 47558.6 45713.45 41542.57 39894.14 36329.7\n"
            "云南:GDP 31534.1 30021.1 28556.1 27161.62 24555.72 23223.75 20880.6\n"
            "河南:GDP 63590 59132.4 58220.1 58071.43 54259.43 53717.75 49935.9\n"
            "山西:GDP 25494.7 25698.2 25583.9 22870.43 17835.58 16961.61 15958.1\n"
            "四川:GDP 64697 60132.9 56610.2 54087.98 48501.64 46363.75 42902.1\n"
            "福建:GDP 57761 54355.1 51765.1 49566.05 43608.55 42326.58 38687.8\n"
            "吉林:GDP 14361.2 13531.2 12818.1 13163.84 12255.98 11726.82 11253.8\n"
            "陕西:GDP 35538.8 33786.1 32838.2 30121.74 26014.14 25793.17 23941.9\n"
            "海南:GDP 7935.7 7551.2 6889.6 6504.05 5566.24 5330.84 4910.7\n"
            "湖北:GDP 60013 55803.6 52741.7 50091.23 43004.49 45428.96 42022\n"
            "广西:GDP 28649.4 27202.4 26186.1 25209.09 22120.87 21237.14 19627.8\n"
            "辽宁:GDP 32612.7 30209.4 28826.1 27569.49 25011.38 24855.26 23510.5\n"
            "甘肃:GDP 13002.9 11863.8 11121.4 10225.49 8979.67 8718.3 8104.1\n"
            "江西:GDP 34202.5 32200.1 31213.8 29827.83 25781.95 24667.29 22716.5\n"
            "青海:GDP 3950.8 3799.1 3623.3 3385.07 3009.81 2941.07 2748\n"
            "贵州:GDP 22667.1 20913.3 20010.4 19458.6 17860.41 16769.34 15353.2\n"
            "宁夏:GDP 5502.8 5315 5104.6 4588.24 3956.34 3748.48 3510.2\n"
            "内蒙古:GDP 26314.6 24627 23388.9 21166 17258.04 17212.53 16140.8\n"
            "新疆:GDP 20534.1 19125.9 18042.7 16311.57 13800.74 13597.11 12809.4\n"
            "西藏:GDP 2764.9 2392.7 2150.2 2080.17 1902.74 1697.82 1548.4\n"
            "黑龙江:GDP 16476.9 15883.9 15831.5 14858.16 13633.43 13544.43 12846.5");
      }};
  return desc;
}
RankWindChartDialog::RankWindChartDialog() : TemplateChartDialog(chart_spec()) { build(); }

}  // namespace bx::plot
