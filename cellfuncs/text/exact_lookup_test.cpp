// xLookup: match and search modes, as documented.
#include "cellfuncs/text/exact_lookup.h"

#include <gtest/gtest.h>

#include "cellfuncs/text/test_util.h"
#include "host/testing/recording_diagnostics.h"

namespace bx::text {
namespace {

using testing::A;
using testing::V;

// Builds a one-column range with one row per value, so the lookup sees the values in the given
// order.
Arg col(std::vector<Value> v) {
  std::vector<std::vector<Value>> rows;
  for (auto& x : v) rows.push_back({x});
  return A(rows);
}

// The #N/A error value, which every caught failure and a length mismatch return.
const Value kNA = Value::error(ErrorCode::kNA);

TEST(XLookupTest, Cases) {
  Arg keys = col({10.0, 20.0, 30.0}), vals = col({"a", "b", "c"});
  Arg shuffled = col({30.0, 10.0, 20.0}), shuffled_vals = col({"c", "a", "b"});
  Arg dup = col({1.0, 2.0, 2.0, 3.0}), dup_vals = col({"w", "x", "y", "z"});
  // Each row pairs a call with its expected value and with whether a line starting with the
  // XLOOKUP error prefix must reach diag; a fresh diag per case keeps earlier failures out of the
  // check.
  struct {
    const char* name;
    Value key;
    const Arg& lookup;
    const Arg& result;
    Arg missing;
    Value match_mode, search_mode;
    Value expect;
    bool prints;
  } cases[] = {
      {"exact", 20.0, keys, vals, V(Value()), 0, 1, "b", false},
      {"exact missing", 25.0, keys, vals, V(Value()), 0, 1, Value(), false},
      {"exact missing value", 25.0, keys, vals, V("none"), 0, 1, "none", false},
      {"next larger passes equal", 20.0, keys, vals, V(Value()), 1, 1, "c", false},
      {"next larger below all", 5.0, keys, vals, V(Value()), 1, 1, "a", false},
      {"next larger past end", 30.0, keys, vals, V(Value()), 1, 1, kNA, true},
      {"next smaller", 20.0, keys, vals, V(Value()), -1, 1, "a", false},
      {"next smaller between", 25.0, keys, vals, V(Value()), -1, 1, "b", false},
      {"next smaller none", 10.0, keys, vals, V("m"), -1, 1, "m", false},
      {"sorted larger", 15.0, shuffled, shuffled_vals, V(Value()), 1, 2, "b", false},
      {"sorted smaller", 15.0, shuffled, shuffled_vals, V(Value()), -1, 2, "a", false},
      {"sorted exact", 10.0, shuffled, shuffled_vals, V(Value()), 0, 2, "a", false},
      {"float modes", 20.0, keys, vals, V(Value()), 1.0, 1.0, "c", false},
      {"first equal", 2.0, dup, dup_vals, V(Value()), 0, 1, "x", false},
      {"first equal reverse search", 2.0, dup, dup_vals, V(Value()), 0, -1, "x", false},
      {"match mode 2 is exact", 20.0, keys, vals, V(Value()), 2, 1, "b", false},
      {"text mode is exact", 20.0, keys, vals, V(Value()), "1", 1, "b", false},
      {"int key equals float cell", std::int64_t{20}, keys, vals, V(Value()), 0, 1, "b", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    bx::testing::RecordingDiagnostics diag;
    ::testing::internal::CaptureStdout();
    auto r = x_lookup(c.key, c.lookup, c.result, c.missing, c.match_mode, c.search_mode, diag);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // the body never prints itself
    std::string out = diag.text();
    EXPECT_EQ(std::get<Value>(r), c.expect);
    // rfind at position 0 tests only whether the recorded text starts with the prefix.
    EXPECT_EQ(out.rfind("Error evaluating XLOOKUP function: ", 0) == 0, c.prints) << out;
  }
}

TEST(XLookupTest, ShapesKindsAndFailures) {
  // One diag serves every call below, so its line count covers all of them; the length mismatch
  // returns #N/A without throwing, so it prints nothing.
  bx::testing::RecordingDiagnostics diag;
  // Lengths differ: #N/A without a printed line.
  EXPECT_EQ(std::get<Value>(x_lookup(1.0, col({1.0, 2.0, 3.0}), col({1.0, 2.0, 3.0, 4.0}), V(Value()), 0, 1, diag)),
            kNA);
  EXPECT_EQ(diag.text(), "");
  // A two-column block is read row by row.
  Arg block = A({{Value(1.0), Value(2.0)}, {Value(3.0), Value(4.0)}});
  Arg results = col({"p", "q", "r", "s"});
  // The 2x2 block flattens to 1, 2, 3, 4, and key 2 sits at index 1, whose partner is q.
  EXPECT_EQ(std::get<Value>(x_lookup(2.0, block, results, V(Value()), 0, 1, diag)), Value("q"));
  // Case matters.
  EXPECT_EQ(std::get<Value>(x_lookup("apple", col({"APPLE"}), col({1.0}), V("m"), 0, 1, diag)), Value("m"));
  // A single cell is no sequence; mixed kinds cannot be sorted.
  EXPECT_EQ(std::get<Value>(x_lookup(1.0, V(1.0), V(2.0), V(Value()), 0, 1, diag)), kNA);
  // Search mode 2 sorts before matching, and comparing the text a with 1.0 throws.
  EXPECT_EQ(std::get<Value>(x_lookup(1.0, col({"a", 1.0}), col({1.0, 2.0}), V(Value()), 0, 2, diag)), kNA);
  // Exactly the two failures above print: the single-cell call names 'float' as the type without
  // len(), and the mixed sort reports the unsupported '<'.
  ASSERT_EQ(diag.lines.size(), 2u);
  std::string out = diag.text();
  EXPECT_NE(out.find("Error evaluating XLOOKUP function: object of type 'float' has no len()"), std::string::npos);
  EXPECT_NE(out.find("'<' not supported between instances of"), std::string::npos);
}

}  // namespace
}  // namespace bx::text
