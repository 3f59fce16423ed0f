#include "cellfuncs/series/unique_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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
  int packed_cases = 0;
  for (const auto& c : load_fixture("unique.json")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const CellArray plain = rows_of(c["rows"]);
    CellArray packed = plain;  // as the binding hands a range over, where its cells allow
    packed_cases += packed.pack();
    for (const CellArray* r : {&plain, static_cast<const CellArray*>(&packed)}) {
      SCOPED_TRACE(r->is_packed() ? "packed" : "values");
      expect_same(unique_items(r, kF, kF), rows_of(c["first"]));
      expect_same(unique_items(r, kF, kT), rows_of(c["once"]));
      CellArray cols_first = rows_of(c["columns_first"]);
      expect_same(unique_items(r, kT, kF), cols_first);
      CellArray cols_once = unique_items(r, kT, kT);
      if (rows_of(c["columns_once"]).cols() == 0) EXPECT_TRUE(cols_once.empty());
      else expect_same(cols_once, rows_of(c["columns_once"]));
    }
  }
  EXPECT_GT(packed_cases, 0);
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

// Generated tables for every way rows are told apart (small tables in one
// pass of paired ids; larger ones by value ids per column read as one
// number, with a direct table or a hash table, numbers too large for 64 bits
// renumbered on the way; rows too wide for that, compared id by id),
// checked against a reference that keys each row by a canonical text of its
// cells.
TEST(Unique, LargeTablesAgreeWithAKeyByKeyReference) {
  struct Case {
    const char* name;
    std::size_t rows;
    std::vector<std::uint32_t> distinct;  // per column
    bool nans = true;                     // a NaN among a column's values (an id of its own per cell)
  } cases[] = {
      {"few rows, one pass", 5000, {50, 20, 40, 5}},
      {"few values, many repeats", 70000, {50, 20, 40, 5}},
      {"many values", 70000, {70000, 3, 1000}},
      {"ids past 64 bits", 30000, {300, 300, 300, 300, 300, 300, 300, 300, 300}},
      // 256 ids per column (341 values, 85 of them equal to another's: 2.0
      // == 2 below), and 256^8 is 2^64 exactly: the ninth column's digits
      // would wrap the numbers to 0 unless they are renumbered first. Enough
      // cells for the columns to be coded on several threads.
      {"ids reaching 2^64 exactly", 65536, std::vector<std::uint32_t>(9, 341), false},
      {"wide rows", 2000, std::vector<std::uint32_t>(70, 3)},
  };
  std::uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed >> 33);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t cols = c.distinct.size();
    CellArray range(c.rows, cols);
    std::vector<std::string> keys(c.rows);
    std::size_t nan_count = 0;
    for (std::size_t r = 0; r < c.rows; ++r) {
      for (std::size_t k = 0; k < cols; ++k) {
        const std::uint32_t j = next() % c.distinct[k];
        Value v;
        std::string key;
        if (j == 0) {
          key = "empty";
        } else if (j == 1) {
          v = Value(true), key = "n1";  // TRUE == 1
        } else if (c.nans && c.distinct[k] > 10 && j == c.distinct[k] - 1) {
          v = Value(std::nan("")), key = "nan" + std::to_string(nan_count++);  // NaN equals nothing
        } else if (j % 4 == 0) {
          v = Value("t" + std::to_string(j)), key = "t" + std::to_string(j);  // a text of its own per cell
        } else if (j % 4 == 2) {
          v = Value(static_cast<std::int64_t>(j)), key = "n" + std::to_string(j);
        } else if (j % 4 == 3) {
          v = Value(static_cast<double>(j - 1)), key = "n" + std::to_string(j - 1);  // 2.0 == 2
        } else {
          v = Value(static_cast<double>(j) + 0.5), key = "n" + std::to_string(j) + ".5";
        }
        range.at(r, k) = v;
        keys[r] += key + "|";
      }
    }
    std::map<std::string, std::size_t> count;
    for (const auto& k : keys) ++count[k];
    std::vector<std::size_t> first, once;
    std::set<std::string> seen;
    for (std::size_t r = 0; r < c.rows; ++r) {
      if (seen.insert(keys[r]).second) first.push_back(r);
      if (count[keys[r]] == 1) once.push_back(r);
    }
    // The same rows packed: TRUE and the integers given as the numbers they
    // equal (the same keys), which pack.
    CellArray packed = range;
    for (Value& v : packed.cells())
      if (v.is_bool() || v.is_int()) v = Value(v.as_number());
    ASSERT_TRUE(packed.pack());
    for (const auto& [want_rows, exactly_once, from] :
         {std::tuple{first, false, &range}, std::tuple{once, true, &range}, std::tuple{first, false, &packed},
          std::tuple{once, true, &packed}}) {
      SCOPED_TRACE(from->is_packed() ? "packed" : "values");
      CellArray got = unique_items(from, kF, Value(exactly_once));
      ASSERT_EQ(got.rows(), want_rows.size()) << (exactly_once ? "once" : "first");
      for (std::size_t i = 0; i < want_rows.size(); ++i)
        for (std::size_t k = 0; k < cols; ++k) {
          const Value& a = got.at(i, k);
          const Value& b = range.at(want_rows[i], k);
          const bool both_nan = a.is_number() && b.is_number() && std::isnan(a.as_number()) && std::isnan(b.as_number());
          ASSERT_TRUE(both_nan || py_equal(a, b)) << "row " << i << " column " << k;
        }
    }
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
