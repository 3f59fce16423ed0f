// Opening and saving with digests: the digest open_workbook() gives is that
// of the bytes the workbook was made from, even when the file is swapped
// while it is open; save_workbook()'s is that of the bytes written.
#include "host/xlsx/workbook_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "host/files/digest.h"
#include "host/xlsx/writer.h"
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

// The parts of the zip at `path`, in the file's order.
std::vector<std::pair<std::string, std::string>> parts_of(const fs::path& path) {
  std::vector<std::pair<std::string, std::string>> out;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, nullptr);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    out.emplace_back(st.name, std::move(data));
  }
  zip_close(z);
  return out;
}

// Writes `parts` as a zip at `path`, each stored (not deflated) when asked.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& parts, bool stored) {
  fs::remove(path);
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE, nullptr);
  for (const auto& [name, data] : parts) {
    const zip_int64_t i = zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), 0);
    if (stored) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// A save where nothing changed from what was read leaves the file as it is
// (the same file and bytes), however its parts are packed; a change, a part
// that differs or one the writer drops is written.
TEST(WorkbookFileSave, ABookNothingChangedIsLeftAsItIs) {
  testing::TempDir dir("workbook_unchanged");
  saved_book(dir / "made.xlsx", "甲");
  const auto made = parts_of(dir / "made.xlsx");
  auto reversed = made;
  std::reverse(reversed.begin(), reversed.end());
  auto with = [&](const std::string& name, const std::string& data) {
    auto parts = made;
    parts.emplace_back(name, data);
    return parts;
  };
  // The calculation chain, which the workbook names and a save drops.
  auto with_chain = [&] {
    auto parts = with("xl/calcChain.xml", "<calcChain/>");
    for (auto& [n, d] : parts)
      if (n == "xl/_rels/workbook.xml.rels")
        d.insert(d.rfind("</"), "<Relationship Id=\"rIdChain\" Type=\"http://schemas.openxmlformats.org/"
                                "officeDocument/2006/relationships/calcChain\" Target=\"calcChain.xml\"/>");
    return parts;
  };
  auto edited = [&](const std::string& name) {
    auto parts = made;
    for (auto& [n, d] : parts)
      if (n == name) d.insert(d.rfind("</"), " ");
    return parts;
  };
  auto longer = [&](const std::string& name) {
    auto parts = made;
    for (auto& [n, d] : parts)
      if (n == name) d += "\n";
    return parts;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> parts;
    bool stored;
    const char* a1;  // written into A1 before the save; null: nothing
    bool unchanged;
  } cases[] = {
      {"as it was saved", made, false, nullptr, true},
      {"its parts stored, in another order", reversed, true, nullptr, true},
      {"A1 given the text it holds", made, false, "甲", true},
      {"a part the book carries", with("customXml/item1.xml", "<x/>"), false, nullptr, true},
      {"A1 changed", made, false, "乙", false},
      {"a part written otherwise", edited("xl/workbook.xml"), false, nullptr, false},
      {"a part with more at its end", longer("xl/workbook.xml"), false, nullptr, false},
      {"a part the writer drops", with_chain(), false, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / "book.xlsx";
    write_zip(path, c.parts, c.stored);
    const std::string before = testing::read_file(path);
    struct stat was {}, now {};
    ::stat(path.c_str(), &was);
    std::string digest;
    auto book = open_workbook(path, &digest);
    ASSERT_TRUE(book.ok()) << book.status().message();
    if (c.a1) (*book)->sheet(std::size_t{0})->set_value(0, 0, Value(std::string(c.a1)));
    bool unchanged = !c.unchanged;
    XlsxWriteOptions opt;
    opt.unchanged = &unchanged;
    ASSERT_TRUE(write_xlsx(**book, path, opt).ok());
    ::stat(path.c_str(), &now);
    EXPECT_EQ(unchanged, c.unchanged);
    EXPECT_EQ(now.st_ino == was.st_ino, c.unchanged);
    EXPECT_EQ(testing::read_file(path) == before, c.unchanged);
    auto again = open_workbook(path);
    ASSERT_TRUE(again.ok()) << again.status().message();
    EXPECT_EQ(py_str((*again)->sheet(std::size_t{0})->value(0, 0)), c.a1 ? c.a1 : "甲");
  }
}

}  // namespace
}  // namespace bx
