/*
 * Checks the formula_text helpers against tables of typed input and expected output, running each
 * case under SCOPED_TRACE so that a failure names its input. The cases pin the title rule's
 * boundary between references and texts, and quote doubling. They also cover the call layout,
 * Python-int reading and its clamped digit form, header names against DataTable's column names,
 * and filter order.
 */
#include "dialogs/base/formula_text.h"

#include "core/data_table.h"

#include <gtest/gtest.h>

namespace bx::panel {
namespace {

// Covers each way a text can miss the reference rule: no marker (A1), a non-reference after '$' or
// before '!', a formula after '=', and two areas. The injection case shows doubled quotes keeping
// OTHER(1) inside one text.
TEST(TitleRule, ReferencesStayRawEverythingElseIsQuotedWithQuotesDoubled) {
  struct {
    std::string typed, written;
  } cases[] = {
      {"词云图", "\"词云图\""},
      {"", "\"\""},
      {"$A$1", "$A$1"},
      {"$B$2:$D$20", "$B$2:$D$20"},
      {"Sheet2!A1", "Sheet2!A1"},
      {"'Sheet 2'!$A$1", "'Sheet 2'!$A$1"},
      {"=A1", "A1"},       // the leading "=" is dropped
      {"=$C$5", "$C$5"},
      {"A1", "\"A1\""},    // a relative reference without "=" is a text
      {"注意!", "\"注意!\""},
      {"$100", "\"$100\""},
      {"=A1+", "\"=A1+\""},
      {"=SUM(A1:A3)", "\"=SUM(A1:A3)\""},
      {"$A$1,$B$2", "\"$A$1,$B$2\""},  // two areas are no single reference
      {"x\", OTHER(1), \"", "\"x\"\", OTHER(1), \"\"\""},
      {" 标题 ", "\" 标题 \""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(title_arg(c.typed), c.written);
  }
}

// The last case turns two quotes into six: the outer pair plus each inner quote doubled.
TEST(QuoteArg, EmbeddedQuotesCannotCloseTheArgument) {
  struct {
    std::string in, out;
  } cases[] = {{"词语", "\"词语\""}, {"", "\"\""}, {"a\"b", "\"a\"\"b\""}, {"\"\"", "\"\"\"\"\"\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quote_arg(c.in), c.out);
  }
}

TEST(ComposeFormula, CommaAndOneBlankBetweenArguments) {
  EXPECT_EQ(compose_formula("bc_WordCloud", {"$A$1:$B$11", "\"词语\"", "\"权重\"", "\"词云图\""}),
            "=bc_WordCloud($A$1:$B$11, \"词语\", \"权重\", \"词云图\")");
  EXPECT_EQ(compose_formula("f", {}), "=f()");
  // An empty argument stays an empty slot between commas rather than being dropped.
  EXPECT_EQ(compose_formula("f", {"1", "", "2"}), "=f(1, , 2)");
}

// The failing cases mark the edges of int(): fractions even when whole (10.0), exponents, doubled,
// leading or trailing underscores, and a sign that is repeated or separated by a space.
TEST(ParseIntText, ReadsWhatPythonIntReads) {
  struct {
    std::string text;
    std::optional<long long> value;
  } cases[] = {
      {"10", 10},         {" 7 ", 7},         {"007", 7},       {"-3", -3},        {"+4", 4},
      {"0", 0},           {"1_000", 1000},    {"\t12\n", 12},   {"１２", 12},      {"٣", 3},
      {"", std::nullopt}, {" ", std::nullopt}, {"1.5", std::nullopt}, {"10.0", std::nullopt},
      {"abc", std::nullopt}, {"$A$1", std::nullopt}, {"1__0", std::nullopt}, {"_1", std::nullopt},
      {"1_", std::nullopt}, {"- 1", std::nullopt}, {"--1", std::nullopt}, {"1e3", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_int_text(c.text), c.value);
  }
}

// Texts a person types as a key or a title: only a reference written as one
// stays a reference; A1-like words are texts.
TEST(ReferenceArg, OnlyReferencesWrittenAsReferences) {
  struct {
    std::string typed;
    std::optional<std::string> ref;
  } cases[] = {
      {"$B$1", "$B$1"},   {"密钥!A1", "密钥!A1"},   {"=A1", "A1"},         {"'My Sheet'!$A$1:$B$2", "'My Sheet'!$A$1:$B$2"},
      {"Tom2024", std::nullopt}, {"key1", std::nullopt}, {"abc1", std::nullopt}, {"A1", std::nullopt},
      {"$100", std::nullopt},    {"=A1+1", std::nullopt}, {"注意!", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(reference_arg(c.typed), c.ref);
  }
}

// The boundary pair shows 2^53-1 passing unchanged while 2^53 clamps down to it. Longer inputs
// clamp with their sign kept, and non-ASCII digits and spaces come out as ASCII digits. A CJK
// numeral that is not a decimal digit is refused.
TEST(WholeNumberArg, PythonIntFormsBecomePlainDigits) {
  struct {
    std::string typed;
    std::optional<std::string> written;
  } cases[] = {
      {"10", "10"},          {"１０", "10"},          {"1_0", "10"},          {"\u300010", "10"},
      {" +007 ", "7"},       {"-3", "-3"},            {"-0", "0"},            {"٣", "3"},
      {"9007199254740991", "9007199254740991"},       {"9007199254740992", "9007199254740991"},
      {"123456789012345678901234567890", "9007199254740991"},
      {"-123456789012345678901234567890", "-9007199254740991"},
      {"1.5", std::nullopt}, {"inf", std::nullopt},   {"1e3", std::nullopt},  {"$A$1", std::nullopt},
      {"", std::nullopt},    {"1__0", std::nullopt},  {"十", std::nullopt},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(whole_number_arg(c.typed), c.written);
  }
}

// Whole doubles print without a decimal point, booleans as TRUE, and errors as their code text.
TEST(HeaderText, EachCellKindHasAColumnNameText) {
  struct {
    Value v;
    std::string text;
  } cases[] = {
      {Value("词语"), "词语"}, {Value(), ""},           {Value(2023.0), "2023"}, {Value(2.5), "2.5"},
      {Value(7), "7"},        {Value(true), "TRUE"},   {Value::error(ErrorCode::kNA), "#N/A"},
      {Value(-0.1), "-0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(header_text(c.v), c.text);
  }
}

TEST(HeaderText, DialogListsTheNamesATableParameterGets) {
  // A column picked in a dialog must be found by the function the formula
  // calls: the listed text and the table's column name are one text.
  const std::vector<Value> header = {Value("词语"), Value(2024.0), Value::date(45351), Value(true),
                                     Value(1e20),   Value(-0.5),   Value(std::int64_t{3}), Value()};
  // Only row 0 is filled, with the header values; the test expects from_cell_array's column names
  // to equal header_text of each one.
  CellArray cells(2, header.size());
  for (std::size_t c = 0; c < header.size(); ++c) cells.at(0, c) = header[c];
  const DataTable table = DataTable::from_cell_array(cells);
  ASSERT_EQ(table.cols(), header.size());
  for (std::size_t c = 0; c < header.size(); ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(header_text(header[c]), table.names()[c]);
    // index_of must find the listed text at the same column, so a picked name resolves back to its
    // position.
    EXPECT_EQ(table.index_of(header_text(header[c])), c);
  }
  // A date serial is named as an ISO date, not as its number.
  EXPECT_EQ(header_text(Value::date(45351)), "2024-02-29");
  EXPECT_EQ(header_text(Value(2024.0)), "2024");
}

// The cases cover an empty term returning every option, an upper-case term matching lower-case
// options, punctuation inside the term, a CJK term, and no match giving an empty list.
TEST(FilterOptions, CaseInsensitiveContainsInOptionOrder) {
  const std::vector<std::string> opts = {"china", "china-cities", "world", "world_china_provinces", "广东"};
  struct {
    std::string term;
    std::vector<std::string> shown;
  } cases[] = {
      {"", opts},
      {"CHINA", {"china", "china-cities", "world_china_provinces"}},
      {"-ci", {"china-cities"}},
      {"广", {"广东"}},
      {"world", {"world", "world_china_provinces"}},
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    EXPECT_EQ(filter_options(opts, c.term), c.shown);
  }
  // Non-ASCII case folding: the upper-case É term matches Émile, and both x options are dropped
  // because neither contains the term.
  EXPECT_EQ(filter_options({"Émile", "x", "x"}, "ÉMI"), (std::vector<std::string>{"Émile"}));
  EXPECT_EQ(filter_options({"x", "x"}, "x").size(), 2u);  // duplicates stay
}

}  // namespace
}  // namespace bx::panel
