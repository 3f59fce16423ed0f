/*
 * Checks fill_with_knn on cell ranges: the expected columns stored in the knn.json fixture, a hand
 * case where a row with no guide value stays out of the mean, how the neighbour count k is read
 * (truncated, parsed from text, TRUE as 1), and which error kind each bad argument raises.
 */
#include "cellfuncs/series/knn_impute.h"

#include <gtest/gtest.h>

#include "cellfuncs/series/fixture_test_util.h"
#include "cellfuncs/series/trend_functions.h"
#include "core/status.h"

namespace bx::series {
namespace {

using testing::column_of;
using testing::expect_close;
using testing::load_fixture;

TEST(FillWithKnn, MatchesSklearnOnFixtures) {
  for (const auto& c : load_fixture("knn.json")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    CellArray got = fill_with_knn(column_of(c["a"]), column_of(c["b"]), Value(c["k"].get<double>()));
    ASSERT_EQ(got.rows(), c["expected"].size());
    for (std::size_t i = 0; i < got.rows(); ++i)
      expect_close(got.at(i, 0).as_number(), c["expected"][i], 1.0, "row " + std::to_string(i));
  }
}

TEST(FillWithKnn, DonorsWithoutAGuideValueNeverVote) {
  // Row 2 (a = 3) has two donors with a present (a = 1 and a = 4); the row
  // with b = 1000 has no a, so no distance to row 2, and stays out of its
  // mean even though k = 3 would leave room for it.
  CellArray a = CellArray::column({Value(1.0), Value(), Value(3.0), Value(4.0)});
  CellArray b = CellArray::column({Value(10.0), Value(1000.0), Value(), Value(40.0)});
  CellArray got = fill_with_knn(a, b, Value(3.0));
  // 25 is (10 + 40) / 2: the divisor is the two qualifying donors, not k.
  EXPECT_DOUBLE_EQ(got.at(2, 0).as_number(), 25.0);
}

TEST(FillWithKnn, NeighbourCountIsReadLikeInt) {
  CellArray a = CellArray::column({Value(1.0), Value(2.0), Value(3.0), Value(10.0)});
  CellArray b = CellArray::column({Value(10.0), Value(20.0), Value(), Value(100.0)});
  // Row 2 has a = 3, and its nearest a values are 2 (distance 1), 1 (distance 2) and 10 (distance
  // 7). k = 2, whether from 2.9 truncated or from the text "2", averages 20 and 10 to 15; k = 3
  // adds 100 for 130 / 3; TRUE counts as 1 and gives 20.
  struct {
    Value k;
    double want;
  } cases[] = {{Value(2.9), 15.0}, {Value("2"), 15.0}, {Value(3), 130.0 / 3}, {Value(true), 20.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(py_repr(c.k));
    EXPECT_DOUBLE_EQ(fill_with_knn(a, b, c.k).at(2, 0).as_number(), c.want);
  }
}

TEST(FillWithKnn, BadInputFailsWithAClearError) {
  CellArray four = CellArray::column({Value(1.0), Value(2.0), Value(3.0), Value(4.0)});
  CellArray gaps = CellArray::column({Value(), Value(), Value(), Value()});
  CellArray b = CellArray::column({Value(1.0), Value(), Value(3.0), Value(4.0)});
  // k = 0.9 is refused like 0 because k is truncated before the k >= 1 check; an empty k is a type
  // error rather than a value error.
  struct {
    const char* name;
    CellArray a, b;
    Value k;
    CallError::Kind kind;
  } cases[] = {
      {"different cell counts", four, CellArray::column({Value(1.0), Value()}), Value(3), CallError::Kind::kValue},
      {"k zero", four, b, Value(0), CallError::Kind::kValue},
      {"k below one after truncation", four, b, Value(0.9), CallError::Kind::kValue},
      {"k text", four, b, Value("three"), CallError::Kind::kValue},
      {"k empty", four, b, Value(), CallError::Kind::kType},
      {"guide all gaps", gaps, b, Value(3), CallError::Kind::kIndex},
      {"series all gaps", four, gaps, Value(3), CallError::Kind::kIndex},
      {"text in the series", four, CellArray::column({Value(1.0), Value("x"), Value(), Value(2.0)}), Value(3),
       CallError::Kind::kValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      fill_with_knn(c.a, c.b, c.k);
      // ADD_FAILURE is non-fatal, so a case that raises nothing is reported and the loop still
      // runs the remaining cases.
      ADD_FAILURE() << "no error";
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
}

}  // namespace
}  // namespace bx::series
