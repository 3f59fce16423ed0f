/*
 * Checks the name rules against worked cases and, when python3 can be run, against the Python
 * functions they follow. It does this by passing the same inputs to a Python snippet and comparing
 * its JSON output. Random inputs come from fixed seeds, so every run uses the same names and
 * sizes.
 */
#include "workbook/name_rules.h"

#include <gtest/gtest.h>

#include <random>

#include "workbook/test_support.h"

namespace bx::workbook {
namespace {

using testing::have_openpyxl;
using testing::python_json;

// Names covering dot-only, leading-dot, trailing-dot, no-dot, space and non-ASCII cases, all
// handed to os.path.splitext.
const std::vector<std::string> kNames = {
    "report.final.xlsx", ".gitignore", "notes.", "..x", "...", "a", "archive.tar.gz", ".profile.bak",
    "无后缀", "数据.CSV", "a.b.", "x..y", ".", "..", " .txt", "a .b"};

TEST(SplitExtension, MatchesSplitext) {
  struct Case {
    std::string name, root, ext;
  } cases[] = {
      {"report.final.xlsx", "report.final", ".xlsx"}, {".gitignore", ".gitignore", ""},
      {"notes.", "notes", "."},                      {"archive.tar.gz", "archive.tar", ".gz"},
      {"..x", "..x", ""},                            {"无后缀", "无后缀", ""},
      {".profile.bak", ".profile", ".bak"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [root, ext] = split_extension(c.name);
    EXPECT_EQ(root, c.root);
    EXPECT_EQ(ext, c.ext);
  }
  // have_openpyxl serves as the python3 check; the worked cases above still run without it.
  if (!have_openpyxl()) GTEST_SKIP() << "python3 absent";
  auto want = python_json("import json,os,sys; print(json.dumps([list(os.path.splitext(n)) for n in sys.argv[1:]]))",
                          kNames);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    SCOPED_TRACE(kNames[i]);
    auto [root, ext] = split_extension(kNames[i]);
    EXPECT_EQ(root, want[i][0].get<std::string>());
    EXPECT_EQ(ext, want[i][1].get<std::string>());
  }
}

// Applies natural_order's permutation to get the names back in sorted order.
std::vector<std::string> sorted_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (std::size_t i : natural_order(names)) out.push_back(names[i]);
  return out;
}

TEST(NaturalSortKey, OrdersAsTheWorkedCases) {
  struct Case {
    const char* what;
    std::vector<std::string> in, want;
  } cases[] = {
      {"numbers by value", {"file10.txt", "file2.txt"}, {"file2.txt", "file10.txt"}},
      {"leading zeros equal, listing order kept", {"a1", "a01", "b"}, {"a1", "a01", "b"}},
      {"leading zeros equal, other listing order", {"a01", "a1"}, {"a01", "a1"}},
      {"case equal, listing order kept", {"file1", "File1"}, {"file1", "File1"}},
      {"shorter key first", {"a1", "a"}, {"a", "a1"}},
      {"digit first before any text", {"a", "_a", ".a", "10a"}, {"10a", ".a", "_a", "a"}},
      {"full-width digits are numbers", {"第１０章", "第２章"}, {"第２章", "第１０章"}},
      {"Arabic-Indic digits are numbers", {"x١٠", "x٩"}, {"x٩", "x١٠"}},
      {"CJK by code point", {"乙", "甲", "丙"}, {"丙", "乙", "甲"}},
      {"huge numbers by value", {"v100000000000000000000001", "v99999999999999999999999"},
       {"v99999999999999999999999", "v100000000000000000000001"}},
  };
  // "10a" sorts first because its key opens with empty text, then ".", "_" and "a" follow by code
  // point; the CJK case orders 丙 U+4E19, 乙 U+4E59, 甲 U+7532; the huge numbers compare by digit
  // count and are never converted to an integer type.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sorted_names(c.in), c.want);
  }
  // "10a" splits into empty text, the number 10 and "a"; the third piece is not checked here.
  auto key = natural_sort_key("10a");
  ASSERT_EQ(key.size(), 3u);
  EXPECT_EQ(key[0].text, "");
  EXPECT_TRUE(key[1].number);
  EXPECT_EQ(key[1].text, "10");
}

TEST(NaturalSortKey, SortsAsPythonDoes) {
  if (!have_openpyxl()) GTEST_SKIP() << "python3 absent";
  // Mixes case pairs, Unicode lower-casing, non-ASCII digits, the empty name and dotted versions,
  // whose order must equal Python's sorted with the re.split key.
  std::vector<std::string> names = {
      "file10.txt", "file2.txt", "File2.TXT", "a01", "a1", "a", "_a", ".a", "10a", "0", "00", "第１０章", "第２章",
      "Ärger", "ärger", "zeta", "ΣΑΣ", "σας", "img007b3", "img7b03", "img7b3", "x٣", "x3", "", "数据2024-1", "数据2024-01",
      "ǅx", "ǆx", "İstanbul", "istanbul", "a0b", "a00b", "a b", "a_b", "v1.10", "v1.9", "v1.10.1"};
  // Fixed seed 7: 200 names of one to five pieces mixing letters, ASCII and full-width digits,
  // leading zeros and punctuation.
  std::mt19937 rng(7);
  const char* parts[] = {"a", "B", "7", "07", "10", "x", "Ｙ", "９", "值", "-", "."};
  for (int i = 0; i < 200; ++i) {
    std::string n;
    for (int k = 0, len = 1 + static_cast<int>(rng() % 5); k < len; ++k) n += parts[rng() % std::size(parts)];
    names.push_back(n);
  }
  auto want = python_json(
      "import json,re,sys\n"
      "def key(s): return [int(t) if t.isdigit() else t.lower() for t in re.split(r'(\\d+)', s)]\n"
      "print(json.dumps(sorted(sys.argv[1:], key=key)))",
      names);
  // Python's sorted is stable too, so names with equal keys keep input order on both sides.
  EXPECT_EQ(sorted_names(names), want.get<std::vector<std::string>>());
}

TEST(HumanReadableSize, WorkedCases) {
  struct Case {
    std::uint64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0.0 B"},         {1023, "1023.0 B"},        {1024, "1.0 KB"},       {1280, "1.2 KB"},
      {1536, "1.5 KB"},     {1048575, "1024.0 KB"},    {1048576, "1.0 MB"},    {1073741824, "1.0 GB"},
      {1ull << 60, "1.0 EB"}, {18446744073709551615ull, "16.0 EB"},
  };
  // 2^64 − 1 divides down to about 16 EB, while 1ull << 60 is exactly 1.0 EB.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(human_readable_size(c.bytes), c.want);
  }
}

TEST(HumanReadableSize, MatchesPythonFormat) {
  if (!have_openpyxl()) GTEST_SKIP() << "python3 absent";
  std::vector<std::string> sizes;
  std::mt19937_64 rng(11);
  for (std::uint64_t v : {0ull, 1ull, 1023ull, 1024ull, 1075ull, 1126ull, 1177ull, 1280ull, 1331ull, 10188ull,
                          1048524ull, 1048575ull, 1048576ull, 1153433ull, 5368709120ull, (1ull << 63) + 12345})
    sizes.push_back(std::to_string(v));
  // rng() >> (rng() % 64) spreads values across every magnitude, from bytes to EB.
  for (int i = 0; i < 500; ++i) sizes.push_back(std::to_string(rng() >> (rng() % 64)));
  // Sizes whose tenths land on exact ties (x.x5 after division).
  for (int k = 1; k < 200; ++k) sizes.push_back(std::to_string(k * 1024 / 20 * 1));
  auto want = python_json(
      "import json,sys\n"
      "def h(n):\n"
      "  u=['B','KB','MB','GB','TB','PB','EB','ZB','YB']; i=0\n"
      "  while n >= 1024 and i < len(u)-1: n /= 1024.0; i += 1\n"
      "  return f'{n:.1f} {u[i]}'\n"
      "print(json.dumps([h(int(a)) for a in sys.argv[1:]]))",
      sizes);
  // Each size goes to Python as decimal text and comes back through stoull, so both sides see the
  // same integer.
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(human_readable_size(std::stoull(sizes[i])), want[i].get<std::string>());
  }
}

// Includes "//a/b" and "///a" for the leading-slash rule, ".." past the root, and relative paths
// resolved against the current folder.
TEST(PathRules, AbsolutePathAndTimeMatchPython) {
  std::vector<std::string> paths = {"/a/b/../c", "/a/./b//c/", "//a/b", "///a", "rel/x/..", ".", "/", "a/../../b",
                                    "/..", "/数据/./文件.txt"};
  if (!have_openpyxl()) GTEST_SKIP() << "python3 absent";
  auto want = python_json("import json,os,sys; print(json.dumps([os.path.abspath(p) for p in sys.argv[1:]]))", paths);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(absolute_path(paths[i]), want[i].get<std::string>());
  }
  // Times include the epoch, a negative time and a large one, each converted in the local time
  // zone on both sides.
  std::vector<std::string> times = {"0", "1706689805", "951782400", "1719792000", "-86400", "4102444800"};
  auto want_t = python_json(
      "import json,sys,datetime\n"
      "print(json.dumps([datetime.datetime.fromtimestamp(int(t)).strftime('%Y-%m-%d %H:%M:%S') for t in sys.argv[1:]]))",
      times);
  for (std::size_t i = 0; i < times.size(); ++i) {
    SCOPED_TRACE(times[i]);
    EXPECT_EQ(local_time_text(std::stoll(times[i])), want_t[i].get<std::string>());
  }
}

}  // namespace
}  // namespace bx::workbook
