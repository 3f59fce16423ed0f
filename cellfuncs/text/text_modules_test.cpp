// The three modules as the host sees them: every registration row is
// complete, and the functions answer from formulas on a real sheet (argument
// kinds, defaults, spilled arrays and tables, errors in cells).
#include <gtest/gtest.h>

#include <set>

#include "host/application.h"
#include "host/calc/binding.h"
#include "host/calc/recalc.h"
#include "host/calc/formula.h"
#include "host/calc/registry.h"
#include "host/testing/modules.h"
#include "host/book/workbook.h"

namespace bx::modules {
// Each fills the given registry with one module's functions; SetUpTestSuite hands them to
// register_module_once by module name.
void register_cellwords(::bx::Registry& registry);
void register_cellmatch(::bx::Registry& registry);
void register_cellmorph(::bx::Registry& registry);
}  // namespace bx::modules

namespace bx {
namespace {

class TextModulesTest : public ::testing::Test {
 protected:
  // gtest runs this for TextModulesTest and again for FormulaTest, which inherits it, so the same
  // module names reach register_module_once more than once per run.
  static void SetUpTestSuite() {
    testing::register_module_once("cellwords", modules::register_cellwords);
    testing::register_module_once("cellmatch", modules::register_cellmatch);
    testing::register_module_once("cellmorph", modules::register_cellmorph);
  }
};

TEST_F(TextModulesTest, EveryRowIsCompleteAndItsExampleParses) {
  // Only the presence of these names is checked; other registered functions do not fail the test.
  const std::set<std::string> expected = {
      "regexExtract", "regexMatch", "regexReplace", "split", "join", "isURL", "isDate", "isEmail", "group_by",
      "pivot_by", "nlp_vlookup", "xLookup", "to_uppercase", "to_lowercase", "capitalize_first_letter",
      "capitalize_each_word", "strip_spaces", "to_date", "chn_name_to_eng", "num_to_upper_amount"};
  for (const auto& name : expected) {
    SCOPED_TRACE(name);
    const FunctionSpec* f = Registry::global().function(name);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->description.empty());
    EXPECT_TRUE(f->handler);
    // rfind with start 0 is a starts-with test: the example must begin "=name(", e.g. "=split("
    // for split.
    EXPECT_EQ(f->example.rfind("=" + name + "(", 0), 0u) << f->example;
    EXPECT_TRUE(parse_formula(f->example).ok()) << f->example;
  }
}

struct FormulaCase {
  const char* formula;
  // Expected py_str of the cells from the calling cell (row by row, width
  // `cols`); an expected text starting with "#" matches an error's start.
  std::vector<std::string> expect;
  // With the default 1 the expected texts are read straight down one column from the calling cell.
  int cols = 1;
};

class FormulaTest : public TextModulesTest {
 protected:
  // Data: A1:D5 a small table; F1:F3 numbers; G1:G3 texts; H1:H2 date cells
  // (2024-02-29, 2024-03-01).
  void fill(Worksheet* ws) {
    // Row 0 holds the headers, so A1:C5 passes the column names that group_by and pivot_by select
    // by text.
    std::vector<std::vector<Value>> rows = {{"region", "quarter", "amount", "text"},
                                            {"East", "Q1", 10.0, "a1b22c333"},
                                            {"East", "Q2", 5.0, "2024-01-05"},
                                            {"West", "Q1", 2.0, "a,b;;c"},
                                            {"East", "Q1", 3.0, "hello world"}};
    // Indices are 0-based: (0,0) is A1, so column 5 below is F, 6 is G and 7 is H.
    for (std::size_t r = 0; r < rows.size(); ++r)
      for (std::size_t c = 0; c < rows[r].size(); ++c) ws->set_value(int(r), int(c), rows[r][c]);
    for (int r = 0; r < 3; ++r) {
      // F1:F3 gets 10, 20, 30 and G1:G3 gets "a", "b", "c", the pairs the xLookup cases search.
      ws->set_value(r, 5, Value(10.0 * (r + 1)));
      ws->set_value(r, 6, Value(std::string(1, char('a' + r))));
    }
    ws->set_value(0, 7, Value::date(45351));
    ws->set_value(1, 7, Value::date(45352));
  }

  // Each case builds its own application and workbook, so no formula or value from an earlier case
  // remains.
  std::vector<std::string> run(const FormulaCase& c) {
    Application app;
    Workbook* book = app.add(Workbook::create());
    Worksheet* ws = book->sheet(std::size_t{0});
    fill(ws);
    // 0-based (10,10) is K11, below and right of all data in A1:H5, so spilled results never
    // overwrite inputs.
    const int row = 10, col = 10;
    std::string text = c.formula;
    // The formula is stored without its leading "=".
    ws->set_formula(row, col, text.substr(1));
    recalculate(app, *book);
    std::vector<std::string> got;
    int n = static_cast<int>(c.expect.size());
    for (int i = 0; i < n; ++i) {
      // Index i maps to row i / cols and column i % cols; with cols 3, i 4 reads row 11, column
      // 11.
      const Value& v = ws->value(row + i / c.cols, col + i % c.cols);
      // Error values become describe_error text so the prefix match below can check their kind and
      // message.
      got.push_back(v.is_error() ? describe_error(v) : py_str(v));
    }
    return got;
  }
};

// Worked sums from fill: East amounts 10, 5 and 3 give 18.0 and West 2.0; pivoting, East gets Q1
// 10+3=13.0 and Q2 5.0, and West has no Q2 row, so its cell is 0.0. In the nlp_vlookup score case
// the row found is D5's, whose second column E5 is empty, hence None beside the score
// 0.7071067811865475, which is 1/√2.
TEST_F(FormulaTest, FunctionsAnswerFromFormulas) {
  FormulaCase cases[] = {
      {"=regexExtract(D2,\"\\d+\")", {"1,22,333"}},
      {"=regexExtract(D2,\"\\d+\",\"|\")", {"1|22|333"}},
      {"=regexExtract(D2,\"\\d+\",5)", {"#VALUE! TypeError: Argument 'dilimiter' has incorrect type"}},
      {"=regexExtract(\"abc\",\"(\")", {"#VALUE! ValueError"}},
      {"=regexMatch(D5,\"^hello\")", {"True"}},
      {"=regexReplace(D3,\"(\\d+)-(\\d+)-(\\d+)\",\"\\3/\\2/\\1\")", {"05/01/2024"}},
      {"=split(D4,\",;\")", {"a", "b", "c"}, 3},
      {"=split(D4,\",;\",TRUE,FALSE)", {"a", "b", "", "c"}, 4},
      {"=join(\"-\",TRUE,A2:B3)", {"East-Q1-East-Q2"}},
      {"=join(\"+\",TRUE,C2:C5)", {"10.0+5.0+2.0+3.0"}},
      {"=isURL(\"https://ab.cd/x\")", {"True"}},
      {"=isURL(5)", {"#VALUE! TypeError"}},
      {"=isDate(\"02/05/2024\")", {"True"}},
      {"=isEmail(\"a@b.com\")", {"True"}},
      {"=group_by(A1:C5,\"region\",\"amount:sum\")", {"region", "amount_sum", "East", "18.0", "West", "2.0"}, 2},
      {"=group_by(A1:C5,\"regoin\",\"amount:sum\")", {"#VALUE! ValueError: 列 'regoin' 不存在"}},
      {"=pivot_by(A1:C5,\"region\",\"quarter\",\"amount\")",
       {"region", "Q1", "Q2", "East", "13.0", "5.0", "West", "2.0", "0.0"}, 3},
      {"=pivot_by(A1:C5,\"region\",\"\",\"amount\",\"count\")", {"region", "总计", "East", "3.0", "West", "1.0"}, 2},
      {"=pivot_by(A1:C5,\"region\",\"quarter\",\"amount\",\"min\")", {"#VALUE! KeyError: 'min'"}},
      {"=xLookup(20,F1:F3,G1:G3)", {"b"}},
      {"=xLookup(25,F1:F3,G1:G3,\"none\",-1)", {"b"}},
      {"=xLookup(30,F1:F3,G1:G3,,1)", {"#N/A"}},
      {"=xLookup(25,F1:F3,G1:G3)", {"None"}},
      // A date cell is its serial number wherever values are compared.
      {"=xLookup(45352,H1:H2,G1:G2)", {"b"}},
      {"=xLookup(45351.5,H1:H2,G1:G2,\"none\",1)", {"b"}},
      {"=xLookup(45352,H1:H2,G1:G2,\"none\",-1,2)", {"a"}},
      {"=isDate(H1)", {"True"}},
      {"=nlp_vlookup(\"apple pie\",D2:D5)", {"None"}},  // no row reaches the threshold: an empty result
      {"=nlp_vlookup(\"hello\",D2:F5,2,TRUE)", {"None", "0.7071067811865475"}, 2},
      {"=nlp_vlookup(\"hello\",D2:F5,2.5)", {"#VALUE! TypeError"}},
      {"=to_uppercase(\"straße\")", {"STRASSE"}},
      {"=capitalize_each_word(\"  hello   big WORLD \")", {"Hello Big World"}},
      {"=strip_spaces(\" a \")", {"a"}},
      {"=to_lowercase(5)", {"#VALUE! TypeError"}},
      {"=chn_name_to_eng(\"张三丰\")", {"SANFENG ZHANG"}},
      {"=num_to_upper_amount(123456789)", {"一亿二千三百四十五万六千七百八十九"}},
      {"=num_to_upper_amount(3.5)", {"#VALUE! TypeError"}},
      {"=num_to_upper_amount(10000000000000000)", {"#VALUE! ValueError"}},
      {"=num_to_upper_amount(-5)", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    auto got = run(c);
    ASSERT_EQ(got.size(), c.expect.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // The empty check keeps [0] in range; an empty expected text, as for a negative amount, is
      // compared exactly.
      if (!c.expect[i].empty() && c.expect[i][0] == '#') {
        EXPECT_EQ(got[i].rfind(c.expect[i], 0), 0u) << got[i];
      } else {
        EXPECT_EQ(got[i], c.expect[i]);
      }
    }
  }
}

}  // namespace
}  // namespace bx
