// Opening and saving with digests: the digest open_workbook() gives is that
// of the bytes the workbook was made from, even when the file is swapped
// while it is open; save_workbook()'s is that of the bytes written.
#include "host/xlsx/workbook_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "host/files/digest.h"
#include "host/testing/files.h"

namespace bx {
namespace {

namespace fs = std::filesystem;

// A saved one-sheet workbook holding `text` in A1, and its digest as saved.
std::string saved_book(const fs::path& path, const std::string& text) {
  auto book = Workbook::create();
  book->sheet(std::size_t{0})->set_value(0, 0, Value(text));
  std::string digest;
  EXPECT_TRUE(save_workbook_as(*book, path, &digest).ok());
  return digest;
}

TEST(WorkbookFileDigest, SaveAndOpenGiveTheDigestOfTheBytes) {
  testing::TempDir dir("workbook_digest");
  const fs::path path = dir / "book.xlsx";
  const std::string written = saved_book(path, "甲");
  EXPECT_EQ(written.size(), 64u);
  EXPECT_EQ(written, *file_digest(path));
  std::string read;
  auto book = open_workbook(path, &read);
  ASSERT_TRUE(book.ok()) << book.status().message();
  EXPECT_EQ(read, written);
  EXPECT_EQ(py_str((*book)->sheet(std::size_t{0})->value(0, 0)), "甲");
  EXPECT_EQ((*book)->path(), path);

  std::string untouched = "unchanged";
  EXPECT_FALSE(open_workbook(dir / "missing.xlsx", &untouched).ok());
  EXPECT_EQ(untouched, "unchanged");
  testing::write_file(dir / "not.xlsx", "not a zip");
  EXPECT_FALSE(open_workbook(dir / "not.xlsx", &untouched).ok());
  EXPECT_EQ(untouched, "unchanged");
}

// The file is replaced by another (renamed over it) after it was opened and
// before it is read: the workbook and its digest are both the opened file's.
TEST(WorkbookFileDigest, AFileSwappedWhileOpenChangesNeitherTheBookNorItsDigest) {
  testing::TempDir dir("workbook_swap");
  const fs::path path = dir / "book.xlsx", other = dir / "other.xlsx", fifo = dir / "opened";
  const std::string stranger = saved_book(path, "stranger");
  const std::string trusted = saved_book(other, "trusted");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::setenv("BRIVEX_TEST_OPENED_FIFO", fifo.c_str(), 1);
  std::thread swapper([&] {
    std::FILE* f = std::fopen(fifo.c_str(), "w");  // returns once the file is open
    fs::rename(other, path);
    if (f) std::fclose(f);
  });
  std::string digest;
  auto book = open_workbook(path, &digest);
  swapper.join();
  ::unsetenv("BRIVEX_TEST_OPENED_FIFO");
  ASSERT_TRUE(book.ok()) << book.status().message();
  EXPECT_EQ(py_str((*book)->sheet(std::size_t{0})->value(0, 0)), "stranger");
  EXPECT_EQ(digest, stranger);
  EXPECT_EQ(*file_digest(path), trusted);  // what another read of the path gives
}

}  // namespace
}  // namespace bx
