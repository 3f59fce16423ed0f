/*
 * Builds the sample tables for the chart dialogs. A small text parser turns blank-separated lines
 * into rows of texts, integers and doubles. The generators compute grids, draw random values from
 * an engine the caller passes in, or join two parsed tables side by side. Every table is returned
 * by value with its header as row 0.
 */
#include "dialogs/charts/example_tables.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace bx::plot {

namespace {
// round(v, 2) as Python rounds a float: the correctly rounded decimal.
double round2(double v) {
  // Goes through the printed decimal, so binary noise is dropped and ties follow the stored value.
  // For example, 2.675 is stored slightly below that value, prints as "2.67" and comes back as
  // 2.67, while -2.9000000000000004 becomes -2.9.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return std::strtod(buf, nullptr);
}
}  // namespace

ExampleTable parse_rows(const char* text) {
  ExampleTable out;
  std::istringstream lines(text);
  std::string line;
  // Each text line is one row. A blank line yields no cells and is skipped below, so only
  // non-empty lines become rows.
  while (std::getline(lines, line)) {
    std::istringstream cells(line);
    std::vector<Value> row;
    std::string cell;
    // operator>> splits on any whitespace, so no cell can contain a blank.
    while (cells >> cell) {
      char* end = nullptr;
      // Only a leading digit or minus sign qualifies, so "+5" and ".5" stay texts.
      bool numeric = !cell.empty() && (std::isdigit(static_cast<unsigned char>(cell[0])) || cell[0] == '-');
      double d = numeric ? std::strtod(cell.c_str(), &end) : 0;
      // strtod must consume the whole cell. "2023-01-01" stops at the first '-' and "0.94%" at
      // '%', so both stay texts, while "-4.64" becomes a double.
      if (numeric && end && *end == '\0') {
        // A cell without '.' becomes an int64 by truncating the double. "137008" gives the integer
        // 137008, whereas "137008.0" would give a double.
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

ExampleTable surface3d_example_table() {
  // The stepped range -3, -2.9, ..., 2.9: the running value accumulates
  // 0.1 steps (so it ends just above 3) and each value is rounded to 2
  // places; the start stays the whole number -3.
  std::vector<Value> axis;
  // The sum passes 3 after sixty values, so the axis holds sixty entries and the table 60 × 60 =
  // 3600 data rows.
  double running = -3;
  bool first = true;
  while (running < 3) {
    // The X and Y columns therefore mix one integer, -3, with doubles.
    axis.push_back(first ? Value(-3) : Value(round2(running)));
    first = false;
    running += 0.1;
  }
  ExampleTable t{{"X", "Y", "Z"}};
  t.reserve(axis.size() * axis.size() + 1);
  // y is the outer loop, so the rows run through every x for one y before y advances.
  for (const Value& y : axis)
    for (const Value& x : axis) {
      const double xv = x.as_number(), yv = y.as_number();
      // Divides by 3.14 rather than pi. For x = 1 and y = 0 the result is sin(1) · 1 / 3.14 ≈
      // 0.268.
      const double z = std::sin(xv * xv + yv * yv) * xv / 3.14;
      t.push_back({x, y, Value(z)});
    }
  return t;
}

ExampleTable bar3d_example_table(std::mt19937& rng) {
  ExampleTable t{{"X", "Y", "Z"}};
  // Both bounds are inclusive, so heights run from 0 to 12; the values depend only on the state of
  // rng.
  std::uniform_int_distribution<int> height(0, 12);
  // With x in the outer loop and y inner, there are 24 × 24 = 576 data rows after the header, with
  // x and y as plain integers.
  for (int x = 0; x < 24; ++x)
    for (int y = 0; y < 24; ++y) t.push_back({x, y, height(rng)});
  return t;
}

ExampleTable rank_wind_example_table() {
  // The date headers stay texts. Values without a decimal point, such as 33106, become integers
  // and the rest become doubles, so a column can mix both.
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
}

ExampleTable heatmap_example_table(std::mt19937& rng) {
  using namespace std::chrono;
  ExampleTable t{{"日期", "北京最高气温"}};
  std::uniform_int_distribution<int> temperature(10, 30);
  const sys_days last = year{2025} / June / 4;
  // The <= test makes the end day inclusive, giving one row per calendar day in ascending order.
  for (sys_days day = year{2024} / January / 1; day <= last; day += days{1}) {
    const year_month_day ymd{day};
    char text[16];
    // Month and day are cast to unsigned and zero-padded, so every date text has the fixed form
    // YYYY/MM/DD.
    std::snprintf(text, sizeof text, "%04d/%02u/%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    // One temperature is drawn per day from 10 to 30 inclusive, in date order.
    t.push_back({Value(text), Value(temperature(rng))});
  }
  return t;
}

ExampleTable kline_example_table() {
  // The dates stay texts because of their dashes. Every price and volume is a whole number, so all
  // columns except the first hold integers.
  return parse_rows(
      "日期 开盘价 最高价 最低价 收盘价 成交量\n"
      "2023-01-01 10 15 9 13 100\n2023-01-02 13 17 12 15 130\n2023-01-03 15 19 14 17 160\n"
      "2023-01-04 17 21 16 19 180\n2023-01-05 19 22 17 20 190\n2023-01-06 20 23 18 21 200\n"
      "2023-01-07 21 25 20 23 210\n2023-01-08 23 26 22 24 220\n2023-01-09 24 28 23 26 240\n"
      "2023-01-10 26 30 25 28 260\n2023-01-11 28 32 27 30 270\n2023-01-12 30 34 29 32 280\n"
      "2023-01-13 32 35 30 33 290\n2023-01-14 33 36 31 34 300\n2023-01-15 34 38 33 36 310\n"
      "2023-01-16 36 40 35 38 320\n2023-01-17 38 42 37 40 330\n2023-01-18 40 43 38 41 340\n"
      "2023-01-19 41 44 39 42 350\n2023-01-20 42 45 40 43 360\n2023-01-21 43 47 42 45 370\n"
      "2023-01-22 45 49 43 47 380\n2023-01-23 47 50 45 48 390\n2023-01-24 48 51 46 49 400\n"
      "2023-01-25 49 52 47 50 410\n2023-01-26 50 54 48 52 420\n2023-01-27 52 55 50 53 430\n"
      "2023-01-28 53 57 51 55 440\n2023-01-29 55 58 52 56 450\n2023-01-30 56 60 54 58 460");
}

ExampleTable income_sankey_example_table() {
  // The node table parses to 21 rows (a header and 20 nodes) and the link table to 24 rows, so the
  // links decide the row count.
  const ExampleTable nodes = parse_rows(
      "节点名 节点类型\n"
      "营业总收入 收入\n营业收入 收入\n利息及其他收入 收入\n投资收益 收入\n毛利 利润\n其他收益 利润\n"
      "营业利润 利润\n营业外收入 利润\n净利润 利润\n所得税费用 成本\n费用 成本\n税金及附加 成本\n"
      "销售费用 成本\n管理费用 成本\n研发费用 成本\n财务费用 成本\n营业成本 成本\n油气销售 收入\n"
      "贸易 收入\n其他业务收入 收入");
  const ExampleTable links = parse_rows(
      "源节点 目标节点 值 同比\n"
      "营业收入 营业总收入 4205.06 0.94%\n利息及其他收入 营业总收入 0 0%\n营业总收入 毛利 2255.13 8.52%\n"
      "其他收益 营业利润 80.6 32.46%\n毛利 营业利润 1899.64 9.88%\n毛利 费用 355.64 -4.64%\n"
      "营业外收入 净利润 0.12 -85.54%\n营业利润 净利润 1379.82 11.20%\n营业利润 所得税费用 519.94 6.36%\n"
      "费用 税金及附加 202.76 -16.67%\n费用 销售费用 35.32 0.89%\n费用 管理费用 72.13 2.87%\n"
      "费用 研发费用 17.11 6.60%\n费用 财务费用 28.32 234.75%\n营业总收入 营业总收入 4205.06 0.94%\n"
      "毛利 毛利 2255.13 8.52%\n营业利润 营业利润 1899.64 9.88%\n费用 费用 355.64 -4.64%\n"
      "营业总收入 营业成本 1949.93 -6.61%\n油气销售 营业收入 3556.15 8.46%\n贸易 营业收入 551.42 -30.47%\n"
      "其他业务收入 营业收入 97.49 3.34%\n营业收入 营业收入 4205.06 0.94%");
  ExampleTable t;
  // Iterates over the links only; any node rows beyond the link count would be dropped.
  for (std::size_t r = 0; r < links.size(); ++r) {
    // From row 21 on, the two node columns are padded with empty texts. This keeps every row seven
    // cells wide: two node cells, one empty separator and four link cells.
    std::vector<Value> row = r < nodes.size() ? nodes[r] : std::vector<Value>{Value(""), Value("")};
    row.push_back(Value(""));
    // Percent cells such as "0.94%" stay texts, while a value like "0" becomes the integer 0.
    row.insert(row.end(), links[r].begin(), links[r].end());
    t.push_back(std::move(row));
  }
  return t;
}

}  // namespace bx::plot
