// Opening and saving with digests: the digest open_workbook() gives is that
// of the bytes the workbook was made from, even when the file is swapped
// while it is open; save_workbook()'s is that of the bytes written.
#include "host/xlsx/workbook_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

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

// Resident memory of this process, in bytes.
std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A file larger than xlsx.in_memory_mb is copied as it is read into a file
// of the host's settings folder that has no name, and the workbook reads it
// from there: a carried part stored without compression is not held in
// memory (nor is any other), the digest is that of the bytes read, the copy
// is what the save takes its parts from (the original rewritten meanwhile
// changes nothing), and the folder keeps no file.
TEST(WorkbookFileDigest, ALargerFileIsReadFromACopyOfItsOwnNotFromMemory) {
  testing::TempDir dir("workbook_copy");
  const fs::path path = dir / "book.xlsx", data = dir / "data";
  std::string stored(16u << 20, '\0');
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<char>((i * 2654435761u) >> 13);
  {
    auto book = Workbook::create();
    book->sheet(std::size_t{0})->set_value(0, 0, Value("甲"));
    ASSERT_TRUE(save_workbook_as(*book, dir / "plain.xlsx").ok());
    int err = 0;
    fs::copy_file(dir / "plain.xlsx", path);
    zip_t* z = zip_open(path.c_str(), 0, &err);
    ASSERT_NE(z, nullptr);
    const zip_int64_t i =
        zip_file_add(z, "xl/media/stored.bin", zip_source_buffer(z, stored.data(), stored.size(), 0), 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    ASSERT_EQ(zip_close(z), 0);
  }
  ::setenv("BRIVEX_XLSX_IN_MEMORY_MB", "1", 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const std::size_t before = resident_bytes();
  std::string digest;
  auto book = open_workbook(path, &digest);
  const std::size_t grown = resident_bytes() - before;
  ::unsetenv("BRIVEX_XLSX_IN_MEMORY_MB");
  ASSERT_TRUE(book.ok()) << book.status().message();
  EXPECT_EQ(digest, *file_digest(path));
  EXPECT_LT(grown, std::size_t{8} << 20);  // the file is 16 MB
  testing::write_file(path, "rewritten in place");
  ASSERT_TRUE(save_workbook_as(**book, dir / "out.xlsx").ok());
  ::unsetenv("XDG_DATA_HOME");
  zip_t* z = zip_open((dir / "out.xlsx").c_str(), ZIP_RDONLY, nullptr);
  ASSERT_NE(z, nullptr);
  zip_stat_t st;
  ASSERT_EQ(zip_stat(z, "xl/media/stored.bin", 0, &st), 0);
  std::string saved(st.size, '\0');
  zip_file_t* f = zip_fopen(z, "xl/media/stored.bin", 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(zip_fread(f, saved.data(), saved.size()), static_cast<zip_int64_t>(saved.size()));
  zip_fclose(f);
  zip_close(z);
  EXPECT_TRUE(saved == stored);
  EXPECT_EQ(py_str((*book)->sheet(std::size_t{0})->value(0, 0)), "甲");
  EXPECT_TRUE(fs::is_empty(data / "brivexpy"));
}

}  // namespace
}  // namespace bx
