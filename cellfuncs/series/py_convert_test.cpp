/*
 * Checks the number-text grammar of parse_py_float, then py_float and py_int on values and on
 * failing input with their error kinds and exact messages, and finally that py_hash and py_less
 * follow Python's equality and ordering.
 */
#include "cellfuncs/series/py_convert.h"

#include <cmath>

#include <gtest/gtest.h>

#include "core/status.h"

namespace bx::series {
namespace {

TEST(PyFloat, TextsReadAsPythonFloatDoes) {
  struct {
    const char* text;
    bool ok;
    double want;
  } cases[] = {
      {"3", true, 3},          {" -2.5 ", true, -2.5}, {"1e3", true, 1000},     {"1_000.5", true, 1000.5},
      {".5", true, 0.5},       {"5.", true, 5},        {"+7", true, 7},         {"1e-400", true, 0},
      {"abc", false, 0},       {"", false, 0},         {"1__0", false, 0},      {"_1", false, 0},
      {"1e", false, 0},        {"--1", false, 0},      {"1 2", false, 0},       {"0x10", false, 0},
  };
  // Single underscores only between digits, one sign, no hex prefix; "1e-400" underflows to 0 yet
  // still counts as parsed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_py_float(c.text);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    }
  }
  // Infinity and NaN are checked with isinf and isnan, since NaN never compares equal to itself.
  EXPECT_TRUE(std::isinf(*parse_py_float("-Infinity")));
  EXPECT_TRUE(std::isnan(*parse_py_float("nan")));
}

TEST(PyFloat, ValuesAndErrors) {
  EXPECT_EQ(py_float(Value(true)), 1.0);
  EXPECT_EQ(py_float(Value(" 4 ")), 4.0);
  try {
    py_float(Value("x1"));
    FAIL();
  } catch (const CallError& e) {
    EXPECT_EQ(e.kind(), CallError::Kind::kValue);
    EXPECT_STREQ(e.what(), "could not convert string to float: 'x1'");
  }
  try {
    py_float(Value());
    FAIL();
  } catch (const CallError& e) {
    EXPECT_EQ(e.kind(), CallError::Kind::kType);
    EXPECT_STREQ(e.what(), "float() argument must be a string or a real number, not 'NoneType'");
  }
}

TEST(PyInt, TruncatesAndReadsIntegerTexts) {
  struct {
    Value v;
    bool ok;
    std::int64_t want;
  } cases[] = {
      {Value(3.9), true, 3},    {Value(-3.9), true, -3},  {Value(0.5), true, 0},   {Value("3"), true, 3},
      {Value(" -7 "), true, -7}, {Value(true), true, 1},  {Value("3.5"), false, 0}, {Value("x"), false, 0},
      {Value(), false, 0},      {Value(std::nan("")), false, 0},
  };
  // The text "3.5" is refused although float() reads it, because an int() text must hold an
  // integer; a NaN number is refused as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(py_repr(c.v));
    if (c.ok) {
      EXPECT_EQ(py_int(c.v), c.want);
    } else {
      EXPECT_THROW(py_int(c.v), CallError);
    }
  }
}

TEST(PyOrder, EqualValuesHashAlikeAndMixedKindsRefuseOrder) {
  // 1.0 and TRUE, 1 and 1.0, -0.0 and 0.0 must share a hash: py_hash zeroes the sign of zero and
  // reads every number through as_number.
  EXPECT_EQ(py_hash(Value(1.0)), py_hash(Value(true)));
  EXPECT_EQ(py_hash(Value(1)), py_hash(Value(1.0)));
  EXPECT_EQ(py_hash(Value(-0.0)), py_hash(Value(0.0)));
  EXPECT_TRUE(py_less(Value(true), Value(2.0)));
  EXPECT_TRUE(py_less(Value("B"), Value("a")));  // code points: upper case first
  try {
    py_less(Value("a"), Value(1.0));
    FAIL();
  } catch (const CallError& e) {
    EXPECT_STREQ(e.what(), "'<' not supported between instances of 'str' and 'float'");
  }
}

}  // namespace
}  // namespace bx::series
