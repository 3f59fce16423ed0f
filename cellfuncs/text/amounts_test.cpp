// num_to_upper_amount: the worked readings and the limits.
#include "cellfuncs/text/amounts.h"

#include <gtest/gtest.h>

#include "core/status.h"

namespace bx::text {
namespace {

// Each case pins one reading. 100000 reads 一十万 with its leading 一 kept, and 1000000001000 shows
// two zero groups collapsing to a single 零.
TEST(AmountsTest, WorkedReadings) {
  struct {
    std::int64_t n;
    const char* expect;
  } cases[] = {
      {0, "零"},
      {7, "七"},
      {10, "一十"},
      {15, "一十五"},
      {20, "二十"},
      {105, "一百零五"},
      {110, "一百一十"},
      {1000, "一千"},
      {1001, "一千零一"},
      {1010, "一千零一十"},
      {10000, "一万"},
      {10001, "一万零一"},
      {10010, "一万零一十"},
      {11000, "一万一千"},
      {100000, "一十万"},
      {100010, "一十万零一十"},
      {20000, "二万"},
      {10000000, "一千万"},
      {100000000, "一亿"},
      {100000001, "一亿零一"},
      {100000100, "一亿零一百"},
      {100001000, "一亿零一千"},
      {101000000, "一亿零一百万"},
      {123456789, "一亿二千三百四十五万六千七百八十九"},
      {1000000000000, "一兆"},
      {1000100010001, "一兆零一亿零一万零一"},
      {1000000001000, "一兆零一千"},
      {9999999999999999, "九千九百九十九兆九千九百九十九亿九千九百九十九万九千九百九十九"},
      {-5, ""},
      {INT64_MIN, ""},
  };
  for (const auto& c : cases) {
    // Tags any failure with the input number, since the table shares one EXPECT line.
    SCOPED_TRACE(c.n);
    EXPECT_EQ(num_to_upper_amount(c.n), c.expect);
  }
}

TEST(AmountsTest, FifthGroupIsAClearError) {
  // The first value past 16 digits and the int64 maximum must both throw a value-kind CallError
  // whose message names the largest readable number.
  for (std::int64_t n : {std::int64_t{10000000000000000LL}, std::int64_t{INT64_MAX}}) {
    SCOPED_TRACE(n);
    try {
      num_to_upper_amount(n);
      // Reached only when the call returned instead of throwing.
      ADD_FAILURE() << "no error";
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind(), CallError::Kind::kValue);
      EXPECT_NE(std::string(e.what()).find("9999999999999999"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace bx::text
