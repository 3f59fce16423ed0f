#include "host/entry_args.h"

#include <gtest/gtest.h>

namespace bx {
namespace {

TEST(EntryArgs, ReadsOptionsFlagsAndWordsAlike) {
  const std::vector<EntryOption> opts = {{"--cell"}, {"--press", true, true}, {"--once", false},
                                         {"--seconds", true, false, "a number"}};
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::vector<std::string> positional;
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

}  // namespace
}  // namespace bx
