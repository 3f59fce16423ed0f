/*
 * Runs conditional_extreme for both Extreme values over a table of cases and compares each result
 * and the text printed through a fresh RecordingDiagnostics. Each case gives the expected minimum,
 * the expected maximum and, for failures, the text expected after the "Error evaluating
 * MINIFS/MAXIFS function: " prefix. A second test checks which of several equal matching values
 * comes back.
 */
#include "cellfuncs/series/conditional_extremes.h"

#include <gtest/gtest.h>

#include "host/testing/recording_diagnostics.h"

namespace bx::series {
namespace {

// absent() is not given but still holds one empty Value, so value() has a cell to return; range()
// marks a multi-cell operand and value() a single one.
Operand range(std::vector<Value> cells) { return Operand{true, std::move(cells), false}; }
Operand value(Value v) { return Operand{true, {std::move(v)}, true}; }
Operand absent() { return Operand{false, {Value()}, true}; }

struct Case {
  const char* name;
  Operand values, r1, c1, r2, c2;
  std::vector<Operand> more;
  Value min, max;
  const char* printed;  // text after the prefix; nullptr when nothing is printed
};

TEST(MinMaxIfs, TableOfCriteria) {
  Operand five_three_eight = range({Value(5.0), Value(3.0), Value(8.0)});
  Operand letters = range({Value("a"), Value("b"), Value("a")});
  // The message printed when any range's size differs from the values range, including a second
  // range given without its criterion.
  const char* kSize = "#VALUE 错误: 范围和所有条件范围必须是相同大小";
  // Expected results follow the header's rules: "text 3 matches no number" finds nothing because
  // the text "3" never equals a number, so both results are Value(0), as in "no match" and "empty
  // ranges". "second range without criterion is left out" drops that pair from matching, yet its
  // size is still checked.
  Case cases[] = {
      {"text criterion", five_three_eight, letters, value(Value("a")), absent(), absent(), {}, Value(5.0), Value(8.0), nullptr},
      {"greater than", five_three_eight, five_three_eight, value(Value(">4")), absent(), absent(), {}, Value(5.0), Value(8.0), nullptr},
      {"less than", five_three_eight, five_three_eight, value(Value("<4")), absent(), absent(), {}, Value(3.0), Value(3.0), nullptr},
      {"equals number", five_three_eight, five_three_eight, value(Value("=3")), absent(), absent(), {}, Value(3.0), Value(3.0), nullptr},
      {"number criterion", five_three_eight, five_three_eight, value(Value(3.0)), absent(), absent(), {}, Value(3.0), Value(3.0), nullptr},
      {"text 3 matches no number", five_three_eight, five_three_eight, value(Value("3")), absent(), absent(), {}, Value(0), Value(0), nullptr},
      {"at least", five_three_eight, five_three_eight, value(Value(">=5")), absent(), absent(), {}, Value(5.0), Value(8.0), nullptr},
      {"at most", five_three_eight, five_three_eight, value(Value("<= 5")), absent(), absent(), {}, Value(3.0), Value(5.0), nullptr},
      {"not equal number", five_three_eight, five_three_eight, value(Value("<>5")), absent(), absent(), {}, Value(3.0), Value(8.0), nullptr},
      {"not equal text", five_three_eight, letters, value(Value("<>a")), absent(), absent(), {}, Value(3.0), Value(3.0), nullptr},
      {"not empty", five_three_eight, range({Value(), Value("x"), Value(1.0)}), value(Value("<>")), absent(), absent(), {},
       Value(3.0), Value(8.0), nullptr},
      {"two pairs", range({Value(10.0), Value(20.0), Value(30.0)}), range({Value("a"), Value("a"), Value("b")}), value(Value("a")),
       range({Value(1.0), Value(2.0), Value(3.0)}), value(Value(">1")), {}, Value(20.0), Value(20.0), nullptr},
      {"second pair with criterion 0 counts", range({Value(10.0), Value(20.0)}), range({Value("a"), Value("a")}), value(Value("a")),
       range({Value(1.0), Value(0.0)}), value(Value(0.0)), {}, Value(20.0), Value(20.0), nullptr},
      {"second pair with FALSE counts", range({Value(10.0), Value(20.0)}), range({Value("a"), Value("a")}), value(Value("a")),
       range({Value(true), Value(false)}), value(Value(false)), {}, Value(20.0), Value(20.0), nullptr},
      {"second range without criterion is left out", range({Value(10.0), Value(20.0)}), range({Value("a"), Value("b")}),
       value(Value("a")), range({Value(1.0), Value(0.0)}), absent(), {}, Value(10.0), Value(10.0), nullptr},
      {"third pair", five_three_eight, letters, value(Value("a")), absent(), absent(),
       {five_three_eight, value(Value("<6"))}, Value(5.0), Value(5.0), nullptr},
      {"odd further arguments", five_three_eight, letters, value(Value("a")), absent(), absent(),
       {five_three_eight, value(Value("<6")), five_three_eight}, Value::error(ErrorCode::kValue), Value::error(ErrorCode::kValue), ""},
      {"no match", five_three_eight, letters, value(Value("z")), absent(), absent(), {}, Value(0), Value(0), nullptr},
      {"empty ranges", range({}), range({}), value(Value("a")), absent(), absent(), {}, Value(0), Value(0), nullptr},
      {"short criteria range", five_three_eight, range({Value("a"), Value("b")}), value(Value("a")), absent(), absent(), {},
       Value::error(ErrorCode::kValue), Value::error(ErrorCode::kValue), kSize},
      {"short second range, even without criterion", five_three_eight, letters, value(Value("a")),
       range({Value(1.0)}), absent(), {}, Value::error(ErrorCode::kValue), Value::error(ErrorCode::kValue), kSize},
      {"short further range", five_three_eight, letters, value(Value("a")), absent(), absent(),
       {range({Value(1.0)}), value(Value(1.0))}, Value::error(ErrorCode::kValue), Value::error(ErrorCode::kValue), kSize},
      {"comparison without a number", five_three_eight, five_three_eight, value(Value(">five")), absent(), absent(), {},
       Value::error(ErrorCode::kValue), Value::error(ErrorCode::kValue), "could not convert string to float: 'five'"},
      {"greater than on a text cell", five_three_eight, letters, value(Value(">1")), absent(), absent(), {},
       Value::error(ErrorCode::kValue), Value::error(ErrorCode::kValue),
       "'>' not supported between instances of 'str' and 'float'"},
      {"texts and numbers collected", range({Value(1.0), Value("x")}), range({Value("a"), Value("a")}), value(Value("a")),
       absent(), absent(), {}, Value::error(ErrorCode::kValue), Value::error(ErrorCode::kValue), nullptr},
      {"texts only", range({Value("pear"), Value("apple")}), range({Value("a"), Value("a")}), value(Value("a")), absent(),
       absent(), {}, Value("apple"), Value("pear"), nullptr},
      {"single cells", value(Value(4.0)), value(Value("a")), value(Value("a")), absent(), absent(), {}, Value(4.0), Value(4.0), nullptr},
  };
  // Each case runs once per Extreme with a new recorder, so text from the minimum run cannot pass
  // for the maximum run's.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (Extreme which : {Extreme::kMin, Extreme::kMax}) {
      bx::testing::RecordingDiagnostics out;
      Value got = conditional_extreme(which, c.values, c.r1, c.c1, c.r2, c.c2, c.more, out);
      const Value& want = which == Extreme::kMin ? c.min : c.max;
      // Any two errors count as equal here, since every expected error is #VALUE!; other results
      // must match through Value's ==.
      EXPECT_TRUE(got == want || (got.is_error() && want.is_error())) << py_repr(got);
      const std::string prefix =
          which == Extreme::kMin ? "Error evaluating MINIFS function: " : "Error evaluating MAXIFS function: ";
      if (want.is_error()) {
        // rfind(prefix, 0) == 0 holds only when the recorded text starts with the prefix.
        EXPECT_EQ(out.text().rfind(prefix, 0), 0u) << out.text();
        // With nullptr or "" only the prefix is checked, as for "odd further arguments" and "texts
        // and numbers collected".
        if (c.printed && *c.printed) {
          EXPECT_EQ(out.text(), prefix + c.printed + "\n");
        }
      } else {
        // A success, including a no-match 0, must print nothing.
        EXPECT_EQ(out.text(), "");
      }
    }
  }
}

// 1, 1.0 and true are equal values, and all three positions match "a"; both the minimum and the
// maximum come back as the int, the first one collected.
TEST(MinMaxIfs, EqualValuesGiveTheFirstCollected) {
  bx::testing::RecordingDiagnostics out;
  Operand values = range({Value(1), Value(1.0), Value(true)});
  Operand crit = range({Value("a"), Value("a"), Value("a")});
  EXPECT_TRUE(conditional_extreme(Extreme::kMin, values, crit, value(Value("a")), absent(), absent(), {}, out).is_int());
  EXPECT_TRUE(conditional_extreme(Extreme::kMax, values, crit, value(Value("a")), absent(), absent(), {}, out).is_int());
}

}  // namespace
}  // namespace bx::series
