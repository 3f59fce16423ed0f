// Page access: text extraction checked against lxml (on the same libxml2) on
// a committed table of cases, the digest against RFC 1321 vectors, and the
// DevTools client's reading of replies, errors and events.
#include "tools/devtools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "host/net/devtools.h"

namespace bx::tools {
namespace {

// Each case carries a name, the XPaths and the HTML, and either an "error" key, which expects
// std::runtime_error, or the "expected" texts; the size check keeps a missing or truncated table
// from passing with no cases.
TEST(ExtractTextTest, MatchesLxmlOnTheCaseTable) {
  std::ifstream in(std::string(TOOLS_TESTDATA) + "/extract_text_cases.json");
  nlohmann::json cases = nlohmann::json::parse(in);
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) {
    // Failures name the case, since one test covers the whole table.
    SCOPED_TRACE(c["name"].get<std::string>());
    auto xpaths = c["xpaths"].get<std::vector<std::string>>();
    const std::string html = c["html"].get<std::string>();
    if (c.contains("error")) {
      EXPECT_THROW(extract_text(html, xpaths), std::runtime_error);
    } else {
      EXPECT_EQ(extract_text(html, xpaths), c["expected"].get<std::vector<std::string>>());
    }
  }
}

// The cases cover empty text, all-white text, wide spaces at both ends, U+0085 at the end, and two
// kept inputs: U+200B, which is no white space, and bytes that are not valid UTF-8.
TEST(ExtractTextTest, StripsUnicodeSpaceOnlyAtTheEnds) {
  struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"\u00a0\u3000中 文\u2003\u205f", "中 文"},
      {"\u200b x", "\u200b x"},  // a zero-width space is no white space
      {"a\u0085", "a"},
      {"\xff x \xfe", "\xff x \xfe"},  // malformed bytes stay
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(strip_unicode_space(c.in), c.out);
  }
}

// Fixed vectors for the empty text, "abc" and the three UTF-8 bytes of one CJK character, so
// hashing works on bytes.
TEST(DigestTest, Md5OfTextsAndRowLists) {
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5_hex("中"), "aed1dfbc31703955e64806b799b67645");
  // Row lists differing in a text, the order of rows or of texts, or in how
  // the texts are split, all have different text forms.
  std::vector<std::vector<Row>> lists = {
      {}, {{}}, {{""}}, {{"a", "b"}}, {{"b", "a"}}, {{"a"}, {"b"}}, {{"b"}, {"a"}}, {{"a,b"}}, {{"a\", \"b"}},
      {{"ab"}}, {{"a"}, {}}, {{}, {"a"}}};
  // Sets fold equal entries, so a set as large as the list proves every form and digest differs,
  // such as the empty list against one empty row, or "a,b" against "a","b".
  std::set<std::string> forms, digests;
  for (const auto& l : lists) {
    forms.insert(text_form(l));
    digests.insert(rows_md5(l));
  }
  EXPECT_EQ(forms.size(), lists.size());
  EXPECT_EQ(digests.size(), lists.size());
  // The same rows give the same digest on each call.
  EXPECT_EQ(rows_md5({{"a", "b"}}), rows_md5({{"a", "b"}}));
}

// The detail column is read by kind: the error message for an error reply, the method for an
// event, the problem for anything invalid; an error's message and data join with "; ", and an
// empty error object gives an empty message.
TEST(DevToolsMessageTest, RepliesErrorsEventsAndJunk) {
  using K = net::DevToolsMessage::Kind;
  struct {
    const char* text;
    K kind;
    std::int64_t id;
    bool is_error;
    const char* detail;  // error message, event name or problem
  } cases[] = {
      {R"({"id":7,"result":{"resultCount":2,"searchId":"1.2"}})", K::kReply, 7, false, ""},
      {R"({"id":8})", K::kReply, 8, false, ""},
      {R"({"id":9,"error":{"code":-32000,"message":"No node found","data":"x"}})", K::kReply, 9, true,
       "No node found; x"},
      {R"({"id":9,"error":{}})", K::kReply, 9, true, ""},
      {R"({"method":"Network.dataReceived","params":{}})", K::kEvent, 0, false, "Network.dataReceived"},
      {R"({"id":"7","result":{}})", K::kInvalid, 0, false, "id is not an integer"},
      {R"({"id":7.5,"result":{}})", K::kInvalid, 0, false, "id is not an integer"},
      {R"({"id":7,"result":[1]})", K::kInvalid, 0, false, "result is not an object"},
      {R"({"id":7,"error":"boom"})", K::kInvalid, 0, false, "error is not an object"},
      {R"([1,2])", K::kInvalid, 0, false, "not a JSON object"},
      {R"({"params":{}})", K::kInvalid, 0, false, "neither a reply nor an event"},
      {R"({"id":7,"result":{})", K::kInvalid, 0, false, "not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = net::parse_devtools_message(c.text);
    EXPECT_EQ(m.kind, c.kind);
    // Only replies have their id checked.
    if (c.kind == K::kReply) {
      EXPECT_EQ(m.id, c.id);
      EXPECT_EQ(m.is_error, c.is_error);
      if (c.is_error) EXPECT_EQ(m.error_message, c.detail);
      else EXPECT_TRUE(m.result.is_object());
    } else if (c.kind == K::kEvent) {
      EXPECT_EQ(m.method, c.detail);
    } else {
      EXPECT_EQ(m.problem, c.detail);
    }
  }
  // The numeric code of an error reply is kept apart from its message.
  EXPECT_EQ(net::parse_devtools_message(R"({"id":1,"error":{"code":-32601,"message":"m"}})").error_code, -32601);
}

// Only page entries with an id come back, in the list's order: the service worker and the page
// without an id drop out, and a page without webSocketDebuggerUrl gets an empty ws_url.
TEST(DevToolsTargetsTest, PagesInListedOrder) {
  auto t = net::parse_target_list(R"([
    {"id":"W","type":"service_worker","url":"x"},
    {"id":"B","type":"page","url":"http://b/","webSocketDebuggerUrl":"ws://127.0.0.1:1/devtools/page/B"},
    {"type":"page"},
    {"id":"A","type":"page","url":"http://a/"}])");
  ASSERT_TRUE(t.ok());
  auto pages = net::page_targets(*t);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].id, "B");
  EXPECT_EQ(pages[0].ws_url, "ws://127.0.0.1:1/devtools/page/B");
  EXPECT_EQ(pages[1].id, "A");
  EXPECT_TRUE(pages[1].ws_url.empty());
  // A text that is not a JSON array, or an array holding a non-object, fails as a whole.
  EXPECT_FALSE(net::parse_target_list("{}").ok());
  EXPECT_FALSE(net::parse_target_list("[1]").ok());
}

}  // namespace
}  // namespace bx::tools
