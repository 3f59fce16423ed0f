// The one table of chart dialogs. Each row: key, class name, description,
// window title, height ratio, help link text, worksheet function, the
// message for a missing required field, the fields in step order, the
// formula's arguments, the example sheet's name and its table.
#include "dialogs/charts/chart_dialog_table.h"

#include "dialogs/charts/example_tables.h"

namespace bx::plot {

namespace {

using K = FieldKind;
using A = ArgKind;

// The required-field message that most rows use. Each row either names one of these three
// constants or writes its own literal; line3d and scatter3d do the latter, with texts that match
// none of the three.
constexpr const char* kFillAll = "请完整填写所有必要信息";
// The required-field message for the map, network, sankey_financial and kchart rows.
constexpr const char* kChooseAll = "请完整选择所有必要区域和单元格";
// The required-field message for the line and pie_ts rows.
constexpr const char* kChooseAllColumns = "请完整选择所有区域和列名";

// Ten colour names offered as the fixed options of the colour-series step in the geo and map rows
// and the unkeyed route-map row. The chosen name reaches the formula as a quoted argument.
const std::vector<std::string> kColorSeries = {"蓝色", "红色", "黄色", "绿色", "紫色",
                                               "橙色", "青色", "粉色", "棕色", "灰色"};

// A required range step. Its name defaults to "range" because range_and_quoted always emits an
// argument called "range". Rows with other range names (group_by_range, range1, range2) list their
// arguments by hand.
FieldSpec data_range(std::string label, std::string name = "range") {
  // Positional FieldSpec: kind, label, name, then the flag that column also sets to true and
  // optional_column sets to false.
  return {K::kRange, std::move(label), std::move(name), true};
}
// A required column step. Its name is the key that the row's args use to place the chosen column
// in the formula, so the two spellings must match exactly.
FieldSpec column(std::string label, std::string name) { return {K::kColumn, std::move(label), std::move(name), true}; }
// The same as column except that the fourth value is false. Such columns still sit in the args
// list; for example, bar's color_column is its last quoted argument.
FieldSpec optional_column(std::string label, std::string name) {
  return {K::kColumn, std::move(label), std::move(name), false};
}
// A title: typed, or the one cell its "选择" picks (a title is one text).
FieldSpec title_field(std::string label, std::string name, std::string default_value) {
  // Kind kText with the given default, an empty option list and pick_cell set, and never flagged
  // required. Most rows send it as a kTitle argument; the map row uses entry for its title
  // instead.
  return {K::kText, std::move(label), std::move(name), false, std::move(default_value), {}, /*pick_cell=*/true};
}
// A typed field with a default and no cell picking. The map row uses it for its title, and
// sankey_financial uses it for both its title and its unit.
FieldSpec entry(std::string label, std::string name, std::string default_value) {
  return {K::kEntry, std::move(label), std::move(name), false, std::move(default_value)};
}
// A choice among fixed options, with an empty default. Heatmap passes its own two options; the
// colour steps pass kColorSeries.
FieldSpec fixed_list(std::string label, std::string name, std::vector<std::string> options) {
  return {K::kFixedList, std::move(label), std::move(name), false, "", std::move(options)};
}
// The name is always "map_type", so any row with this step needs an argument of that name. The
// geo, geoline, map, map_ts, map_bar and unkeyed rows each have one.
FieldSpec map_type(std::string label) { return {K::kMapType, std::move(label), "map_type", false}; }
// The largest rank to show: typed, or the one cell its "选择" picks.
FieldSpec limit_field(std::string label) {
  // The same field serves both rank rows: named "limit", default "10", cell picking on. rank sends
  // it as kWholeLimit and rank_wind as kLimitText, so the two rows differ only in the arg kind
  // attached to it.
  return {K::kText, std::move(label), "limit", false, "10", {}, /*pick_cell=*/true};
}

// The range as it stands, then each listed field quoted.
std::vector<ArgSpec> range_and_quoted(std::initializer_list<const char*> fields) {
  // Argument order is the formula's order and is fixed here, independent of the field order.
  // Example: range_and_quoted({"name_column", "value_column"}) yields range as kRaw, then
  // name_column and value_column as kQuoted.
  std::vector<ArgSpec> out{{"range", A::kRaw}};
  // An empty list leaves just the raw range; each name given must be a field name of the same row.
  for (const char* f : fields) out.push_back({f, A::kQuoted});
  return out;
}
// Takes the list by value and appends the title as the last argument, with kind kTitle. pie_bar's
// args therefore run range, name_column, value_column, title.
std::vector<ArgSpec> plus_title(std::vector<ArgSpec> args, const char* title) {
  // Rows that send the title in any other position or kind, such as rank and sankey_financial,
  // spell out their args instead of calling this.
  args.push_back({title, A::kTitle});
  return args;
}

// Wraps rows of Value cells given one by one. It serves example tables whose cells mix numbers and
// text or contain spaces, such as area's group labels and geoline's destination labels.
ExampleTable rows(std::initializer_list<std::vector<Value>> r) { return ExampleTable(r); }

// The example shared by treemap and sunburst: three path levels and a value column. Three top
// categories each have two subcategories with two leaves under each, giving twelve data rows.
ExampleTable hierarchy_table() {
  // Header line first, then one line per data row. Cells within a line are separated by single
  // spaces, and none of these cells contains one.
  return parse_rows(
      "大类 子类 子子类 数值\n"
      "电子产品 手机 苹果 30000\n电子产品 手机 华为 25000\n电子产品 电脑 联想 18000\n电子产品 电脑 戴尔 20000\n"
      "家居用品 厨房 锅具 8000\n家居用品 厨房 餐具 6000\n家居用品 客厅 沙发 15000\n家居用品 客厅 电视柜 7000\n"
      "服饰 男装 衬衫 12000\n服饰 男装 西装 10000\n服饰 女装 裙子 13000\n服饰 女装 大衣 11000");
}

// Builds every row once, for chart_dialog_rows; row order becomes the order of the factory's key
// table. Designated initializers must follow ChartDialogRow's member order, so adding or
// reordering members needs matching edits in every row here.
std::vector<ChartDialogRow> build_rows() {
  // Within a row, every arg name must be a field name of that row. Keys must also differ between
  // rows, because the factory's lookup returns the first entry whose key matches.
  return {
      {.key = "wordcloud", .class_name = "WordCloudDialog", .desc = "词云图配置对话框",
       .title = "生成词云图", .height_ratio = 0.5, .help_text = "查看词云图使用教程",
       .function = "bc_WordCloud", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据表格区域\n(提示：请选择一个包含表头的数据区域，确保数据表格中包含词语和权重两列)"),
                  column("第二步：指定词语列名", "word_column"), column("第三步：指定权重列名", "weight_column"),
                  title_field("第四步：图表标题(可选)", "chart_title", "词云图")},
       .args = plus_title(range_and_quoted({"word_column", "weight_column"}), "chart_title"),
       .sheet_name = "词云图示例数据",
       .example = [] {
         // A header row, then ten word and weight pairs given as text and integer Values, one pair
         // for each row the word_column and weight_column steps read.
         return rows({{"词语", "权重"}, {"Talvio", 100}, {"数据分析", 85}, {"机器学习", 75}, {"人工智能", 70},
                      {"深度学习", 65}, {"数据可视化", 60}, {"大数据", 55}, {"神经网络", 50}, {"自然语言处理", 45},
                      {"计算机视觉", 40}});
       }},

      {.key = "line", .class_name = "LineChartDialog", .desc = "折线图配置对话框",
       .title = "生成折线图", .height_ratio = 0.4, .help_text = "查看折线图使用教程",
       .function = "bc_Line", .required_message = kChooseAllColumns,
       .fields = {data_range("第一步：选择数据区域"), column("第二步：选择X轴字段列名", "x_axis_column"),
                  column("第三步：选择Y轴字段列名", "y_axis_column"), column("第四步：选择分类字段列名", "category_column")},
       .args = range_and_quoted({"x_axis_column", "y_axis_column", "category_column"}),
       .sheet_name = "折线图示例数据",
       .example = [] {
         // Two categories of three points each. All four steps are required here, so this row
         // reports kChooseAllColumns; its args carry no title.
         return parse_rows("X轴字段 Y轴字段 颜色字段\n2024-01 100 北美\n2024-02 120 北美\n2024-03 140 北美\n"
                           "2024-01 80 东亚\n2024-02 90 东亚\n2024-03 95 东亚");
       }},

      {.key = "pie", .class_name = "PieChartDialog", .desc = "饼图配置对话框",
       .title = "生成饼图", .height_ratio = 0.5, .help_text = "查看饼图使用教程",
       .function = "bc_Pie", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域\n(提示：请选择包含表头的数据区域，确保数据中包含名称列和数值列)"),
                  column("第二步：指定名称列名", "name_column"), column("第三步：指定值列名", "value_column")},
       .args = range_and_quoted({"name_column", "value_column"}),
       .sheet_name = "饼图示例数据",
       .example = [] { return parse_rows("类别 值\nA 30\nB 20\nC 50"); }},

      {.key = "bar", .class_name = "BarChartDialog", .desc = "柱状图配置对话框",
       .title = "生成柱状图", .height_ratio = 0.5, .help_text = "查看柱状图使用教程",
       .function = "bc_Bar", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据表格区域\n(提示：请选择一个包含表头的数据区域)"),
                  column("第二步：指定X轴列名", "x_column"), column("第三步：指定Y轴列名", "y_column"),
                  optional_column("第四步：指定颜色列名（可选）", "color_column")},
       .args = range_and_quoted({"x_column", "y_column", "color_column"}),
       .sheet_name = "柱状图示例数据",
       .example = [] {
         // Three series of four quarters each. The third column serves the optional colour step,
         // which is still passed as the last quoted argument.
         return parse_rows("X轴字段 y轴字段 颜色字段\n"
                           "Q1 120 产品A\nQ2 150 产品A\nQ3 170 产品A\nQ4 200 产品A\n"
                           "Q1 100 产品B\nQ2 130 产品B\nQ3 160 产品B\nQ4 190 产品B\n"
                           "Q1 90 产品C\nQ2 110 产品C\nQ3 140 产品C\nQ4 180 产品C");
       }},

      {.key = "scatter", .class_name = "ScatterChartDialog", .desc = "散点图配置对话框",
       .title = "生成散点图", .height_ratio = 0.5, .help_text = "查看散点图使用教程",
       .function = "bc_Scatter", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域"), column("第二步：指定X轴字段列名", "x_column"),
                  column("第三步：指定Y轴字段列名", "y_column"),
                  optional_column("第四步：指定悬停数据字段列名（可选）", "hover_data_column"),
                  optional_column("第五步：指定大小字段列名（可选）", "size_column"),
                  optional_column("第六步：指定颜色字段列名（可选）", "color_column")},
       .args = range_and_quoted({"x_column", "y_column", "hover_data_column", "size_column", "color_column"}),
       .sheet_name = "散点图示例数据",
       .example = [] {
         // Nine samples in three classes, with five columns in the same order as the five column
         // steps: two required, then three optional.
         return parse_rows("X轴字段 Y轴字段 悬浮文字字段 散点大小字段 颜色字段\n"
                           "10 20 样本A1 15 类别A\n15 25 样本A2 20 类别A\n20 30 样本A3 25 类别A\n"
                           "12 18 样本B1 10 类别B\n17 28 样本B2 18 类别B\n22 35 样本B3 22 类别B\n"
                           "14 22 样本C1 12 类别C\n19 27 样本C2 19 类别C\n25 32 样本C3 24 类别C");
       }},

      {.key = "geo", .class_name = "GeoChartDialog", .desc = "地理图配置对话框",
       .title = "生成地理图", .height_ratio = 0.7, .help_text = "查看地理图使用教程",
       .function = "bc_Geo", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据表格区域\n(提示：请选择一个包含表头的数据区域，确保数据表格中包含城市和权重两列)"),
                  column("第二步：指定城市列名", "city_column"), column("第三步：指定权重列名", "weight_column"),
                  map_type("第四步：选择地图类型"), title_field("第五步：图表标题（可选）", "chart_title", "地理图"),
                  fixed_list("第六步：颜色系列（可选）", "color_series", kColorSeries)},
       .args = {{"range", A::kRaw}, {"city_column", A::kQuoted}, {"weight_column", A::kQuoted},
                {"map_type", A::kQuoted}, {"chart_title", A::kTitle}, {"color_series", A::kQuoted}},
       .sheet_name = "地理图示例数据",
       .example = [] { return parse_rows("城市 权重\n深圳 100\n广州 80\n东莞 60\n梅州 50\n揭阳 40"); }},

      {.key = "geoline", .class_name = "GeoLineChartDialog", .desc = "地理线图配置对话框",
       .title = "生成地理线图", .height_ratio = 0.7, .help_text = "查看地理线图使用教程",
       .function = "bc_GeoLine", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据表格区域\n(提示：请选择一个包含表头的数据区域，字段应包含起始城市、目标城市和权重)"),
                  column("第二步：指定起始城市列名", "from_city_column"),
                  column("第三步：指定目标城市列名", "to_city_column"),
                  column("第四步：指定目的地标签列名", "to_label_column"), map_type("第五步：地图类型"),
                  title_field("第六步：图表标题（可选）", "title", "地理线图")},
       .args = plus_title(range_and_quoted({"from_city_column", "to_city_column", "to_label_column", "map_type"}),
                          "title"),
       .sheet_name = "地理线图示例数据",
       .example = [] {
         // Given cell by cell through rows() because every label contains spaces. The three
         // columns match the three required column steps; map_type and the title come from later
         // steps, not from the sheet.
         return rows({{"起点", "终点", "终点标签"},
                      {"深圳", "深圳", "1. 2020年在华强北送快递"},
                      {"深圳", "天津", "2. 2023年在茶楼听相声"},
                      {"天津", "杭州", "3. 22024年在灵隐寺拜神"},
                      {"杭州", "深圳", "4. 2025年在福田地铁站检票"}});
       }},

      {.key = "map", .class_name = "MapDialog", .desc = "地图配置对话框",
       .title = "生成地图", .height_ratio = 0.7, .help_text = "查看地图使用教程",
       .function = "bc_Map", .required_message = kChooseAll,
       .fields = {data_range("第一步：选择数据区域"), column("第二步：选择地区字段", "region_column"),
                  column("第三步：选择数值字段", "value_column"), map_type("第四步：选择地图类型"),
                  entry("第五步：图表标题（可选）", "title", "地图"),
                  fixed_list("第六步：颜色系列", "color_series", kColorSeries)},
       .args = {{"range", A::kRaw}, {"region_column", A::kQuoted}, {"value_column", A::kQuoted},
                {"map_type", A::kQuoted}, {"title", A::kTitle}, {"color_series", A::kQuoted}},
       .sheet_name = "地图示例数据",
       .example = [] {
         // Fifteen region and value rows that fill the two column steps. Map type, title and
         // colour series come from the dialog's later steps.
         return parse_rows("地区 值\n北京 100\n上海 150\n广东 200\n江苏 180\n浙江 170\n山东 160\n四川 140\n"
                           "湖北 130\n湖南 120\n河南 110\n河北 90\n福建 85\n陕西 80\n重庆 75\n天津 70");
       }},

      {.key = "network", .class_name = "NetworkChartDialog", .desc = "网络图配置对话框",
       .title = "生成网络图", .height_ratio = 0.5, .help_text = "查看网络图使用教程",
       .function = "bc_Network", .required_message = kChooseAll,
       .fields = {data_range("第一步：选择数据区域"), column("第二步：选择源节点字段", "src_column"),
                  column("第三步：选择目标节点字段", "dest_column"), column("第四步：选择权重字段", "weight_column"),
                  optional_column("第五步：选择分类字段（可选）", "category_column"),
                  optional_column("第六步：选择源节点大小字段（可选）", "src_size_column"),
                  optional_column("第七步：选择目标节点大小字段（可选）", "dest_size_column")},
       .args = range_and_quoted(
           {"src_column", "dest_column", "weight_column", "category_column", "src_size_column", "dest_size_column"}),
       .sheet_name = "网络图示例数据",
       .example = [] {
         // Nine edges. The six columns line up with the three required column steps followed by
         // the three optional ones, in step order.
         return parse_rows("源节点 目标节点 权重 源节点分类 源节点大小 目标节点大小\n"
                           "A B 10 分类1 10 20\nA C 10 分类1 10 20\nA D 10 分类1 10 20\nA E 10 分类1 10 20\n"
                           "A F 10 分类1 10 20\nB C 15 分类1 15 25\nC D 20 分类2 20 30\nD E 25 分类2 25 35\n"
                           "E F 30 分类1 30 40");
       }},

      {.key = "pie_bar", .class_name = "PieBarChartDialog", .desc = "饼图和柱状图组合配置对话框",
       .title = "生成饼图和柱状图组合", .height_ratio = 0.5, .help_text = "查看饼图和柱状图组合使用教程",
       .function = "bc_pie_bar", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域\n(提示：请选择一个包含表头的数据区域)"),
                  column("第二步：指定名称列名", "name_column"), column("第三步：指定值列名", "value_column"),
                  title_field("第四步：图表标题（可选）", "title", "饼图和柱状图组合")},
       .args = plus_title(range_and_quoted({"name_column", "value_column"}), "title"),
       .sheet_name = "饼图和柱状图组合示例数据",
       .example = [] { return parse_rows("产品 销售额\n电视 100\n手机 200\n电脑 300\n平板 400\n冰箱 500\n洗衣机 600"); }},

      {.key = "rank", .class_name = "RankChartDialog", .desc = "排名图配置对话框",
       .title = "生成排名图", .height_ratio = 0.5, .help_text = "查看排名图使用教程",
       .function = "bc_rank", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域"), column("第二步：指定分组列名", "group_by_column"),
                  column("第三步：指定名称列名", "name_column"), column("第四步：指定值列名", "value_column"),
                  title_field("第五步：图表标题（可选）", "title", "排名图"),
                  limit_field("第六步：指定显示的最大排名数量（可选）")},
       .args = {{"range", A::kRaw}, {"group_by_column", A::kQuoted}, {"name_column", A::kQuoted},
                {"value_column", A::kQuoted}, {"limit", A::kWholeLimit}, {"title", A::kTitle}},
       .sheet_name = "排名图示例数据",
       .example = [] {
         // Four groups of five names, one value each. This row's args put limit before title even
         // though the limit step comes after the title step. rank_wind and rank use the same sheet
         // name, as do kchart and candlestick.
         return parse_rows(
             "分组字段 名称 规模\n"
             "2020/01/01 易方达 100\n2020/01/01 华夏 98\n2020/01/01 南方 95\n2020/01/01 汇添富 93\n2020/01/01 广发 87\n"
             "2021/01/01 易方达 104\n2021/01/01 华夏 100\n2021/01/01 南方 98\n2021/01/01 汇添富 95\n2021/01/01 广发 93\n"
             "2022/01/01 易方达 102\n2022/01/01 华夏 104\n2022/01/01 南方 96\n2022/01/01 汇添富 98\n2022/01/01 广发 94\n"
             "2023/01/01 易方达 108\n2023/01/01 华夏 106\n2023/01/01 南方 104\n2023/01/01 汇添富 102\n2023/01/01 广发 100");
       }},

      {.key = "rank_wind", .class_name = "RankWindChartDialog", .desc = "排名图配置对话框 Wind指标风格",
       .title = "生成排名图", .height_ratio = 0.5, .help_text = "查看排名图使用教程",
       .function = "bc_rank_wind", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域"), data_range("第二步：选择分组区域", "group_by_range"),
                  column("第三步：指定名称列名", "name_column"),
                  limit_field("第四步：指定显示的最大排名数量（可选）"),
                  title_field("第五步：图表标题（可选）", "title", "排名图")},
       .args = {{"range", A::kRaw}, {"group_by_range", A::kRaw}, {"name_column", A::kQuoted},
                {"limit", A::kLimitText}, {"title", A::kTitle}},
       .sheet_name = "排名图示例数据",
       .example = rank_wind_example_table},

      {.key = "line3d", .class_name = "Line3dChartDialog", .desc = "三维折线图配置对话框",
       .title = "生成三维折线图", .height_ratio = 0.4, .help_text = "查看三维折线图使用教程",
       .function = "bc_Line3d", .required_message = "请完整选择所有区域和单元格",
       .fields = {data_range("第一步：选择数据区域"), column("第二步：选择X轴字段", "x_column"),
                  column("第三步：选择Y轴字段", "y_column"), column("第四步：选择Z轴字段", "z_column")},
       .args = range_and_quoted({"x_column", "y_column", "z_column"}),
       .sheet_name = "三维折线图示例数据",
       .example = [] {
         // Eleven numeric points built with rows(), mixing integer and fractional Values. This
         // row's required_message is a literal rather than one of the three constants.
         return rows({{"X轴", "Y轴", "Z轴"}, {0, 0, 0}, {1, 1, 0.5}, {2, 1.5, 1.5}, {3, 2.5, 3}, {4, 4, 5},
                      {5, 6, 7}, {6, 9, 10}, {7, 13, 13}, {8, 18, 17}, {9, 24, 22}, {10, 31, 28}});
       }},

      {.key = "area", .class_name = "AreaChartDialog", .desc = "面积图配置对话框",
       .title = "生成面积图", .height_ratio = 0.5, .help_text = "查看面积图使用教程",
       .function = "bc_Area", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域\n(提示：请选择一个包含表头的数据区域，确保数据表格中包含X轴和Y轴字段两列)"),
                  column("第二步：指定X轴列名", "x_column"), column("第三步：指定Y轴列名", "y_column"),
                  optional_column("第四步：指定颜色列名（可选）", "color_column"),
                  optional_column("第五步：指定线条分组列名（可选）", "line_group_column")},
       .args = range_and_quoted({"x_column", "y_column", "color_column", "line_group_column"}),
       .sheet_name = "面积图示例数据",
       .example = [] {
         // Built cell by cell because the line-group cells contain spaces. There are five rows,
         // and each x label appears once.
         return rows({{"X轴字段", "Y轴字段", "颜色字段", "线条分组字段"},
                      {"A", 10, "Red", "Group 1"},
                      {"B", 15, "Blue", "Group 1"},
                      {"C", 8, "Green", "Group 2"},
                      {"D", 12, "Yellow", "Group 2"},
                      {"E", 18, "Purple", "Group 3"}});
       }},

      {.key = "scatter3d", .class_name = "Scatter3dChartDialog", .desc = "三维散点图配置对话框",
       .title = "生成三维散点图", .height_ratio = 0.5, .help_text = "查看三维散点图使用教程",
       .function = "bc_Scatter3d", .required_message = "请完整选择所有必要信息",
       .fields = {data_range("第一步：选择数据区域"), column("第二步：选择X轴字段", "x_column"),
                  column("第三步：选择Y轴字段", "y_column"), column("第四步：选择Z轴字段", "z_column"),
                  optional_column("第五步：选择悬停数据字段（可选）", "hover_data"),
                  optional_column("第六步：选择大小字段（可选）", "size"),
                  optional_column("第七步：选择颜色字段（可选）", "color")},
       .args = range_and_quoted({"x_column", "y_column", "z_column", "hover_data", "size", "color"}),
       .sheet_name = "三维散点图示例数据",
       .example = [] {
         // Nine samples in three types, with one column for each of the six column steps. The
         // optional steps here are named hover_data, size and color, unlike the names scatter
         // uses.
         return parse_rows("X轴字段 Y轴字段 Z轴字段 悬浮文字字段 散点大小字段 颜色字段\n"
                           "12 34 8 样本A1 10 类型A\n15 30 14 样本A2 12 类型A\n18 28 20 样本A3 14 类型A\n"
                           "20 35 5 样本B1 11 类型B\n25 40 15 样本B2 13 类型B\n22 38 12 样本B3 15 类型B\n"
                           "10 25 10 样本C1 9 类型C\n14 20 18 样本C2 11 类型C\n19 22 25 样本C3 13 类型C");
       }},

      {.key = "sankey", .class_name = "SankeyChartDialog", .desc = "桑基图配置对话框",
       .title = "生成桑基图", .height_ratio = 0.5, .help_text = "查看桑基图使用教程",
       .function = "bc_sankey", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据表格区域\n(提示：请选择一个包含表头的数据区域，确保包含源节点、目标节点、值字段列)"),
                  column("第二步：选择源节点列名", "source_column"), column("第三步：选择目标节点列名", "target_column"),
                  column("第四步：选择数值列名", "value_column"),
                  optional_column("第五步：选择颜色列名（可选）", "color_column"),
                  title_field("第六步：图表标题（可选）", "title", "桑基图")},
       .args = plus_title(range_and_quoted({"source_column", "target_column", "value_column", "color_column"}),
                          "title"),
       .sheet_name = "桑基图示例数据",
       .example = [] {
         // Seven links that run from two source nodes through three middle nodes into one end
         // node. The args end with value_column, color_column, then the title added by plus_title.
         return parse_rows("Source Target Value Color\nA X 10 red\nA Y 5 red\nB X 8 blue\nB Z 12 blue\n"
                           "X C 7 green\nY C 3 green\nZ C 9 green");
       }},

      {.key = "treemap", .class_name = "TreemapChartDialog", .desc = "矩形树图配置对话框",
       .title = "生成矩形树图", .height_ratio = 0.5, .help_text = "查看矩形树图使用教程",
       .function = "bc_Treemap", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域（应包含列标题，路径字段可以为多列）"),
                  {K::kText, "第二步：选择路径字段（可多选）", "path", true, ""},
                  column("第三步：选择数值字段", "value_column")},
       .args = {{"range", A::kRaw}, {"path", A::kPath}, {"value_column", A::kQuoted}},
       .sheet_name = "矩形树图示例数据",
       .example = hierarchy_table},

      {.key = "sunburst", .class_name = "SunburstChartDialog", .desc = "旭日图配置对话框",
       .title = "生成旭日图", .height_ratio = 0.5, .help_text = "查看旭日图使用教程",
       .function = "bc_Sunburst", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据表格区域\n(提示：请选择一个包含表头的数据区域，确保字段列正确)"),
                  {K::kText, "第二步：选择路径字段（可多选，逗号分隔）", "path_column", true, ""},
                  column("第三步：选择数值字段", "values_column")},
       .args = {{"range", A::kRaw}, {"path_column", A::kPath}, {"values_column", A::kQuoted}},
       .sheet_name = "旭日图示例数据",
       .example = hierarchy_table},

      {.key = "map_ts", .class_name = "MapTsChartDialog", .desc = "时间序列地图配置对话框",
       .title = "生成时间序列地图", .height_ratio = 0.5, .help_text = "查看时间序列地图使用教程",
       .function = "bc_Map_ts", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域\n(提示：请选择一个包含表头的数据区域，确保包含日期、省份和值三列)"),
                  column("第二步：指定日期列名", "date_column"), column("第三步：指定省份列名", "province_column"),
                  column("第四步：指定值列名", "value_column"), map_type("第五步：地图类型"),
                  title_field("第六步：图表标题（可选）", "chart_title", "时间序列地图")},
       .args = plus_title(range_and_quoted({"date_column", "province_column", "value_column", "map_type"}),
                          "chart_title"),
       .sheet_name = "时间序列地图示例数据",
       .example = [] {
         // Three days with two provinces each. The row's args quote map_type after the three
         // column arguments and add chart_title last.
         return parse_rows("Date Province Value\n2023-01-01 北京 100\n2023-01-01 上海 80\n2023-01-02 北京 120\n"
                           "2023-01-02 上海 90\n2023-01-03 北京 110\n2023-01-03 上海 85");
       }},

      {.key = "surface3d", .class_name = "Surface3dChartDialog", .desc = "3D曲面图配置对话框",
       .title = "生成3D曲面图", .height_ratio = 0.5, .help_text = "查看3D曲面图使用教程",
       .function = "bc_surface3d", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域（包含列名）"), column("第二步：指定X轴列名", "x_column"),
                  column("第三步：指定Y轴列名", "y_column"), column("第四步：指定Z轴列名", "z_column"),
                  title_field("第五步：图表标题（可选）", "title", "3D曲面图")},
       .args = plus_title(range_and_quoted({"x_column", "y_column", "z_column"}), "title"),
       .sheet_name = "3D曲面图示例数据",
       .example = surface3d_example_table},

      {.key = "pie_ts", .class_name = "PieTsChartDialog", .desc = "时间序列饼图配置对话框",
       .title = "生成时间序列饼图", .height_ratio = 0.5, .help_text = "查看时间序列饼图使用教程",
       .function = "bc_pie_ts", .required_message = kChooseAllColumns,
       .fields = {data_range("第一步：选择数据区域\n(提示：请选择一个包含表头的数据区域，确保数据表格中包含日期、名称和值三列)"),
                  column("第二步：指定日期列名", "date_column"), column("第三步：指定名称列名", "name_column"),
                  column("第四步：指定值列名", "value_column"),
                  title_field("第五步：图表标题（可选）", "chart_title", "时间序列饼图")},
       .args = plus_title(range_and_quoted({"date_column", "name_column", "value_column"}), "chart_title"),
       .sheet_name = "时间序列饼图示例数据",
       .example = [] {
         // The same shape as map_ts's example, with names in place of provinces. This row reports
         // kChooseAllColumns for a missing required field.
         return parse_rows("Date Name Value\n2023-01-01 A 100\n2023-01-01 B 80\n2023-01-02 A 120\n"
                           "2023-01-02 B 90\n2023-01-03 A 110\n2023-01-03 B 85");
       }},

      {.key = "map_bar", .class_name = "MapBarChartDialog", .desc = "地图柱状图配置对话框",
       .title = "生成地图柱状图", .height_ratio = 0.5, .help_text = "查看地图柱状图使用教程",
       .function = "bc_map_bar", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域"), column("第二步：指定省份列名", "province_column"),
                  column("第三步：指定值列名", "value_column"), map_type("第四步：选择地图类型"),
                  title_field("第五步：图表标题（可选）", "title", "地图柱状图")},
       .args = plus_title(range_and_quoted({"province_column", "value_column", "map_type"}), "title"),
       .sheet_name = "地图柱状图示例数据",
       .example = [] { return parse_rows("Province Value\n北京 100\n上海 80\n广东 60\n四川 50\n湖北 40"); }},

      {.key = "bar3d", .class_name = "Bar3dChartDialog", .desc = "3D柱状图配置对话框",
       .title = "生成3D柱状图", .height_ratio = 0.5, .help_text = "查看3D柱状图使用教程",
       .function = "bc_bar_3d", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域"), column("第二步：选择X轴字段列名", "x_column"),
                  column("第三步：选择Y轴字段列名", "y_column"), column("第四步：选择Z轴字段列名", "z_column"),
                  title_field("第五步：图表标题（可选）", "title", "3D柱状图")},
       .args = plus_title(range_and_quoted({"x_column", "y_column", "z_column"}), "title"),
       .sheet_name = "三维柱状图示例数据",
       .example = [] { return bar3d_example_table(example_random()); }},

      {.key = "heatmap", .class_name = "HeatmapChartDialog", .desc = "热力图配置对话框",
       .title = "生成热力图", .height_ratio = 0.6, .help_text = "查看热力图使用教程",
       .function = "bc_calendar_heatmap", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域"), column("第二步：指定日期列名", "date_column"),
                  column("第三步：指定值列名", "value_column"), fixed_list("第四步：选择周/月", "orient", {"周", "月"}),
                  title_field("第五步：图表标题（可选）", "chart_title", "热力图")},
       .args = plus_title(range_and_quoted({"date_column", "value_column", "orient"}), "chart_title"),
       .sheet_name = "热力图示例数据",
       .example = [] { return heatmap_example_table(example_random()); }},

      {.key = "waterfall", .class_name = "WaterfallChartDialog", .desc = "瀑布图配置对话框",
       .title = "生成瀑布图", .height_ratio = 0.5, .help_text = "查看瀑布图使用教程",
       .function = "bc_waterfall", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域"), column("第二步：指定类别列名", "category_column"),
                  column("第三步：指定值列名", "value_column"),
                  title_field("第四步：图表标题（可选）", "chart_title", "瀑布图")},
       .args = plus_title(range_and_quoted({"category_column", "value_column"}), "chart_title"),
       .sheet_name = "瀑布图示例数据",
       .example = [] { return parse_rows("类别 值\n初始 100\n增加1 20\n减少1 -10\n增加2 30\n最终 -140"); }},

      {.key = "funnel", .class_name = "FunnelChartDialog", .desc = "漏斗图配置对话框",
       .title = "生成漏斗图", .height_ratio = 0.5, .help_text = "查看漏斗图使用教程",
       .function = "bc_funnel", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域"), column("第二步：指定名称列名", "name_column"),
                  column("第三步：指定值列名", "value_column"),
                  title_field("第四步：图表标题（可选）", "chart_title", "漏斗图")},
       .args = plus_title(range_and_quoted({"name_column", "value_column"}), "chart_title"),
       .sheet_name = "漏斗图示例数据",
       .example = [] { return parse_rows("行为字段 数量字段\n访问 100\n注册 80\n购买 60\n支付 40"); }},

      {.key = "graph", .class_name = "GraphChartDialog", .desc = "关系图配置对话框",
       .title = "生成关系图", .height_ratio = 0.5, .help_text = "查看关系图使用教程",
       .function = "bc_graph", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域"), column("第二步：指定来源字段列名", "source_column"),
                  column("第三步：指定目标字段列名", "target_column"),
                  title_field("第四步：图表标题（可选）", "chart_title", "关系图")},
       .args = plus_title(range_and_quoted({"source_column", "target_column"}), "chart_title"),
       .sheet_name = "关系图示例数据",
       .example = [] {
         // Five directed pairs, three of which form a cycle. The row has only two column steps
         // plus the optional title.
         return parse_rows("来源 目标\n节点A 节点B\n节点B 节点C\n节点C 节点A\n节点A 节点D\n节点D 节点E");
       }},

      {.key = "tree", .class_name = "TreeChartDialog", .desc = "树图配置对话框",
       .title = "生成树图", .height_ratio = 0.5, .help_text = "查看树图使用教程",
       .function = "bc_tree", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域"), column("第二步：选择父节点列名", "parent_column"),
                  column("第三步：选择子节点列名", "child_column"),
                  title_field("第四步：图表标题（可选）", "title", "树图")},
       .args = plus_title(range_and_quoted({"parent_column", "child_column"}), "title"),
       .sheet_name = "树图示例数据",
       .example = [] { return parse_rows("父节点 子节点\nA B\nA C\nB D\nB E\nC F"); }},

      {.key = "funnel_pyramid", .class_name = "FunnelPyramidChartDialog", .desc = "金字塔漏斗图配置对话框",
       .title = "生成金字塔漏斗图", .height_ratio = 0.5, .help_text = "查看金字塔漏斗图使用教程",
       .function = "bc_funnel_pyramid", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域"), column("第二步：选择名称字段列名", "name_column"),
                  column("第三步：选择值字段列名", "value_column"),
                  title_field("第四步：图表标题（可选）", "chart_title", "金字塔漏斗图")},
       .args = plus_title(range_and_quoted({"name_column", "value_column"}), "chart_title"),
       .sheet_name = "金字塔漏斗图示例数据",
       .example = [] { return parse_rows("阶段 值\n访问 1000\n注册 800\n购买 600\n支付 400\n完成 200"); }},

      {.key = "candlestick", .class_name = "CandlestickChartDialog", .desc = "K线图配置对话框",
       .title = "生成K线图", .height_ratio = 0.5, .help_text = "查看K线图使用教程",
       .function = "bc_candlestick", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域\n(提示：请选择一个包含表头的数据区域)"),
                  column("第二步：指定日期列名", "date_column"), column("第三步：指定开盘价列名", "open_column"),
                  column("第四步：指定收盘价列名", "close_column"), column("第五步：指定最低价列名", "low_column"),
                  column("第六步：指定最高价列名", "high_column"),
                  title_field("第七步：图表标题（可选）", "chart_title", "K线图")},
       .args = plus_title(
           range_and_quoted({"date_column", "open_column", "close_column", "low_column", "high_column"}),
           "chart_title"),
       .sheet_name = "K线图示例数据",
       .example = [] {
         // Columns run date, open, close, low, high, matching this row's steps and args. kchart
         // asks for open, high, low, close, then volume, so the two rows send prices to their
         // functions in different orders.
         return parse_rows("日期 开盘 收盘 最低 最高\n2023-01-01 10 12 9 13\n2023-01-02 12 11 10 12\n"
                           "2023-01-03 11 13 11 14\n2023-01-04 13 10 9 13\n2023-01-05 10 12 10 13");
       }},

      {.key = "sankey_financial", .class_name = "SankeyFinancialChartDialog", .desc = "收入表桑基图配置对话框",
       .title = "生成财报桑基图", .height_ratio = 0.5, .help_text = "查看收入表桑基图使用教程",
       .function = "bc_Sankey_income", .required_message = kChooseAll,
       .fields = {data_range("第一步：选择区域1", "range1"), data_range("第二步：选择区域2", "range2"),
                  entry("第三步：图表标题（可选）", "title", "收入表桑基图"),
                  entry("第四步：数值单位（可选）", "unit", "亿")},
       // The title is always a text here: never read as a reference.
       .args = {{"range1", A::kRaw}, {"range2", A::kRaw}, {"title", A::kQuoted}, {"unit", A::kQuoted}},
       .sheet_name = "收入桑基图示例数据",
       .example = income_sankey_example_table},

      {.key = "kchart", .class_name = "KChartDialog", .desc = "K线图配置对话框",
       .title = "生成K线图", .height_ratio = 0.7, .help_text = "查看K线图使用教程",
       .function = "bc_Kchart", .required_message = kChooseAll,
       .fields = {data_range("第一步：选择数据区域"), column("第二步：选择日期字段", "date_column"),
                  column("第三步：选择开盘价字段", "open_column"), column("第四步：选择最高价字段", "high_column"),
                  column("第五步：选择最低价字段", "low_column"), column("第六步：选择收盘价字段", "close_column"),
                  column("第七步：选择成交量字段", "volume_column")},
       .args = range_and_quoted(
           {"date_column", "open_column", "high_column", "low_column", "close_column", "volume_column"}),
       .sheet_name = "K线图示例数据",
       .example = kline_example_table},

      // No key: a complete route-map dialog (seven arguments, with a colour
      // series) that the factory does not offer.
      {.key = "", .class_name = "GeoLineDialog", .desc = "地理线图配置对话框",
       .title = "生成地理线图", .height_ratio = 0.5, .help_text = "查看地理线图使用教程",
       .function = "bc_GeoLine", .required_message = kFillAll,
       .fields = {data_range("第一步：选择数据区域\n(提示：请选择一个包含表头的数据区域，确保数据表格中包含起点城市、终点城市和权重三列)"),
                  column("第二步：指定起点城市列名", "from_city_column"),
                  column("第三步：指定终点城市列名", "to_city_column"), column("第四步：指定权重列名", "weight_column"),
                  map_type("第五步：选择地图类型"), title_field("第六步：图表标题（可选）", "title", "地理线图"),
                  fixed_list("第七步：颜色系列", "color_series", kColorSeries)},
       .args = {{"range", A::kRaw}, {"from_city_column", A::kQuoted}, {"to_city_column", A::kQuoted},
                {"weight_column", A::kQuoted}, {"map_type", A::kQuoted}, {"title", A::kTitle},
                {"color_series", A::kQuoted}},
       .sheet_name = "地理线图示例数据",
       .example = [] { return parse_rows("起点城市 终点城市 值\n北京 上海 100\n上海 广州 150\n广州 深圳 200"); }},
  };
}

}  // namespace

// A function-local static: build_rows runs on the first call and only once, even when first calls
// race. The table is kept until program exit, so references and pointers into it stay valid,
// including factory entries and find_chart_dialog_row results.
const std::vector<ChartDialogRow>& chart_dialog_rows() {
  static const std::vector<ChartDialogRow> table = build_rows();
  return table;
}

// A linear search by class name over every row, including the unkeyed GeoLineDialog row that the
// factory never offers. Returns the first match.
const ChartDialogRow* find_chart_dialog_row(const std::string& class_name) {
  for (const auto& row : chart_dialog_rows())
    if (row.class_name == class_name) return &row;
  // nullptr is the only not-found result; callers must check for it before dereferencing.
  return nullptr;
}

// Builds the generic TemplateChartDialog from the row. Per the factory's notes, the dialog's
// constructor opens its window, so this belongs on the dialog thread, and any error the
// constructor raises propagates to the caller.
std::unique_ptr<TemplateChartDialog> make_chart_dialog(const ChartDialogRow& row) {
  return std::make_unique<TemplateChartDialog>(row);
}

}  // namespace bx::plot
