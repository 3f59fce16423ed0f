/*
 * Checks the three parsers against rows made from Python's float() and int(). Each row is [text,
 * float repr or null, int or null, overflow flag, digit text or null].
 */
#include "core/py_number.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"

namespace bx {
namespace {

// Rows written by testdata/make_py_numbers.py from Python's float() and int().
TEST(PyNumber, TextsReadAsPythonFloatAndIntReadThem) {
  std::ifstream in(std::string(BRIVEX_SOURCE_DIR) + "/core/testdata/py_numbers.json");
  auto rows = nlohmann::json::parse(in);
  ASSERT_GT(rows.size(), 100u);
  for (const auto& r : rows) {
    const std::string text = r[0];
    SCOPED_TRACE(py_quote(text));
    auto f = parse_py_float(text);
    if (r[1].is_null()) {
      // The streamed value is only evaluated when the check fails, that is when the optional holds
      // a value.
      EXPECT_FALSE(f.has_value()) << py_float_repr(*f);
    } else {
      ASSERT_TRUE(f.has_value());
      EXPECT_EQ(py_float_repr(*f), r[1].get<std::string>());
    }
    // Starts true so the check also proves parse_py_int clears the flag when there is no overflow.
    bool overflow = true;
    auto n = parse_py_int(text, &overflow);
    EXPECT_EQ(overflow, r[3].get<bool>());
    if (r[2].is_null()) {
      EXPECT_FALSE(n.has_value()) << *n;
    } else {
      ASSERT_TRUE(n.has_value());
      EXPECT_EQ(*n, r[2].get<std::int64_t>());
    }
    auto digits = py_int_digits(text);
    if (r[4].is_null()) {
      EXPECT_FALSE(digits.has_value()) << *digits;
    } else {
      ASSERT_TRUE(digits.has_value());
      EXPECT_EQ(*digits, r[4].get<std::string>());
    }
  }
}

}  // namespace
}  // namespace bx
