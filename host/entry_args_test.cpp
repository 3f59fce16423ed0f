/*
 * Table-driven tests of read_entry_args and start_entry. Each case lists argument words with the
 * expected error, positional words, option values and help flag, or the exact standard output,
 * standard error and exit code.
 */
#include "host/entry_args.h"

#include <gtest/gtest.h>

namespace bx {
namespace {

TEST(EntryArgs, ReadsOptionsFlagsAndWordsAlike) {
  // --cell takes one value, --press repeats, --once is a flag, and --seconds names its value "a
  // number" in its error.
  const std::vector<EntryOption> opts = {{"--cell"}, {"--press", true, true}, {"--once", false},
                                         {"--seconds", true, false, "a number"}};
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::vector<std::string> positional;
    // Not given reads as "-", so a case can tell it apart from "--cell=", which is given with an
    // empty value.
    std::string cell;                  // last --cell, "-" when not given
    std::vector<std::string> presses;  // every --press
    bool once, help;
  } cases[] = {
      {{"book.xlsx", "--cell", "A1", "--cell=B2"}, "", {"book.xlsx"}, "B2", {}, false, false},
      {{"--press", "a", "--press=b", "x", "--once"}, "", {"x"}, "-", {"a", "b"}, true, false},
      {{"--cell="}, "", {}, "", {}, false, false},
      {{"-", "--", "--cell", "-h"}, "", {"-", "--cell", "-h"}, "-", {}, false, false},
      {{"--help", "book"}, "", {"book"}, "-", {}, false, true},
      {{"-h"}, "", {}, "-", {}, false, true},
      {{"--cell"}, "--cell needs a value", {}, "", {}, false, false},
      {{"--seconds"}, "--seconds needs a number", {}, "-", {}, false, false},
      {{"--once=yes"}, "--once takes no value", {}, "-", {}, true, false},
      {{"--verbose", "--cell"}, "unknown option --verbose", {}, "-", {}, false, false},
      {{"--cells=A1"}, "unknown option --cells", {}, "-", {}, false, false},
      {{"-x"}, "unknown option -x", {}, "-", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const EntryArgs a = read_entry_args(c.args, opts);
    EXPECT_EQ(a.error, c.error);
    // After an error the parse may already hold a value (a lone "--cell" stores an empty one), so
    // only the message is compared.
    if (!c.error.empty()) continue;
    EXPECT_EQ(a.positional, c.positional);
    EXPECT_EQ(a.value("--cell").value_or("-"), c.cell);
    EXPECT_EQ(a.values("--press"), c.presses);
    EXPECT_EQ(a.has("--once"), c.once);
    EXPECT_EQ(a.help, c.help);
  }
}

TEST(EntryArgs, UsageErrorNamesTheEntryAndItsUsageLine) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(entry_usage_error("quotes", "unknown option --x", "[SYMBOL...] [--seconds N]"), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "brivex quotes: unknown option --x\nusage: brivex quotes [SYMBOL...] [--seconds N]\n");
}

// Help asked for ends the entry with its usage and help on standard output
// (exit code 0), whatever else is given; an unusable argument with the
// usage error (2); anything else lets it go on with the arguments read.
TEST(EntryArgs, StartEndsOnHelpOrAnUnusableArgument) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> done;
    std::string out, err;
  } cases[] = {
      {{"run", "--help"}, 0, "usage: brivex notices run [--once]\nhelp text\n", ""},
      {{"-h", "--bad"}, 0, "usage: brivex notices run [--once]\nhelp text\n", ""},
      {{"--bad"}, 2, "", "brivex notices: unknown option --bad\nusage: brivex notices run [--once]\n"},
      {{"run", "--once"}, std::nullopt, "", ""},
  };
  // The second case shows that help read before the unknown --bad still wins; the third writes
  // only to standard error.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EntryArgs a;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Only --once is known, so "--bad" is unknown and "run" is a positional word.
    const auto done = start_entry("notices", "run [--once]", [] { return std::string("help text\n"); }, c.args,
                                  {{"--once", false}}, &a);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(done, c.done);
    // *out is looked at only when the entry goes on; "run" is then its single positional word.
    if (!done) EXPECT_EQ(a.positional, std::vector<std::string>{"run"});
  }
}

}  // namespace
}  // namespace bx
