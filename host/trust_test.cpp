// The trust list: what it remembers (path and content), what it forgets, and
// that a broken list trusts nothing.
#include "host/trust.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/testing/files.h"

namespace bx {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(TrustListTest, RemembersAWorkbookByPathAndContent) {
  TempDir dir("trust_list");
  const auto book = dir / "book.xlsx", copy = dir / "copy.xlsx";
  write_file(book, "content one");
  write_file(copy, "content one");
  const fs::path file = dir / "data" / "trusted-workbooks.json";
  TrustList list(file);
  const std::string one = *file_digest(book);
  EXPECT_EQ(one, "cdaf242e2e139dd255fbb56a691a9d0943a916a3235ee8d3cd73810d9d0b1ea2");  // python3 hashlib
  EXPECT_FALSE(list.contains(book, one));
  ASSERT_TRUE(list.add(book, one).ok());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms(0700));

  write_file(dir / "changed.xlsx", "content two");
  const std::string two = *file_digest(dir / "changed.xlsx");
  struct Case {
    std::string what;
    fs::path path;
    std::string digest;
    bool trusted;
  } cases[] = {
      {"the same file", book, one, true},
      {"the same file by another spelling", dir / "." / "book.xlsx", one, true},
      {"the same content elsewhere", copy, one, false},
      {"other content under the same name", book, two, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(list.contains(c.path, c.digest), c.trusted);
  }

  // Saved by brivex after a trusted calculation: the content written is
  // trusted (by the digest of the bytes written, never by reading the path
  // again); carried from an untrusted one, or without a digest: nothing.
  write_file(book, "content one, calculated");
  ASSERT_TRUE(list.carry(book, one, book, *file_digest(book)).ok());
  EXPECT_TRUE(list.contains(book, *file_digest(book)));
  EXPECT_FALSE(list.contains(book, one));  // one entry a path
  write_file(copy, "content one, calculated");
  ASSERT_TRUE(list.carry(copy, one, copy, *file_digest(copy)).ok());
  EXPECT_FALSE(list.contains(copy, *file_digest(copy)));
  ASSERT_TRUE(list.carry(book, *file_digest(book), copy, "").ok());
  EXPECT_FALSE(list.contains(copy, *file_digest(copy)));
  ASSERT_TRUE(list.carry(book, "", copy, *file_digest(copy)).ok());
  EXPECT_FALSE(list.contains(copy, *file_digest(copy)));

  // A broken list trusts nothing, and the next yes writes a sound one.
  write_file(file, "{not json");
  EXPECT_FALSE(list.contains(book, *file_digest(book)));
  ASSERT_TRUE(list.add(book, *file_digest(book)).ok());
  EXPECT_TRUE(list.contains(book, *file_digest(book)));
}

TEST(TrustListTest, KeepsTheNewestEntries) {
  TempDir dir("trust_cap");
  auto path = [&](std::size_t i) { return (dir / ("b" + std::to_string(i) + ".xlsx")).string(); };
  nlohmann::json full = nlohmann::json::array();
  for (std::size_t i = 0; i < TrustList::kMaxEntries; ++i) full.push_back({{"path", path(i)}, {"sha256", "d"}});
  write_file(dir / "trusted-workbooks.json", nlohmann::json{{"workbooks", full}}.dump());
  TrustList list(dir / "trusted-workbooks.json");
  EXPECT_TRUE(list.contains(path(0), "d"));
  ASSERT_TRUE(list.add(path(TrustList::kMaxEntries), "d").ok());
  EXPECT_FALSE(list.contains(path(0), "d"));
  EXPECT_TRUE(list.contains(path(1), "d"));
  EXPECT_TRUE(list.contains(path(TrustList::kMaxEntries), "d"));
}

// Damaged entries (a path or digest of the wrong type, an entry that is no
// object) are skipped: the sound entries still count, and nothing throws.
// Many writers adding at once (threads here, processes in use: the lock is
// the same) each keep the others' entries: none is lost to a rewrite of the
// list read before another's change.
TEST(TrustListTest, AddsAtOnceLoseNoEntry) {
  TempDir dir("trust_at_once");
  const fs::path file = dir / "trusted-workbooks.json";
  constexpr int kWriters = 8, kRounds = 12;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r)
        EXPECT_TRUE(TrustList(file).add(dir / ("book" + std::to_string(w) + ".xlsx"), "round" + std::to_string(r)).ok());
    });
  for (auto& t : writers) t.join();
  TrustList list(file);
  for (int w = 0; w < kWriters; ++w)
    EXPECT_TRUE(list.contains(dir / ("book" + std::to_string(w) + ".xlsx"), "round" + std::to_string(kRounds - 1)))
        << "book" << w << " dropped";
  EXPECT_FALSE(fs::exists(dir / ".~brivex-lock.trusted-workbooks.json#"));
}

TEST(TrustListTest, SkipsDamagedEntries) {
  TempDir dir("trust_damaged");
  const auto book = dir / "book.xlsx";
  write_file(book, "content");
  const std::string digest = *file_digest(book);
  const std::string key = fs::weakly_canonical(book).string();
  const nlohmann::json sound = {{"path", key}, {"sha256", digest}};
  struct Case {
    std::string what;
    nlohmann::json damaged;
  } cases[] = {
      {"path a number", {{"path", 5}, {"sha256", digest}}},
      {"path null", {{"path", nullptr}, {"sha256", digest}}},
      {"sha256 null", {{"path", key}, {"sha256", nullptr}}},
      {"sha256 a list", {{"path", key}, {"sha256", {digest}}}},
      {"no sha256", {{"path", key}}},
      {"a text", "entry"},
      {"a number", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = dir / "trusted-workbooks.json";
    // Alone: nothing trusted. Before a sound entry: the sound one counts.
    write_file(file, nlohmann::json{{"workbooks", {c.damaged}}}.dump());
    TrustList list(file);
    EXPECT_FALSE(list.contains(book, digest));
    write_file(file, nlohmann::json{{"workbooks", {c.damaged, sound}}}.dump());
    EXPECT_TRUE(list.contains(book, digest));
    // Adding writes a sound list: the damaged entry is gone.
    ASSERT_TRUE(list.add(dir / "other.xlsx", "d").ok());
    EXPECT_TRUE(list.contains(book, digest));
    EXPECT_TRUE(list.contains(dir / "other.xlsx", "d"));
    EXPECT_EQ(nlohmann::json::parse(testing::read_file(file))["workbooks"].size(), 2u);
  }
}

TEST(TrustQuestionTest, ListsTheFirstCellsAndHowManyMore) {
  std::vector<ReachingCell> cells;
  for (int i = 1; i <= 25; ++i) cells.push_back({"Sheet1!A" + std::to_string(i), "=bt_Mail(\"s\",\"b\",A1)"});
  MessageBox box = trust_question("/x/陌生人.xlsx", cells);
  EXPECT_EQ(box.buttons, MessageButtons::kYesNo);
  EXPECT_NE(box.text.find("陌生人.xlsx 中有 25 个单元格"), std::string::npos);
  EXPECT_NE(box.text.find("Sheet1!A20  =bt_Mail"), std::string::npos);
  EXPECT_EQ(box.text.find("Sheet1!A21 "), std::string::npos);
  EXPECT_NE(box.text.find("另有 5 个"), std::string::npos);
}

// A formula's escape sequences cannot clear or rewrite the list on the
// user's terminal: control characters are shown escaped, long formulas cut.
TEST(TrustQuestionTest, ShowsTheWorkbooksTextsEscapedAndCut) {
  std::string long_formula = "=bt_Download(\"http://x/" + std::string(300, 'a') + "\",\"f\")";
  std::vector<ReachingCell> cells = {
      {"Sheet1!A1", "=bt_Download\n(\"http://x/\x1b[2J\x1b[H\",\"f\")"},
      {"'a\x1b]0;t\x07'!A2", "=bt_Mail(\"s\",\"\xe2\x80\xae\xc2\x9b\",A1)\r"},
      {"Sheet1!A3", long_formula},
  };
  MessageBox box = trust_question("/x/book\x1b[1A.xlsx", cells);
  struct Case {
    const char* shown;
  } cases[] = {
      {"book\\x1b[1A.xlsx 中有 3 个单元格"},
      {"  Sheet1!A1  =bt_Download\\n(\"http://x/\\x1b[2J\\x1b[H\",\"f\")\n"},
      {"  'a\\x1b]0;t\\x07'!A2  =bt_Mail(\"s\",\"\\u202e\\u009b\",A1)\\r\n"},
      {"aaaa…\n"},
  };
  for (const auto& c : cases) EXPECT_NE(box.text.find(c.shown), std::string::npos) << c.shown << "\n" << box.text;
  for (char ch : box.text) EXPECT_FALSE(ch == '\x1b' || ch == '\x07' || ch == '\r') << box.text;
  EXPECT_EQ(box.text.find("\xe2\x80\xae"), std::string::npos);
  const std::size_t a3 = box.text.find("Sheet1!A3  ");
  ASSERT_NE(a3, std::string::npos);
  const std::string line = box.text.substr(a3, box.text.find('\n', a3) - a3);
  EXPECT_EQ(line, "Sheet1!A3  " + long_formula.substr(0, kShownFormulaChars) + "…");
}

}  // namespace
}  // namespace bx
