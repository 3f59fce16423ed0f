#include "cellfuncs/series/unique_rows.h"

#include <gtest/gtest.h>

#include "cellfuncs/series/fixture_test_util.h"
#include "core/status.h"

namespace bx::series {
namespace {

using testing::load_fixture;
using testing::rows_of;

const Value kF(false), kT(true);

void expect_same(const CellArray& got, const CellArray& want) {
  ASSERT_EQ(got.rows(), want.rows());
  ASSERT_EQ(got.cols(), want.cols());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(py_equal(got.cells()[i], want.cells()[i])) << "cell " << i;
}

TEST(Unique, MatchesPandasDropDuplicatesOnFixtures) {
  for (const auto& c : load_fixture("unique.json")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    CellArray r = rows_of(c["rows"]);
    expect_same(unique_items(&r, kF, kF), rows_of(c["first"]));
    expect_same(unique_items(&r, kF, kT), rows_of(c["once"]));
    CellArray cols_first = rows_of(c["columns_first"]);
    expect_same(unique_items(&r, kT, kF), cols_first);
    CellArray cols_once = unique_items(&r, kT, kT);
    if (rows_of(c["columns_once"]).cols() == 0) EXPECT_TRUE(cols_once.empty());
    else expect_same(cols_once, rows_of(c["columns_once"]));
  }
}

TEST(Unique, PythonEqualityAndShapes) {
  struct {
    const char* name;
    CellArray range;
    Value by_column, once;
    CellArray want;
  } cases[] = {
      {"first occurrence",
       CellArray::from_rows({{Value("a"), Value(1.0)}, {Value("b"), Value(2.0)}, {Value("a"), Value(1.0)}, {Value("c"), Value(3.0)}}),
       kF, kF, CellArray::from_rows({{Value("a"), Value(1.0)}, {Value("b"), Value(2.0)}, {Value("c"), Value(3.0)}})},
      {"exactly once",
       CellArray::from_rows({{Value("a"), Value(1.0)}, {Value("b"), Value(2.0)}, {Value("a"), Value(1.0)}, {Value("c"), Value(3.0)}}),
       kF, kT, CellArray::from_rows({{Value("b"), Value(2.0)}, {Value("c"), Value(3.0)}})},
      {"all the same, once", CellArray::from_rows({{Value(1.0)}, {Value(1.0)}}), kF, kT, CellArray()},
      {"1, 1.0 and TRUE are one value",
       CellArray::from_rows({{Value(1.0), Value("x")}, {Value(1), Value("x")}, {Value(true), Value("x")}}), kF, kF,
       CellArray::from_rows({{Value(1.0), Value("x")}})},
      {"a number is no text", CellArray::from_rows({{Value(1.0), Value("x")}, {Value("1"), Value("x")}}), kF, kF,
       CellArray::from_rows({{Value(1.0), Value("x")}, {Value("1"), Value("x")}})},
      {"by column", CellArray::from_rows({{Value(1.0), Value(3.0), Value(1.0)}, {Value(2.0), Value(4.0), Value(2.0)}}), kT,
       kF, CellArray::from_rows({{Value(1.0), Value(3.0)}, {Value(2.0), Value(4.0)}})},
      {"by column, once", CellArray::from_rows({{Value(1.0), Value(3.0), Value(1.0)}, {Value(2.0), Value(4.0), Value(2.0)}}),
       kT, kT, CellArray::from_rows({{Value(3.0)}, {Value(4.0)}})},
      {"one row by column", CellArray::row({Value("a"), Value("b"), Value("a")}), kT, kF,
       CellArray::row({Value("a"), Value("b")})},
      {"texts one byte apart",
       CellArray::column({Value("abcdefghijkl"), Value("abcdefghijkm"), Value("abcdefghijkl"), Value("abcdXfghijkl"),
                          Value("城市1"), Value("城市2"), Value("城市1"), Value("abcdefghijklmnopqr"),
                          Value("abcdefghijklmnopqs"), Value("abcdefghijklmnopqr")}),
       kF, kF,
       CellArray::column({Value("abcdefghijkl"), Value("abcdefghijkm"), Value("abcdXfghijkl"), Value("城市1"),
                          Value("城市2"), Value("abcdefghijklmnopqr"), Value("abcdefghijklmnopqs")})},
      {"no rows", CellArray(), kT, kF, CellArray()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(unique_items(&c.range, c.by_column, c.once), c.want);
  }
}

TEST(Unique, RefusedArguments) {
  CellArray r = CellArray::row({Value(1.0)});
  struct {
    const CellArray* range;
    Value by_column, once;
    const char* message;
  } cases[] = {
      {nullptr, kF, kF, "excel_range 必须是二维数组"},
      {&r, Value(1.0), kF, "by_column 必须是布尔值"},
      {&r, kF, Value("yes"), "exactly_once 必须是布尔值"},
      {&r, Value(0.0), Value("x"), "by_column 必须是布尔值"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      unique_items(c.range, c.by_column, c.once);
      ADD_FAILURE();
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind(), CallError::Kind::kAssertion);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace bx::series
