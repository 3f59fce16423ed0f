/*
 * Tests fill_with_cs against fixture values, its handling of row-by-row blocks and mixed cell
 * kinds, the error kind and exact text for bad input, and the pivoting and singular case of
 * solve_tridiagonal.
 */
#include "cellfuncs/series/cubic_spline.h"

#include <gtest/gtest.h>

#include "cellfuncs/series/fixture_test_util.h"
#include "cellfuncs/series/trend_functions.h"
#include "core/status.h"

namespace bx::series {
namespace {

using testing::column_of;
using testing::expect_close;
using testing::load_fixture;

// Every fixture case against scipy's CubicSpline (not-a-knot, extrapolate).
TEST(FillWithCs, MatchesScipyOnFixtures) {
  for (const auto& c : load_fixture("spline.json")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    CellArray got = fill_with_cs(column_of(c["series"]));
    ASSERT_EQ(got.rows(), c["expected"].size());
    // scale is the largest absolute expected value of the case, handed to expect_close with each
    // position.
    double scale = 0;
    for (const auto& v : c["expected"]) scale = std::max(scale, std::fabs(v.get<double>()));
    for (std::size_t i = 0; i < got.rows(); ++i)
      expect_close(got.at(i, 0).as_number(), c["expected"][i], scale, "position " + std::to_string(i));
  }
}

TEST(FillWithCs, ReadsBlocksRowByRowAndKeepsTheirShape) {
  // Read row by row, the known points are (0,1), (2,3) and (3,4), which lie on y = x + 1, so the
  // parabola through them gives 2 at the gap.
  CellArray block = CellArray::from_rows({{Value(1.0), Value()}, {Value(3.0), Value(4.0)}});
  CellArray got = fill_with_cs(block);
  ASSERT_EQ(got.rows(), 2u);
  ASSERT_EQ(got.cols(), 2u);
  EXPECT_NEAR(got.at(0, 1).as_number(), 2.0, 1e-12);
  // Numeric texts and truth values read as numbers, as float() does.
  CellArray mixed = CellArray::row({Value("1"), Value(), Value(true), Value(" 0.5 ")});
  CellArray filled = fill_with_cs(mixed);
  // Only the shape is checked: "1", true and " 0.5 " must read as numbers without raising.
  EXPECT_EQ(filled.rows(), 1u);
  EXPECT_EQ(filled.cols(), 4u);
}

TEST(FillWithCs, BadInputFailsWithAClearError) {
  struct {
    const char* name;
    CellArray arr;
    CallError::Kind kind;
    const char* message;
  } cases[] = {
      {"empty range", CellArray(), CallError::Kind::kValue, "`x` must contain at least 2 elements."},
      {"one number", CellArray::column({Value(), Value(5.0), Value()}), CallError::Kind::kValue,
       "`x` must contain at least 2 elements."},
      {"all gaps", CellArray::column({Value(), Value()}), CallError::Kind::kValue, "`x` must contain at least 2 elements."},
      {"text", CellArray::column({Value(1.0), Value("n/a"), Value(3.0)}), CallError::Kind::kValue,
       "could not convert string to float: 'n/a'"},
      {"error cell", CellArray::column({Value(1.0), Value::error(ErrorCode::kNA), Value(3.0)}), CallError::Kind::kType,
       "float() argument must be a string or a real number, not 'CellError'"},
      {"infinite value", CellArray::column({Value(1.0), Value("inf"), Value(3.0)}), CallError::Kind::kValue,
       "`y` must contain only finite values."},
  };
  // "one number" fails like the empty range because gaps are not points; the error cell is the
  // only case raising kType, and the text "inf" reads as infinity and is then rejected as a
  // non-finite y.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      fill_with_cs(c.arr);
      ADD_FAILURE() << "no error";
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(TridiagonalSolve, PivotsWhenTheDiagonalIsSmall) {
  // [[0,1,0],[2,1,1],[0,1,3]] x = [1, 5, 7] has x = (1, 1, 2); the zero
  // leading entry needs a row interchange.
  std::vector<double> rhs{1, 5, 7};
  // The three vectors form the matrix in the comment: lower {2,1}, diagonal {0,1,3}, upper {1,1}.
  solve_tridiagonal({2, 1}, {0, 1, 3}, {1, 1}, rhs);
  EXPECT_NEAR(rhs[0], 1, 1e-14);
  EXPECT_NEAR(rhs[1], 1, 1e-14);
  EXPECT_NEAR(rhs[2], 2, 1e-14);
  std::vector<double> singular{1, 1};
  // The first column is all zero, so |d[0]| >= |dl[0]| holds with d[0] == 0 and the elimination
  // raises at once.
  EXPECT_THROW(solve_tridiagonal({0}, {0, 1}, {0}, singular), CallError);
}

}  // namespace
}  // namespace bx::series
