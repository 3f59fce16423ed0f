// group_by and pivot_by: the documented tables, rounding and failures.
#include "cellfuncs/text/grouping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "cellfuncs/text/py_text.h"
#include "cellfuncs/text/test_util.h"
#include "core/status.h"

namespace bx::text {
namespace {

using testing::V;

// East amounts sum to 10 + 2.555 + 7 = 19.555, shown as 19.55, and average 6.518..., shown as
// 6.52. East's B max of 2.555 shows as 2.56, and West has one row with amount 5 and qty 2.
DataTable sales() {
  // (region, product, amount, qty)
  return DataTable::from_cell_array(CellArray::from_rows({{"region", "product", "amount", "qty"},
                                                          {"East", "A", 10.0, 1.0},
                                                          {"West", "A", 5.0, 2.0},
                                                          {"East", "B", 2.555, 3.0},
                                                          {"East", "A", 7.0, 4.0}}));
}

// East Q1 sums 10 + 3 = 13. West has no Q2 row, so that pivot cell is the integer 0 rather than
// 0.0. Year cells are floats, so their column labels read 2023.0 and 2024.0.
DataTable quarters() {
  return DataTable::from_cell_array(CellArray::from_rows({{"region", "quarter", "amount", "year"},
                                                          {"East", "Q1", 10.0, 2023.0},
                                                          {"East", "Q2", 5.0, 2023.0},
                                                          {"West", "Q1", 2.0, 2024.0},
                                                          {"East", "Q1", 3.0, 2024.0}}));
}

// Rows as py_repr texts, so that 5.0 and 5 and "5" stay apart.
std::vector<std::vector<std::string>> rows_of(const CellArray& a) {
  std::vector<std::vector<std::string>> out;
  for (std::size_t r = 0; r < a.rows(); ++r) {
    std::vector<std::string> row;
    for (std::size_t c = 0; c < a.cols(); ++c) row.push_back(py_repr(a.at(r, c)));
    out.push_back(row);
  }
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

// The table as the binding hands it to these functions: packed where the
// cells allow.
DataTable packed(DataTable t) {
  // Packs its own by-value copy, so a named table passed in, such as numbers below, stays unpacked
  // for the next call.
  t.pack();
  return t;
}

// Every case runs on a plain and a packed table, which may take different accumulation paths, and
// both must give the same rows. A column aggregated twice keeps its first position but takes the
// last operation, hence amount_count before qty_max. A field named twice is repeated in the output
// yet neither splits nor orders the groups further.
TEST(GroupByTest, Cases) {
  struct {
    const char* group_cols;
    const char* agg_cols;
    Rows expect;
  } cases[] = {
      {"region", "amount:sum, qty:count",
       {{"'region'", "'amount_sum'", "'qty_count'"}, {"'East'", "19.55", "3"}, {"'West'", "5.0", "1"}}},
      {"region, product", "amount:max",
       {{"'region'", "'product'", "'amount_max'"},
        {"'East'", "'A'", "10.0"},
        {"'East'", "'B'", "2.56"},
        {"'West'", "'A'", "5.0"}}},
      {"region", "amount:average", {{"'region'", "'amount_average'"}, {"'East'", "6.52"}, {"'West'", "5.0"}}},
      {"region", " amount : sum ", {{"'region'", "'amount_sum'"}, {"'East'", "19.55"}, {"'West'", "5.0"}}},
      {"region", "amount:sum, qty:max, amount:count",
       {{"'region'", "'amount_count'", "'qty_max'"}, {"'East'", "3", "4.0"}, {"'West'", "1", "2.0"}}},
      {"product,product", "qty:sum",
       {{"'product'", "'product'", "'qty_sum'"}, {"'A'", "'A'", "7.0"}, {"'B'", "'B'", "3.0"}}},
      {"product, region, product", "qty:sum",
       {{"'product'", "'region'", "'product'", "'qty_sum'"},
        {"'A'", "'East'", "'A'", "5.0"},
        {"'A'", "'West'", "'A'", "2.0"},
        {"'B'", "'East'", "'B'", "3.0"}}},
  };
  const DataTable t = sales(), tp = packed(sales());
  // Unless the region and amount columns are packed, the second call in each case would test the
  // same path as the first.
  ASSERT_TRUE(tp.cells(0).is_packed() && tp.cells(2).is_packed());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.group_cols) + " | " + c.agg_cols);
    EXPECT_EQ(rows_of(group_by(t, V(c.group_cols), V(c.agg_cols))), c.expect);
    EXPECT_EQ(rows_of(group_by(tp, V(c.group_cols), V(c.agg_cols))), c.expect);
  }
}

// Column names are checked before any value is read, while an unknown operation or a non-numeric
// value is only found as the groups are filled. product:count fails on converting 'A' even though
// a count needs no numbers.
TEST(GroupByTest, Failures) {
  struct {
    const char* group_cols;
    const char* agg_cols;
    CallError::Kind kind;
    const char* message;
  } cases[] = {
      {"region", "amount:min", CallError::Kind::kValue, "不支持的聚合操作: min"},
      {"region", "amount:SUM", CallError::Kind::kValue, "不支持的聚合操作: SUM"},
      {"region", "amount", CallError::Kind::kValue, "not enough values to unpack (expected 2, got 1)"},
      {"region", "amount:sum:x", CallError::Kind::kValue, "too many values to unpack (expected 2)"},
      {"regoin", "amount:sum", CallError::Kind::kValue, "列 'regoin' 不存在"},
      {"region", "amont:sum", CallError::Kind::kValue, "列 'amont' 不存在"},
      {"region", "product:count", CallError::Kind::kValue, "could not convert string to float: 'A'"},
  };
  DataTable t = sales();
  const DataTable tp = packed(sales());
  for (const auto& c : cases) {
    // Each case runs against the plain table and the packed one, and the trace names which.
    for (const DataTable* table : {static_cast<const DataTable*>(&t), &tp}) {
      SCOPED_TRACE(std::string(c.group_cols) + " | " + c.agg_cols + (table == &tp ? " (packed)" : ""));
      try {
        group_by(*table, V(c.group_cols), V(c.agg_cols));
        ADD_FAILURE() << "no error";
      } catch (const CallError& e) {
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
  }
  // The keys a and 2.0 cannot be ordered: sorting the groups compares a text with a number and
  // throws.
  DataTable mixed = DataTable::from_cell_array(CellArray::from_rows({{"k", "v"}, {"a", 1.0}, {2.0, 1.0}}));
  EXPECT_THROW(group_by(mixed, V("k"), V("v:sum")), CallError);
  // A header without records has no columns to offer.
  DataTable header_only = DataTable::from_cell_array(CellArray::from_rows({{"k", "v"}}));
  // column_index refuses every name when the table has no records, even a name that is in the
  // header.
  EXPECT_THROW(group_by(header_only, V("k"), V("v:sum")), CallError);
  // A number where field names are expected has no split, so the call throws before any column is
  // looked up.
  EXPECT_THROW(group_by(t, V(1.0), V("amount:sum")), CallError);
  // 1 and 1.0 and TRUE are one key.
  DataTable ones = DataTable::from_cell_array(
      CellArray::from_rows({{"k", "v"}, {1.0, 1.0}, {std::int64_t{1}, 2.0}, {true, 3.0}, {0.0, 4.0}}));
  // Rows 1, 2 and 3 share one key and sum 1 + 2 + 3 = 6. The key shows as its first row's 1.0, and
  // 0.0 sorts ahead of it.
  EXPECT_EQ(rows_of(group_by(ones, V("k"), V("v:sum"))),
            (Rows{{"'k'", "'v_sum'"}, {"0.0", "4.0"}, {"1.0", "6.0"}}));
}

// Many distinct key pairs (more than the direct table takes) against a plain
// reference; the same table with one amount given as a text (read by
// float(), so the result is the same) takes the cell-by-cell path.
TEST(GroupByTest, ManyKeysAgreeWithAReference) {
  // A small table, and one large enough that its key columns are coded side
  // by side where several processors may be used.
  for (int n : {3000, 140000}) {
    SCOPED_TRACE(n);
    std::vector<std::vector<Value>> rows{{"a", "b", "amount", "qty"}};
    std::map<std::pair<double, double>, std::pair<double, std::int64_t>> want;  // sum, count
    std::uint64_t seed = 12345;
    // A fixed-seed linear congruential generator keeps the table the same on every run; 300 values
    // per column allow 90,000 key pairs.
    auto next = [&seed](std::uint64_t m) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return (seed >> 33) % m;
    };
    for (int i = 0; i < n; ++i) {
      double a = static_cast<double>(next(300)), b = static_cast<double>(next(300));
      // Amounts are quarters below 250, which doubles hold exactly, so the reference sums match
      // whatever the order of summing.
      double amount = static_cast<double>(next(1000)) / 4;
      rows.push_back({a, b, amount, 1.0});
      // std::map orders the pairs by a and then by b, the same ascending order as the group rows.
      auto& w = want[{a, b}];
      w.first += amount;
      ++w.second;
    }
    Rows expect{{"'a'", "'b'", "'amount_sum'", "'qty_count'"}};
    for (const auto& [k, w] : want)
      expect.push_back({py_repr(Value(k.first)), py_repr(Value(k.second)), py_repr(Value(py_round2(w.first))),
                        py_repr(Value(w.second))});
    DataTable numbers = DataTable::from_cell_array(CellArray::from_rows(rows));
    EXPECT_EQ(rows_of(group_by(numbers, V("a, b"), V("amount:sum, qty:count"))), expect);
    EXPECT_EQ(rows_of(group_by(packed(numbers), V("a, b"), V("amount:sum, qty:count"))), expect);
    // The first amount becomes its repr text, so the plain-number pass gives up and every value
    // goes through float(), which reads that text back as the same number.
    rows[1][2] = Value(py_repr(rows[1][2]));
    DataTable with_text = DataTable::from_cell_array(CellArray::from_rows(rows));
    EXPECT_EQ(rows_of(group_by(with_text, V("a, b"), V("amount:sum, qty:count"))), expect);
    EXPECT_EQ(rows_of(group_by(packed(with_text), V("a, b"), V("amount:sum, qty:count"))), expect);
  }
  // A NaN key never equals another: each NaN row is a group of its own.
  DataTable nans = DataTable::from_cell_array(CellArray::from_rows(
      {{"k", "v"}, {std::nan(""), 1.0}, {2.0, 2.0}, {std::nan(""), 3.0}, {2.0, 4.0}}));
  // Two NaN groups and one group for 2.0 make three rows, plus the header, for four.
  EXPECT_EQ(group_by(nans, V("k"), V("v:sum")).rows(), 4u);
  EXPECT_EQ(group_by(packed(nans), V("k"), V("v:sum")).rows(), 4u);
}

// Empty row or column fields leave a single empty key: without row fields there are no leading
// columns, and without column fields there is one 总计 column. Column labels join their key's fields
// with underscores, as in Q1_East.
TEST(PivotByTest, Cases) {
  struct {
    const char* rows;
    const char* cols;
    const char* value_col;
    const char* agg;
    Rows expect;
  } cases[] = {
      {"region", "quarter", "amount", "sum",
       {{"'region'", "'Q1'", "'Q2'"}, {"'East'", "13.0", "5.0"}, {"'West'", "2.0", "0"}}},
      {"region", "quarter", "amount", "count",
       {{"'region'", "'Q1'", "'Q2'"}, {"'East'", "2", "1"}, {"'West'", "1", "0"}}},
      {"region", "quarter", "amount", "average",
       {{"'region'", "'Q1'", "'Q2'"}, {"'East'", "6.5", "5.0"}, {"'West'", "2.0", "0"}}},
      {"region", "quarter", "amount", "max",
       {{"'region'", "'Q1'", "'Q2'"}, {"'East'", "10.0", "5.0"}, {"'West'", "2.0", "0"}}},
      {"region", "", "amount", "sum", {{"'region'", "'总计'"}, {"'East'", "18.0"}, {"'West'", "2.0"}}},
      {"", "quarter", "amount", "sum", {{"'Q1'", "'Q2'"}, {"15.0", "5.0"}}},
      {"", "", "amount", "sum", {{"'总计'"}, {"20.0"}}},
      {"region, quarter", "", "amount", "sum",
       {{"'region'", "'quarter'", "'总计'"},
        {"'East'", "'Q1'", "13.0"},
        {"'East'", "'Q2'", "5.0"},
        {"'West'", "'Q1'", "2.0"}}},
      {"", "quarter,region", "amount", "sum", {{"'Q1_East'", "'Q1_West'", "'Q2_East'"}, {"13.0", "2.0", "5.0"}}},
      {"", "year", "amount", "sum", {{"'2023.0'", "'2024.0'"}, {"15.0", "5.0"}}},
      // A field named again repeats its values and orders nothing.
      {"quarter, region, quarter", "quarter,quarter", "amount", "sum",
       {{"'quarter'", "'region'", "'quarter'", "'Q1_Q1'", "'Q2_Q2'"},
        {"'Q1'", "'East'", "'Q1'", "13.0", "0"},
        {"'Q1'", "'West'", "'Q1'", "2.0", "0"},
        {"'Q2'", "'East'", "'Q2'", "0", "5.0"}}},
  };
  // As for group_by, the plain and packed tables must give the same grid.
  const DataTable t = quarters(), tp = packed(quarters());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rows) + " | " + c.cols + " | " + c.agg);
    EXPECT_EQ(rows_of(pivot_by(t, V(c.rows), V(c.cols), V(c.value_col), V(c.agg))), c.expect);
    EXPECT_EQ(rows_of(pivot_by(tp, V(c.rows), V(c.cols), V(c.value_col), V(c.agg))), c.expect);
  }
}

// The value column name is used unstripped. An unknown aggregation is a KeyError carrying its
// repr, and a missing row field is reported before a missing column field.
TEST(PivotByTest, Failures) {
  DataTable t = quarters();
  struct {
    const char* name;
    Arg rows, cols, value_col, agg;
    CallError::Kind kind;
    const char* message;
  } cases[] = {
      {"unstripped value column", V("region"), V(""), V(" amount"), V("sum"), CallError::Kind::kValue,
       "列 ' amount' 不存在"},
      {"min", V("region"), V(""), V("amount"), V("min"), CallError::Kind::kKey, "'min'"},
      {"Sum", V("region"), V(""), V("amount"), V("Sum"), CallError::Kind::kKey, "'Sum'"},
      {"missing row field first", V("nope"), V("nada"), V("amount"), V("sum"), CallError::Kind::kValue,
       "列 'nope' 不存在"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      pivot_by(t, c.rows, c.cols, c.value_col, c.agg);
      ADD_FAILURE() << "no error";
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  DataTable texts = DataTable::from_cell_array(
      CellArray::from_rows({{"k", "v"}, {"a", "12.5"}, {"a", " 1 "}, {"b", "n/a"}}));
  // float() cannot convert n/a, so the sum throws.
  EXPECT_THROW(pivot_by(texts, V("k"), V(""), V("v"), V("sum")), CallError);
  // float() accepts the spaces around ' 1 ', so key a gives 12.5 + 1 = 13.5.
  DataTable numeric_texts = DataTable::from_cell_array(CellArray::from_rows({{"k", "v"}, {"a", "12.5"}, {"a", " 1 "}}));
  EXPECT_EQ(rows_of(pivot_by(numeric_texts, V("k"), V(""), V("v"), V("sum"))),
            (Rows{{"'k'", "'总计'"}, {"'a'", "13.5"}}));
}

}  // namespace
}  // namespace bx::text
