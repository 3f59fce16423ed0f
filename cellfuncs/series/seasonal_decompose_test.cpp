/*
 * Tests the seasonal decomposition at two levels. The table function seasonal_decom is compared
 * with fixture results read from decompose.json, where each case carries a name, y, period, trend,
 * seasonal and resid. The plain seasonal_decompose is checked for the shape of its parts. Then
 * come bad inputs, each checked for its CallError kind and, where one is given, its exact message.
 * The last test shows that rows keep their given order and that a fractional period is cut down.
 */
#include "cellfuncs/series/seasonal_decompose.h"

#include <gtest/gtest.h>

#include "cellfuncs/series/fixture_test_util.h"
#include "cellfuncs/series/trend_functions.h"
#include "core/status.h"

namespace bx::series {
namespace {

using testing::expect_close;
using testing::load_fixture;

// A dated table: header ("日期", "销量"), daily serials from 45000.
CellArray dated_table(const nlohmann::json& y) {
  // The header row comes first and the data rows follow it, one per fixture value. Dates go in as
  // plain numbers, yet the test expects date values back in column 0.
  std::vector<std::vector<Value>> rows{{Value("日期"), Value("销量")}};
  for (std::size_t i = 0; i < y.size(); ++i) rows.push_back({Value(45000.0 + i), Value(y[i].get<double>())});
  return CellArray::from_rows(rows);
}

// The result must repeat the two input columns under their own headers, then add trend, seasonal
// and residual columns, giving n + 1 rows by 5 columns. scale, the largest magnitude in y, is
// passed to every expect_close call.
TEST(SeasonalDecom, MatchesStatsmodelsOnFixtures) {
  for (const auto& c : load_fixture("decompose.json")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    CellArray got = seasonal_decom(dated_table(c["y"]), Value("日期"), Value("销量"), Value(c["period"].get<double>()));
    const std::size_t n = c["y"].size();
    ASSERT_EQ(got.rows(), n + 1);
    ASSERT_EQ(got.cols(), 5u);
    EXPECT_EQ(got.at(0, 0), Value("日期"));
    EXPECT_EQ(got.at(0, 1), Value("销量"));
    EXPECT_EQ(got.at(0, 2), Value("趋势"));
    EXPECT_EQ(got.at(0, 3), Value("季节性"));
    EXPECT_EQ(got.at(0, 4), Value("残差"));
    double scale = 0;
    for (const auto& v : c["y"]) scale = std::max(scale, std::fabs(v.get<double>()));
    for (std::size_t i = 0; i < n; ++i) {
      std::string where = "row " + std::to_string(i);
      EXPECT_EQ(got.at(i + 1, 0), Value::date(45000.0 + i)) << where;
      EXPECT_EQ(got.at(i + 1, 1), Value(c["y"][i].get<double>())) << where;
      // An empty result cell is read as NaN, so the rows that have no trend can be compared with
      // the fixture's values.
      auto num = [](const Value& v) { return v.is_empty() ? std::nan("") : v.as_number(); };
      expect_close(num(got.at(i + 1, 2)), c["trend"][i], scale, where + " trend");
      expect_close(num(got.at(i + 1, 3)), c["seasonal"][i], scale, where + " seasonal");
      expect_close(num(got.at(i + 1, 4)), c["resid"][i], scale, where + " resid");
    }
  }
}

// x = 3 * (i % 12) + 0.5 * i over three cycles of 12. The first 6 trend values and the last 6
// residuals are NaN, and trend[6] is the first real one. It is (x[1..11] summed + 0.5 * (x[0] +
// x[12])) / 12 = (231 + 3) / 12 = 19.5.
TEST(SeasonalDecom, SeasonalFiguresRepeatAndSumToZero) {
  std::vector<double> x;
  for (int i = 0; i < 36; ++i) x.push_back(i % 12 * 3.0 + i * 0.5);
  Decomposition d = seasonal_decompose(x, 12);
  double sum = 0;
  for (int i = 0; i < 12; ++i) {
    sum += d.seasonal[i];
    EXPECT_DOUBLE_EQ(d.seasonal[i], d.seasonal[i + 24]);
  }
  EXPECT_NEAR(sum, 0, 1e-12);
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(std::isnan(d.trend[i]));
    EXPECT_TRUE(std::isnan(d.resid[35 - i]));
  }
  EXPECT_FALSE(std::isnan(d.trend[6]));
}

// The base table has header d, y and eight rows: serials 45000 to 45007 with values 0 to 7.
// with(r, c, v) swaps one cell; row 0 is the header. A null message checks only the kind. Period 5
// needs 10 observations, so 8 fails.
TEST(SeasonalDecom, BadInputFailsWithAClearError) {
  auto table = [](std::vector<std::vector<Value>> rows) { return CellArray::from_rows(rows); };
  std::vector<std::vector<Value>> ok{{Value("d"), Value("y")}};
  for (int i = 0; i < 8; ++i) ok.push_back({Value(45000.0 + i), Value(1.0 * i)});
  auto with = [&](std::size_t r, std::size_t c, Value v) {
    auto rows = ok;
    rows[r][c] = std::move(v);
    return CellArray::from_rows(rows);
  };
  struct {
    const char* name;
    CellArray arr;
    Value ds, y, period;
    CallError::Kind kind;
    const char* message;
  } cases[] = {
      {"misspelt value column", table(ok), Value("d"), Value("yy"), Value(2), CallError::Kind::kKey, "'yy'"},
      {"missing date column", table(ok), Value("日期"), Value("y"), Value(2), CallError::Kind::kKey, "'日期'"},
      {"period longer than the data", table(ok), Value("d"), Value("y"), Value(5), CallError::Kind::kValue,
       "x must have 2 complete cycles requires 10 observations. x only has 8 observation(s)"},
      {"two rows", table({ok[0], ok[1], ok[2]}), Value("d"), Value("y"), Value(1), CallError::Kind::kValue,
       "Need at least 3 dates to infer frequency"},
      {"gap in the values", with(3, 1, Value()), Value("d"), Value("y"), Value(2), CallError::Kind::kValue,
       "This function does not handle missing values"},
      {"text in the values", with(3, 1, Value("n/a")), Value("d"), Value("y"), Value(2), CallError::Kind::kValue,
       "could not convert string to float: 'n/a'"},
      {"date as text", with(2, 0, Value("2024-01-01")), Value("d"), Value("y"), Value(2), CallError::Kind::kValue,
       "could not convert string to float: '2024-01-01'"},
      {"empty date", with(2, 0, Value()), Value("d"), Value("y"), Value(2), CallError::Kind::kType, nullptr},
      {"period zero", table(ok), Value("d"), Value("y"), Value(0), CallError::Kind::kValue, nullptr},
      {"period text", table(ok), Value("d"), Value("y"), Value("x"), CallError::Kind::kValue, nullptr},
      {"empty range", CellArray(), Value("d"), Value("y"), Value(2), CallError::Kind::kKey, nullptr},
  };
  // Every case must throw a CallError. A call that returns adds a failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      seasonal_decom(c.arr, c.ds, c.y, c.period);
      ADD_FAILURE() << "no error";
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
}

// The dates fall from 45010 to 45005. With period 2, half is 1 and inner is 0, so trend at row 1
// is (9 + 0.5 * (3 + 4)) / 2 = 6.25.
TEST(SeasonalDecom, RowsKeepTheirOrderAndPeriodIsTruncated) {
  // Dates out of order are decomposed in the order given; 2.7 reads as 2.
  std::vector<std::vector<Value>> rows{{Value("d"), Value("y")}};
  double ys[] = {3, 9, 4, 8, 5, 7};
  for (int i = 0; i < 6; ++i) rows.push_back({Value(45010.0 - i), Value(ys[i])});
  CellArray got = seasonal_decom(CellArray::from_rows(rows), Value("d"), Value("y"), Value(2.7));
  // Trend at row 1: (3/2 + 9 + 4/2) / 2 = 6.25 with weights 1/4, 1/2, 1/4.
  EXPECT_DOUBLE_EQ(got.at(2, 2).as_number(), 0.25 * 3 + 0.5 * 9 + 0.25 * 4);
  // The first data row still carries 45010, the latest date, which shows the rows were not sorted.
  // It comes back as a date value.
  EXPECT_EQ(got.at(1, 0), Value::date(45010.0));
}

}  // namespace
}  // namespace bx::series
