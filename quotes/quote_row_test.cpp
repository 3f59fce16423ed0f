// Row format: Python float() compatibility (fixture made by Python) and the
// acceptance and splitting of rows.
#include "quotes/quote_row.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

namespace bx::quotes {
namespace {

// Each fixture line is one JSON object: "in" is the text given to float(), and "out" is either
// null (float() refused it) or the repr of the result. The test compares repr texts rather than
// doubles, so each case checks the exact value as Python would print it.
TEST(PyFloat, MatchesPythonOnFixture) {
  std::ifstream in(std::string(BRIVEX_SOURCE_DIR) + "/quotes/testdata/py_float_cases.jsonl");
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line);
    std::string text = j["in"];
    SCOPED_TRACE("float(" + nlohmann::json(text).dump() + ")");
    std::optional<double> got = parse_py_float(text);
    if (j["out"].is_null()) {
      // The streamed repr is only evaluated when the expectation fails, which happens only when
      // got holds a value, so *got is never read from an empty optional.
      EXPECT_FALSE(got.has_value()) << py_float_repr(*got);
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(py_float_repr(*got), j["out"].get<std::string>());
    }
    ++n;
  }
  // Guards against a missing or truncated fixture: without this check, an empty file would pass
  // with no cases run.
  EXPECT_GT(n, 100);
}

// A row of 32 parts: head, 29 numbers "1".."29" (lastPrice is part 3), date, time.
std::string make_row(const std::string& head, const std::string& date = "2024-06-07",
                     const std::string& time = "15:00:00", const std::string& tail = "") {
  std::string row = head;
  for (int i = 1; i <= 29; ++i) row += "," + std::to_string(i) + ".5";
  // `tail` follows the time part directly. A "\r" therefore stays inside the time, while ",x\r"
  // becomes a 33rd part that the parser drops.
  return row + "," + date + "," + time + tail;
}

TEST(QuoteRow, AcceptsRowsWithAtLeast31Commas) {
  std::string full = make_row("sh000001=上证指数");
  // Cutting at the last comma removes the time part and its comma, leaving 30 commas and 31 parts.
  std::string short_row = full.substr(0, full.rfind(','));  // 30 commas
  struct Case {
    std::string name, row;
    bool accepted;
  } cases[] = {
      {"32 parts", full, true},
      {"33 parts", full + ",extra", true},
      {"31 parts", short_row, false},
      {"empty", "", false},
      {"blank", " \t\r", false},
      {"commas only", std::string(31, ','), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // is_quote_row only counts commas. That is why 31 bare commas are accepted even though every
    // part is empty.
    EXPECT_EQ(is_quote_row(c.row), c.accepted);
  }
}

TEST(QuoteRow, ParsesPartsAsReceived) {
  struct Case {
    std::string name, row;
    std::string symbol, name_value, date, time, timestamp;
  } cases[] = {
      {"plain", make_row("sh000001=上证指数"), "sh000001", "上证指数", "2024-06-07", "15:00:00",
       "2024-06-07-15:00:00"},
      {"leading blank stays in symbol", make_row(" sh000001=A"), " sh000001", "A", "2024-06-07", "15:00:00",
       "2024-06-07-15:00:00"},
      {"two = signs: name between them", make_row("sz399001=深证=x"), "sz399001", "深证", "2024-06-07", "15:00:00",
       "2024-06-07-15:00:00"},
      {"carriage return stays in time", make_row("a=b", "d", "t", "\r"), "a", "b", "d", "t\r", "d-t\r"},
      {"33rd part keeps time clean", make_row("a=b", "d", "t", ",x\r"), "a", "b", "d", "t", "d-t"},
      {"empty name", make_row("a="), "a", "", "2024-06-07", "15:00:00", "2024-06-07-15:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuoteRecord r;
    std::string err;
    ASSERT_TRUE(parse_quote_row(c.row, r, err)) << err;
    EXPECT_EQ(r.values[kKeySymbol], Value(c.symbol));
    EXPECT_EQ(r.values[kKeyName], Value(c.name_value));
    EXPECT_EQ(r.values[kKeyDate], Value(c.date));
    EXPECT_EQ(r.values[kKeyTime], Value(c.time));
    EXPECT_EQ(r.timestamp, c.timestamp);
    for (std::size_t k = 2; k <= 30; ++k) {
      ASSERT_TRUE(r.values[k].is_number()) << kQuoteKeys[k];
      // Example: lastPrice is values[4] and comes from part 3, "3.5", which equals 4 - 1 + 0.5.
      EXPECT_EQ(r.values[k].as_number(), static_cast<double>(k - 1) + 0.5) << kQuoteKeys[k];
    }
  }
}

TEST(QuoteRow, RefusesMalformedRows) {
  std::string good = make_row("sh000001=x");
  // Rebuilds the first 32 parts of `good`, putting `text` in place of part `part`.
  auto replace_part = [&](int part, const std::string& text) {
    std::string row;
    std::size_t start = 0;
    for (int p = 0; p < 32; ++p) {
      std::size_t comma = good.find(',', start);
      std::string piece = good.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      row += (p ? "," : "") + (p == part ? text : piece);
      start = comma + 1;
    }
    return row;
  };
  struct Case {
    std::string name, row, error_has;
  } cases[] = {
      {"no = in part 0", make_row("sh000001"), "'='"},
      {"empty open", replace_part(1, ""), "(open)"},
      {"empty last number", replace_part(29, ""), "(askPrice5)"},
      {"text in lastPrice", replace_part(3, "abc"), "'abc' (lastPrice)"},
      {"two numbers in one part", replace_part(8, "1 2"), "(volume)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes sure each row passes the row filter, so the failure being checked comes from
    // parse_quote_row itself. The error text names the failing key in parentheses: part 29 maps to
    // askPrice5 and part 8 maps to volume.
    ASSERT_TRUE(is_quote_row(c.row));
    QuoteRecord r;
    std::string err;
    EXPECT_FALSE(parse_quote_row(c.row, r, err));
    EXPECT_NE(err.find(c.error_has), std::string::npos) << err;
  }
  // Blanks around a number are allowed, as in float().
  QuoteRecord r;
  std::string err;
  // The tab and space take the text off the fast path, so the shared reader handles it and strips
  // the blanks, as float() would.
  ASSERT_TRUE(parse_quote_row(replace_part(3, " 3050.5\t"), r, err)) << err;
  EXPECT_EQ(r.values[kKeyLastPrice], Value(3050.5));
}

TEST(QuoteRow, SplitsMessagesAtLineFeeds) {
  struct Case {
    std::string message;
    std::vector<std::string> rows;
  } cases[] = {
      {"one", {"one"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\n", {"a\r", "b", ""}},
      {"", {""}},
      {"\n\n", {"", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> got;
    for_each_row(c.message, [&](std::string_view r) { got.emplace_back(r); });
    // A trailing line feed yields a final empty row, and "\r" stays in the row before it. An empty
    // message still yields one empty row.
    EXPECT_EQ(got, c.rows);
  }
}

TEST(QuoteRow, KeysAreTheRecordOrder) {
  EXPECT_EQ(kQuoteKeys[kKeyLastPrice], "lastPrice");
  EXPECT_EQ(kQuoteKeys[kKeyDate], "date");
  // turnOver sits at index 10 and askPrice5 at index 30. The lookup is case-sensitive, so
  // "lastprice" is not found.
  EXPECT_EQ(quote_key_index("turnOver"), std::optional<std::size_t>(10));
  EXPECT_EQ(quote_key_index("askPrice5"), std::optional<std::size_t>(30));
  EXPECT_EQ(quote_key_index("lastprice"), std::nullopt);
}

}  // namespace
}  // namespace bx::quotes
