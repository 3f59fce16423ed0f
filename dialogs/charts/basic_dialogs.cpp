// Word cloud, Sankey, treemap, sunburst, 3-D line and 3-D scatter dialogs.
#include "dialogs/charts/chart_dialogs.h"

namespace bx::plot {

namespace {
using K = FieldKind;
using A = ArgKind;
// Builds an ExampleTable from braced rows; in every table below, the first row is the header, and
// its names match the columns the dialog's steps ask for.
ExampleTable rows(std::initializer_list<std::vector<Value>> r) { return ExampleTable(r); }
}  // namespace

// Built once, on the first call, as a function-local static, so every dialog of this kind shares
// one spec and the returned reference stays valid. Each field entry gives its kind, label and key,
// a flag that is false just for the steps labelled optional (可选), and for text fields a default;
// the second list names each field key again with how its value is passed.
const ChartDialogSpec& WordCloudDialog::chart_spec() {
  static const ChartDialogSpec desc{
      "词云图", 0.5, "bc_WordCloud", "请完整填写所有必要信息",
      {{K::kRange, "第一步：选择数据表格区域\n(提示：请选择一个包含表头的数据区域，确保数据表格中包含词语和权重两列)", "range", true},
       {K::kColumn, "第二步：指定词语列名", "word_column", true},
       {K::kColumn, "第三步：指定权重列名", "weight_column", true},
       {K::kText, "第四步：图表标题(可选)", "chart_title", false, "词云图"}},
      {{"range", A::kRaw}, {"word_column", A::kQuoted}, {"weight_column", A::kQuoted}, {"chart_title", A::kTitle}},
      "词云图示例数据",
      [] {
        // Two columns, 词语 and 权重, the same names the word and weight steps ask for; ten words
        // weighted from 100 down to 40.
        return rows({{"词语", "权重"}, {"Talvio", 100}, {"数据分析", 85}, {"机器学习", 75}, {"人工智能", 70},
                     {"深度学习", 65}, {"数据可视化", 60}, {"大数据", 55}, {"神经网络", 50}, {"自然语言处理", 45},
                     {"计算机视觉", 40}});
      }};
  return desc;
}
// The spec goes to the base first; build() then runs on the fully constructed dialog.
WordCloudDialog::WordCloudDialog() : TemplateChartDialog(chart_spec()) { build(); }

const ChartDialogSpec& SankeyChartDialog::chart_spec() {
  // Six fields, the last two optional: the color column is passed quoted like the other columns,
  // and the title is passed as a title with 桑基图 as its default text.
  static const ChartDialogSpec desc{
      "桑基图", 0.5, "bc_sankey", "请完整填写所有必要信息",
      {{K::kRange, "第一步：选择数据表格区域\n(提示：请选择一个包含表头的数据区域，确保包含源节点、目标节点、值字段列)", "range", true},
       {K::kColumn, "第二步：选择源节点列名", "source_column", true},
       {K::kColumn, "第三步：选择目标节点列名", "target_column", true},
       {K::kColumn, "第四步：选择数值列名", "value_column", true},
       {K::kColumn, "第五步：选择颜色列名（可选）", "color_column", false},
       {K::kText, "第六步：图表标题（可选）", "title", false, "桑基图"}},
      {{"range", A::kRaw}, {"source_column", A::kQuoted}, {"target_column", A::kQuoted}, {"value_column", A::kQuoted},
       {"color_column", A::kQuoted}, {"title", A::kTitle}},
      "桑基图示例数据",
      [] {
        // Seven links among the nodes A, B, X, Y, Z and C, with a Color column so the optional
        // color step has a column to name.
        return rows({{"Source", "Target", "Value", "Color"}, {"A", "X", 10, "red"}, {"A", "Y", 5, "red"},
                     {"B", "X", 8, "blue"}, {"B", "Z", 12, "blue"}, {"X", "C", 7, "green"}, {"Y", "C", 3, "green"},
                     {"Z", "C", 9, "green"}});
      }};
  return desc;
}
SankeyChartDialog::SankeyChartDialog() : TemplateChartDialog(chart_spec()) { build(); }

namespace {
// Shared by the treemap and sunburst dialogs: three path levels (大类, 子类, 子子类) over twelve leaf
// rows, each with a value.
ExampleTable hierarchy_table() {
  return rows({{"大类", "子类", "子子类", "数值"},
               {"电子产品", "手机", "苹果", 30000},
               {"电子产品", "手机", "华为", 25000},
               {"电子产品", "电脑", "联想", 18000},
               {"电子产品", "电脑", "戴尔", 20000},
               {"家居用品", "厨房", "锅具", 8000},
               {"家居用品", "厨房", "餐具", 6000},
               {"家居用品", "客厅", "沙发", 15000},
               {"家居用品", "客厅", "电视柜", 7000},
               {"服饰", "男装", "衬衫", 12000},
               {"服饰", "男装", "西装", 10000},
               {"服饰", "女装", "裙子", 13000},
               {"服饰", "女装", "大衣", 11000}});
}
}  // namespace

const ChartDialogSpec& TreemapChartDialog::chart_spec() {
  // The path is a free text field with an empty default rather than a column pick, because its
  // label allows several columns; it is still passed quoted.
  static const ChartDialogSpec desc{
      "矩形树图", 0.5, "bc_Treemap", "请完整填写所有必要信息",
      {{K::kRange, "第一步：选择数据区域（应包含列标题，路径字段可以为多列）", "range", true},
       {K::kText, "第二步：选择路径字段（可多选）", "path", true, ""},
       {K::kColumn, "第三步：选择数值字段", "value_column", true}},
      {{"range", A::kRaw}, {"path", A::kQuoted}, {"value_column", A::kQuoted}},
      "矩形树图示例数据", hierarchy_table};
  return desc;
}
TreemapChartDialog::TreemapChartDialog() : TemplateChartDialog(chart_spec()) { build(); }

const ChartDialogSpec& SunburstChartDialog::chart_spec() {
  static const ChartDialogSpec desc{
      "旭日图", 0.5, "bc_Sunburst", "请完整填写所有必要信息",
      {{K::kRange, "第一步：选择数据表格区域\n(提示：请选择一个包含表头的数据区域，确保字段列正确)", "range", true},
       {K::kText, "第二步：选择路径字段（可多选，逗号分隔）", "path_column", true, ""},
       {K::kColumn, "第三步：选择数值字段", "values_column", true}},
      {{"range", A::kRaw}, {"path_column", A::kQuoted}, {"values_column", A::kQuoted}},
      "旭日图示例数据", hierarchy_table};
  return desc;
}
SunburstChartDialog::SunburstChartDialog() : TemplateChartDialog(chart_spec()) { build(); }

const ChartDialogSpec& Line3dChartDialog::chart_spec() {
  static const ChartDialogSpec desc{
      "三维折线图", 0.4, "bc_Line3d", "请完整选择所有区域和单元格",
      {{K::kRange, "第一步：选择数据区域", "range", true},
       {K::kColumn, "第二步：选择X轴字段", "x_column", true},
       {K::kColumn, "第三步：选择Y轴字段", "y_column", true},
       {K::kColumn, "第四步：选择Z轴字段", "z_column", true}},
      {{"range", A::kRaw}, {"x_column", A::kQuoted}, {"y_column", A::kQuoted}, {"z_column", A::kQuoted}},
      "三维折线图示例数据",
      [] {
        // Z rises with X and Y over eleven points, from the origin to (10, 31, 28).
        return rows({{"X轴", "Y轴", "Z轴"}, {0, 0, 0}, {1, 1, 0.5}, {2, 1.5, 1.5}, {3, 2.5, 3}, {4, 4, 5}, {5, 6, 7},
                     {6, 9, 10}, {7, 13, 13}, {8, 18, 17}, {9, 24, 22}, {10, 31, 28}});
      }};
  return desc;
}
Line3dChartDialog::Line3dChartDialog() : TemplateChartDialog(chart_spec()) { build(); }

const ChartDialogSpec& Scatter3dChartDialog::chart_spec() {
  // Seven fields: three required axes, plus three optional ones for hover text, point size and
  // color, each passed quoted.
  static const ChartDialogSpec desc{
      "三维散点图", 0.5, "bc_Scatter3d", "请完整选择所有必要信息",
      {{K::kRange, "第一步：选择数据区域", "range", true},
       {K::kColumn, "第二步：选择X轴字段", "x_column", true},
       {K::kColumn, "第三步：选择Y轴字段", "y_column", true},
       {K::kColumn, "第四步：选择Z轴字段", "z_column", true},
       {K::kColumn, "第五步：选择悬停数据字段（可选）", "hover_data", false},
       {K::kColumn, "第六步：选择大小字段（可选）", "size", false},
       {K::kColumn, "第七步：选择颜色字段（可选）", "color", false}},
      {{"range", A::kRaw}, {"x_column", A::kQuoted}, {"y_column", A::kQuoted}, {"z_column", A::kQuoted},
       {"hover_data", A::kQuoted}, {"size", A::kQuoted}, {"color", A::kQuoted}},
      "三维散点图示例数据",
      [] {
        // One header column per column step, in step order, with three samples in each of types A,
        // B and C.
        return rows({{"X轴字段", "Y轴字段", "Z轴字段", "悬浮文字字段", "散点大小字段", "颜色字段"},
                     {12, 34, 8, "样本A1", 10, "类型A"},
                     {15, 30, 14, "样本A2", 12, "类型A"},
                     {18, 28, 20, "样本A3", 14, "类型A"},
                     {20, 35, 5, "样本B1", 11, "类型B"},
                     {25, 40, 15, "样本B2", 13, "类型B"},
                     {22, 38, 12, "样本B3", 15, "类型B"},
                     {10, 25, 10, "样本C1", 9, "类型C"},
                     {14, 20, 18, "样本C2", 11, "类型C"},
                     {19, 22, 25, "样本C3", 13, "类型C"}});
      }};
  return desc;
}
Scatter3dChartDialog::Scatter3dChartDialog() : TemplateChartDialog(chart_spec()) { build(); }

}  // namespace bx::plot
