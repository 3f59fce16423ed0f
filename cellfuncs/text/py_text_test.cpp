// Python str semantics (case mapping, whitespace, float(), round()) against
// the shared fixture testdata/text_cases.json.
#include "cellfuncs/text/py_text.h"

#include <gtest/gtest.h>

#include "cellfuncs/text/test_util.h"
#include "cellfuncs/text/validity.h"
#include "core/status.h"

namespace bx::text {
namespace {

// Each fixture case names its `op`; round2 cases carry "number" rather than "text", so they are
// handled first and skip the text read below.
TEST(PyTextTest, AgreesWithPythonOnFixture) {
  auto cases = testing::load_fixture("text_cases.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    const std::string op = c["op"];
    if (op == "round2") {
      EXPECT_EQ(py_float_repr(py_round2(c["number"].get<double>())), c["expect"].get<std::string>());
      continue;
    }
    const std::string text = c["text"];
    if (op == "upper") EXPECT_EQ(py_upper(text), c["expect"].get<std::string>());
    if (op == "lower") EXPECT_EQ(py_lower(text), c["expect"].get<std::string>());
    if (op == "capitalize") EXPECT_EQ(py_capitalize(text), c["expect"].get<std::string>());
    if (op == "strip") EXPECT_EQ(py_strip(text), c["expect"].get<std::string>());
    if (op == "split") EXPECT_EQ(py_split_whitespace(text), c["expect"].get<std::vector<std::string>>());
    // A text counts as a date when it parses in either ISO year-month-day or US month/day/year
    // form.
    if (op == "isdate") {
      bool got = parses_as_date(text, "%Y-%m-%d") || parses_as_date(text, "%m/%d/%Y");
      EXPECT_EQ(got, c["expect"].get<bool>());
    }
    if (op == "float") {
      // Cases flagged "error" only check that a CallError is thrown, not its message.
      if (c.value("error", false)) {
        EXPECT_THROW(py_float(Value(text)), CallError);
      } else {
        EXPECT_EQ(py_float_repr(py_float(Value(text))), c["expect"].get<std::string>());
      }
    }
  }
}

TEST(PyTextTest, OrderingAcrossKinds) {
  EXPECT_TRUE(py_less(Value(1), Value(1.5)));
  EXPECT_TRUE(py_less(Value(false), Value(0.5)));
  // 'B' (0x42) sorts before 'a' (0x61), so upper-case letters come first.
  EXPECT_TRUE(py_less(Value("B"), Value("a")));       // by code point
  EXPECT_TRUE(py_less(Value("ab"), Value("abc")));    // prefix first
  EXPECT_THROW(py_less(Value("a"), Value(1.0)), CallError);
  // Two empty values (None) are not orderable and must throw.
  EXPECT_THROW(py_less(Value(), Value()), CallError);
}

}  // namespace
}  // namespace bx::text
