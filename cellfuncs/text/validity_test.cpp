// isURL, isDate, isEmail: the documented cases.
#include "cellfuncs/text/validity.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cellfuncs/text/test_util.h"
#include "core/status.h"

namespace bx::text {
namespace {

using testing::V;

TEST(IsUrlTest, Cases) {
  struct {
    const char* text;
    bool expect;
  } cases[] = {
      {"https://ab.cd/path/x?y=1", true},
      {"https://ab.cd/pa th", false},
      {"HTTPS://AB.CD/x", true},
      {"http://intranet/x", false},
      {"http://ab-.cd", false},
      {"http://localhost:8080/", true},
      {"ftp://999.999.999.999:21/", true},
      {"http://[::1]/", true},
      {"ab.cd", false},
      {"https://ab.cd\n", true},
      {"https://ab.cd\n\n", false},
      {"", false},
      {"ftps://files.example.org", true},
      {"https://例子.cd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_url(V(c.text)), Value(c.expect));
  }
  EXPECT_THROW(is_url(V(5.0)), CallError);
  EXPECT_THROW(is_url(V(Value())), CallError);
}

// Texts must match a whole format with no surrounding blanks; numbers, bools included, are epoch
// seconds, so 1e12, tens of thousands of years on, gives false, while 1e20 and HUGE_VAL lie
// outside time_t and throw.
TEST(IsDateTest, Cases) {
  struct {
    const char* name;
    Value value;
    bool expect;
  } cases[] = {
      {"iso", Value("2024-02-05"), true},     {"short iso", Value("2024-2-5"), true},
      {"us", Value("02/05/2024"), true},      {"slashed iso", Value("2024/02/05"), false},
      {"no such day", Value("2024-02-30"), false}, {"lead blank", Value(" 2024-02-05"), false},
      {"trail blank", Value("2024-02-05 "), false}, {"serial day", Value(45000.0), true},
      {"true", Value(true), true},            {"int", Value(std::int64_t{1700000000}), true},
      {"none", Value(), false},               {"nan", Value(std::nan("")), false},
      {"year past 9999", Value(1e12), false}, {"date cell: its serial", Value::date(45000), true},
      {"empty", Value(""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_date(V(c.value)), Value(c.expect));
  }
  EXPECT_THROW(is_date(V(1e20)), CallError);
  EXPECT_THROW(is_date(V(HUGE_VAL)), CallError);
}

// The suffix list is case sensitive, so "COM" fails; a lone trailing newline is accepted as with
// isURL, and non-texts give false rather than an error.
TEST(IsEmailTest, Cases) {
  struct {
    Value value;
    bool expect;
  } cases[] = {
      {Value("a@b.com"), true},  {Value("a@b.COM"), false}, {Value("a@b.io"), false},
      {Value("a@.com"), false},   {Value("a@b..c.com"), true}, {Value("a@@b.com"), false},
      {Value("a@b.com\n"), true}, {Value(5.0), false},       {Value(""), false},
      {Value(), false},          {Value("x.y+z@mail-1.example.travel"), true},
  };
  for (const auto& c : cases) {
    // py_repr names the case because not every value is text.
    SCOPED_TRACE(py_repr(c.value));
    EXPECT_EQ(is_email(V(c.value)), Value(c.expect));
  }
}

}  // namespace
}  // namespace bx::text
