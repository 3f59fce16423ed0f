// Number and label texts of the chart pages.
#include "charts/chart_common.h"

#include <cmath>

#include <gtest/gtest.h>

#include "charts/cellplots.h"

namespace bx::charts {
namespace {

// Half-way cases show the ties-to-even rounding (2.5 gives "2", 3.5 gives "4", 999.5 gives
// "1,000"), and -0.4 keeps its minus sign as Python's format does.
TEST(FormatThousands, LikePythonCommaZeroF) {
  struct {
    double in;
    const char* out;
  } cases[] = {{12000.5, "12,000"}, {2.5, "2"}, {3.5, "4"}, {1234567, "1,234,567"}, {-1234.5, "-1,234"},
               {999.5, "1,000"}, {0.4, "0"}, {-0.4, "-0"}, {1e21, "1,000,000,000,000,000,000,000"},
               {std::nan(""), "nan"}, {INFINITY, "inf"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(format_thousands(c.in), c.out);
  }
}

// cell_text drops ".0" only on whole numbers. rank_label strips a trailing ".0" only when what
// precedes it is a plain signed integer, so "10.05.0" and ".0" stay unchanged.
TEST(Labels, CellTextRankLabelEdgeValue) {
  EXPECT_EQ(cell_text(Value(3.0)), "3");
  EXPECT_EQ(cell_text(Value(2.5)), "2.5");
  EXPECT_EQ(cell_text(Value("上海")), "上海");
  EXPECT_EQ(cell_text(Value::date(45292)), "2024-01-01");
  struct {
    const char* in;
    const char* out;
  } ranks[] = {{"2021.0", "2021"}, {"10.05.0", "10.05.0"}, {"2023/12/31", "2023/12/31"}, {"-3.0", "-3"},
               {".0", ".0"}, {"2024-01.0", "2024-01.0"}, {"2019.0", "2019"}};
  for (const auto& c : ranks) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(rank_label(c.in), c.out);
  }
  // format_edge_value prints whole numbers and booleans without decimals and other numbers with
  // two decimals, and keeps texts. Empty cells and NaN throw.
  struct {
    Value in;
    const char* out;
  } edges[] = {{Value(3.0), "3"}, {Value(std::int64_t{3}), "3"}, {Value(2.5), "2.50"}, {Value(1.234), "1.23"},
               {Value(-1.5), "-1.50"}, {Value(1e20), "100000000000000000000"}, {Value(true), "1"},
               {Value("强"), "强"}};
  for (const auto& c : edges) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(format_edge_value(c.in), c.out);
  }
  EXPECT_THROW(format_edge_value(Value()), CallError);
  EXPECT_THROW(format_edge_value(Value(std::nan(""))), CallError);
}

TEST(Palettes, ColorSeriesLookupIsExact) {
  EXPECT_EQ(color_series("红色").value(), Json({"#FFA07A", "#DC143C", "#8B0000"}));
  // A leading blank, an unknown name or an empty name finds no series.
  EXPECT_FALSE(color_series(" 蓝色").has_value());
  EXPECT_FALSE(color_series("黑色").has_value());
  EXPECT_FALSE(color_series("").has_value());
}

TEST(NumericRange, SkipsEmptiesRefusesTexts) {
  auto [lo, hi] = numeric_range({Value(3.0), Value(), Value(-2.0), Value(7.5)});
  EXPECT_EQ(lo, -2.0);
  EXPECT_EQ(hi, 7.5);
  // A text among numbers throws, while empty cells are only skipped. An all-empty input gives NaN
  // at both ends.
  EXPECT_THROW(numeric_range({Value(1.0), Value("x")}), CallError);
  auto [a, b] = numeric_range({Value()});
  EXPECT_TRUE(std::isnan(a) && std::isnan(b));
}

}  // namespace
}  // namespace bx::charts
