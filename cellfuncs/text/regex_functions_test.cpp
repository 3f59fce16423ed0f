// regexExtract, regexMatch, regexReplace, split and join: the documented
// cases, as one table per function.
#include "cellfuncs/text/regex_functions.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "cellfuncs/text/py_regex.h"
#include "cellfuncs/text/test_util.h"
#include "core/status.h"
#include "host/testing/recording_diagnostics.h"

namespace bx::text {
namespace {

using testing::A;
using testing::row_texts;
using testing::V;

// One row of the regex_extract table; a null `expect` means the call must throw CallError,
// otherwise the result must equal that exact text.
struct ExtractCase {
  const char* name;
  Arg text, regex, dilimiter;
  const char* expect;  // nullptr: an error
};

// The rows fix the order of checks: an empty text (or None, or 0.0) returns "" before the pattern
// is compiled, so "(" does not fail there, yet a number dilimiter fails even then. A two-group
// pattern only fails once something matches. With "x*" on "ab", empty matches at offsets 0, 1 and
// 2 give three empty strings, joined by "-" as "--".
TEST(RegexExtractTest, Cases) {
  ExtractCase cases[] = {
      {"digits joined", V("a1b22c333"), V("\\d+"), V(","), "1,22,333"},
      {"custom delimiter", V("a1b22c333"), V("\\d+"), V("|"), "1|22|333"},
      {"one group gives group texts", V("a1b22"), V("[a-z](\\d+)"), V(","), "1,22"},
      {"unmatched group is empty", V("ab1"), V("(x)?\\d"), V(","), ""},
      {"empty text skips the pattern", V(""), V("("), V(","), ""},
      {"None text", V(Value()), V("("), V(","), ""},
      {"zero counts as empty", V(0.0), V("\\d"), V(","), ""},
      {"no match", V("abc"), V("\\d"), V(","), ""},
      {"number dilimiter fails even for empty text", V(""), V("\\d"), V(1.0), nullptr},
      {"non-text text", V(12.0), V("\\d"), V(","), nullptr},
      {"invalid pattern", V("abc"), V("("), V(","), nullptr},
      {"two groups cannot be joined", V("a1"), V("(a)(1)"), V(","), nullptr},
      {"two groups without match", V("zz"), V("(a)(1)"), V(","), ""},
      {"range text", A({{Value("a1")}, {Value("b2")}}), V("\\d"), V(","), nullptr},
      {"empty matches", V("ab"), V("x*"), V("-"), "--"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.expect) {
      // Every failure kind in the table must surface as CallError, not as another exception type.
      EXPECT_THROW(regex_extract(c.text, c.regex, c.dilimiter), CallError);
    } else {
      EXPECT_EQ(regex_extract(c.text, c.regex, c.dilimiter), Value(c.expect));
    }
  }
}

// regex_match searches anywhere, so "b" is found in "abc" but "^b" is not; with no flags the match
// is case-sensitive, and `$` may sit before a final line break while `\Z` may not.
TEST(RegexMatchReplaceTest, Cases) {
  EXPECT_EQ(regex_match(V("abc"), V("b")), Value(true));
  EXPECT_EQ(regex_match(V("abc"), V("^b")), Value(false));
  EXPECT_EQ(regex_match(V("abc"), V("B")), Value(false));
  EXPECT_EQ(regex_match(V("abc\n"), V("^abc$")), Value(true));  // $ before a final line break
  EXPECT_EQ(regex_match(V("abc\n"), V("^abc\\Z")), Value(false));
  EXPECT_THROW(regex_match(V(5.0), V("5")), CallError);
  EXPECT_THROW(regex_match(V("a"), V(5.0)), CallError);

  EXPECT_EQ(regex_replace(V("2024-01-05"), V("\\d+"), V("#")), Value("#-#-#"));
  // Numbered and `\g<n>` references may be mixed in one template; the three groups are reordered,
  // turning "2024-01-05" into "05/01/2024".
  EXPECT_EQ(regex_replace(V("2024-01-05"), V("(\\d+)-(\\d+)-(\\d+)"), V("\\3/\\2/\\g<1>")), Value("05/01/2024"));
  EXPECT_EQ(regex_replace(V("no digits"), V("\\d"), V("#")), Value("no digits"));
  // "x*" matches empty at each of the four offsets of "abc", so four dashes surround and separate
  // the three letters.
  EXPECT_EQ(regex_replace(V("abc"), V("x*"), V("-")), Value("-a-b-c-"));
  EXPECT_THROW(regex_replace(V("abc"), V("b"), V("\\1")), CallError);  // no such group, even before matching
  EXPECT_THROW(regex_replace(V("abc"), V("b"), V(1.0)), CallError);
}

// `expect` holds the texts of the single result row; `prints_error` says whether the diagnostics
// must begin with the SPLIT error prefix.
struct SplitCase {
  const char* name;
  Arg text, delimiter;
  bool each, remove;
  std::vector<std::string> expect;
  bool prints_error;
};

// `each` true treats the delimiter as a set of characters, false as one whole string; `remove`
// drops empty parts. An empty whole delimiter cuts between every character and also yields empties
// at both edges. Regex metacharacters such as ".", "*", "\\", "^" and "[]" are taken literally,
// and wide characters stay whole in both modes.
TEST(SplitTest, Cases) {
  SplitCase cases[] = {
      {"each char", V("a,b;;c"), V(",;"), true, true, {"a", "b", "c"}, false},
      {"keep empties", V("a,b;;c"), V(",;"), true, false, {"a", "b", "", "c"}, false},
      {"whole delimiter", V("a--b-c"), V("--"), false, true, {"a", "b-c"}, false},
      {"each char of --", V("a--b-c"), V("--"), true, true, {"a", "b", "c"}, false},
      {"edges give empties", V(",a,"), V(","), true, false, {"", "a", ""}, false},
      {"empty delimiter as class fails", V("abc"), V(""), true, true, {"abc"}, true},
      {"empty delimiter whole", V("abc"), V(""), false, true, {"a", "b", "c"}, false},
      {"empty delimiter keep", V("abc"), V(""), false, false, {"", "a", "b", "c", ""}, false},
      {"empty text", V(""), V(","), true, true, {}, false},
      {"empty text kept", V(""), V(","), true, false, {""}, false},
      {"number text returned unchanged", V(12.5), V(","), true, true, {"12.5"}, true},
      {"blanks stay", V("a, ,b"), V(","), true, true, {"a", " ", "b"}, false},
      {"special characters are literal", V("a.b*c"), V(".*"), true, true, {"a", "b", "c"}, false},
      {"backslash delimiter", V("a\\b"), V("\\"), true, true, {"a", "b"}, false},
      {"caret delimiter", V("a^b"), V("^"), true, true, {"a", "b"}, false},
      {"bracket delimiter", V("a]b[c"), V("[]"), true, true, {"a", "b", "c"}, false},
      {"ascii set in wide text", V("甲,乙;;丙"), V(",;"), true, false, {"甲", "乙", "", "丙"}, false},
      {"wide delimiter", V("甲，乙，，丙"), V("，"), true, true, {"甲", "乙", "丙"}, false},
      {"wide set keeps whole characters", V("甲，乙、丙"), V("，、"), true, true, {"甲", "乙", "丙"}, false},
      {"whole wide delimiter", V("甲，、乙，丙"), V("，、"), false, true, {"甲", "乙，丙"}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    bx::testing::RecordingDiagnostics diag;
    ::testing::internal::CaptureStdout();
    auto result = split_text(c.text, c.delimiter, c.each, c.remove, diag);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // the body never prints itself
    std::string out = diag.text();
    EXPECT_EQ(row_texts(result), c.expect);
    // `rfind(prefix, 0) == 0` is a prefix test: true only when the diagnostics start with the
    // message.
    EXPECT_EQ(out.rfind("Error evaluating SPLIT function: ", 0) == 0, c.prints_error) << out;
  }
  // The original value comes back, not its text.
  bx::testing::RecordingDiagnostics diag;
  // On error the input Value itself comes back, so 12.5 stays a number rather than becoming the
  // text "12.5".
  auto r = split_text(V(12.5), V(","), true, true, diag);
  EXPECT_EQ(std::get<CellArray>(r).at(0, 0), Value(12.5));
}

// With `ignore` set, "", None, 0.0 and false are dropped; kept values are written as Python's str
// would ("1.0", "True", "None"). A single value is never dropped, so a lone 0.0 still gives "0.0".
TEST(JoinTest, Cases) {
  struct {
    const char* name;
    Arg delimiter;
    bool ignore;
    Arg texts;
    const char* expect;
  } cases[] = {
      {"rows flattened", V("-"), true, A({{Value("a"), Value("b")}, {Value("c"), Value("")}}), "a-b-c"},
      {"empties kept", V("-"), false, A({{Value("a"), Value("b")}, {Value("c"), Value("")}}), "a-b-c-"},
      {"zero dropped, float text", V(","), true, A({{Value(0.0), Value(1.0), Value(), Value(false)}}), "1.0"},
      {"zero kept when not ignoring", V(","), false, A({{Value(0.0), Value(true), Value()}}), "0.0,True,None"},
      {"single zero stays", V(","), true, V(0.0), "0.0"},
      {"single text", V(","), true, V("x"), "x"},
      {"empty list", V(","), true, Arg(std::vector<Value>{}), ""},
      {"all dropped", V(","), true, A({{Value(""), Value()}}), ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(join_texts(c.delimiter, c.ignore, c.texts), Value(c.expect));
  }
  EXPECT_THROW(join_texts(V(1.0), true, V("a")), CallError);
}

}  // namespace
}  // namespace bx::text

namespace bx::text {
namespace {

// CPython's own table of regular-expression tests (testdata/re_tests.json,
// written by testdata/make_re_tests.py): regexMatch says whether the pattern
// is found, regexReplace marks every match with all its groups, and a
// pattern re refuses is refused.
TEST(RegexCpythonTable, MatchAndReplaceAgreeWithRe) {
  // Each row holds a pattern, a subject and either "error" or a [found, replaced] pair; the size
  // check stops an empty or short table from passing with nothing tested.
  const auto rows = testing::load_fixture("re_tests.json");
  ASSERT_GT(rows.size(), 300u);
  int failures = 0;
  for (const auto& r : rows) {
    const std::string pattern = r[0], subject = r[1];
    SCOPED_TRACE(py_quote(pattern) + " on " + py_quote(subject));
    // Patterns Python's re refuses must make regex_match throw.
    if (r[2] == "error") {
      EXPECT_THROW(regex_match(V(subject), V(pattern)), CallError);
      continue;
    }
    // Builds a template that brackets each match and lists every group; for two groups it reads
    // "[\g<0>|\g<1>|\g<2>]".
    std::string templ = "[";
    try {
      // Compiled here only to learn the group count; a CallError from any of these calls is
      // recorded and the loop moves on to the next row.
      auto re = PyRegex::compile(pattern);
      for (std::size_t g = 0; g <= re->group_count(); ++g) templ += (g ? "|\\g<" : "\\g<") + std::to_string(g) + ">";
      templ += "]";
      EXPECT_EQ(regex_match(V(subject), V(pattern)), Value(r[2][0].get<bool>()));
      EXPECT_EQ(regex_replace(V(subject), V(pattern), V(templ)), Value(r[2][1].get<std::string>()));
    } catch (const CallError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// Each subject's expected text shows where empty matches are allowed and where they are skipped.
TEST(RegexReplaceTest, EmptyMatchesFollowPython) {
  // Python 3.7+: an empty match may directly follow a non-empty one, never
  // another empty match at the same place (re.sub as python3 gives it).
  struct {
    const char* pattern;
    const char* subject;
    const char* want;
  } cases[] = {
      {"|a", "baac", "-b-----c-"},
      {"x*|b", "baac", "---a-a-c-"},
      {"x*", "ab", "-a-b-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(regex_replace(V(c.subject), V(c.pattern), V("-")), Value(c.want));
  }
}

// Named groups are reached from templates by long and non-ASCII names; an unknown name in
// `\g<...>` throws.
TEST(RegexCpythonTable, LongGroupNamesServeTemplates) {
  // Python limits neither the length nor the script of a group name.
  const std::string name = "a_group_name_longer_than_thirty_two_chars";
  EXPECT_EQ(regex_replace(V("xy"), V("(?P<" + name + ">x)"), V("\\g<" + name + ">!")), Value("x!y"));
  EXPECT_EQ(regex_replace(V("xy"), V("(?P<名字>x)"), V("<\\g<名字>>")), Value("<x>y"));
  EXPECT_THROW(regex_replace(V("xy"), V("(?P<a>x)"), V("\\g<b>")), CallError);
}

}  // namespace
}  // namespace bx::text
