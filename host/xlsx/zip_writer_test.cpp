// The streaming zip writer: entries written in pieces read back whole and
// checked (libzip with its consistency checks, Python's zipfile with CRCs),
// in the plain form office programs accept (no Zip64 fields in the local
// headers), and failures are sticky and named.
#include "host/xlsx/zip_writer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace bx {
namespace {

namespace fs = std::filesystem;

struct Case {
  std::string name;
  std::string data;
  std::size_t piece;  // bytes per write (0: one write)
};

std::string random_bytes(std::size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(ZipWriter, EntriesWrittenInPiecesReadBackWhole) {
  std::string rows;
  for (int i = 0; i < 60000; ++i) rows += "<row r=\"" + std::to_string(i) + "\"><c><v>1</v></c></row>";
  const std::vector<Case> cases = {
      {"[Content_Types].xml", "<Types/>", 0},
      {"empty.xml", "", 0},
      {"xl/worksheets/sheet1.xml", rows, 4096},      // compressible, many pieces
      {"xl/media/image1.png", random_bytes(300000), 70001},  // incompressible: output grows past the buffer
      {"xl/\xe5\x9b\xbe\xe8\xa1\xa8.xml", "\xe4\xb8\xad", 1},  // UTF-8 name, one byte at a time
  };
  fs::path dir = fs::temp_directory_path() / ("bx-zip-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "a.zip").string();
  {
    ZipWriter zip(file, 1);
    for (const auto& c : cases) {
      ASSERT_TRUE(zip.begin(c.name).ok());
      const std::size_t step = c.piece ? c.piece : std::max<std::size_t>(c.data.size(), 1);
      for (std::size_t i = 0; i < c.data.size(); i += step)
        ASSERT_TRUE(zip.write(std::string_view(c.data).substr(i, step)).ok());
      ASSERT_TRUE(zip.finish_entry().ok());
    }
    ASSERT_TRUE(zip.close().ok());
  }
  int err = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_TRUE(za) << "libzip error " << err;
  ASSERT_EQ(zip_get_num_entries(za, 0), static_cast<zip_int64_t>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(zip_get_name(za, i, 0), cases[i].name);
    zip_file_t* f = zip_fopen_index(za, i, 0);
    ASSERT_TRUE(f);
    std::string got(cases[i].data.size() + 16, '\0');
    zip_int64_t n = zip_fread(f, got.data(), got.size());
    zip_fclose(f);
    got.resize(n < 0 ? 0 : n);
    EXPECT_TRUE(got == cases[i].data) << cases[i].name;
  }
  zip_close(za);
  // Plain local headers: version 2.0 and no extra field.
  std::ifstream in(file, std::ios::binary);
  std::string head(30, '\0');
  in.read(head.data(), 30);
  EXPECT_EQ(head.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(static_cast<unsigned char>(head[4]), 20);
  EXPECT_EQ(head[28], 0);
  EXPECT_EQ(head[29], 0);
  if (access("/usr/bin/python3", X_OK) == 0) {
    std::string cmd = "/usr/bin/python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                      "assert z.testzip() is None; assert all(i.extra == b'' for i in z.infolist())\" " + file;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  fs::remove_all(dir);
}

TEST(ZipWriter, FailuresAreStickyAndNamed) {
  ZipWriter missing("/nonexistent-dir/x.zip", 1);
  EXPECT_FALSE(missing.status().ok());
  EXPECT_FALSE(missing.begin("a").ok());
  EXPECT_NE(missing.close().message().find("No such file"), std::string::npos);

  fs::path file = fs::temp_directory_path() / ("bx-zip-misuse-" + std::to_string(getpid()));
  {
    ZipWriter zip(file.string(), 1);
    EXPECT_FALSE(zip.write("x").ok());  // no entry open
    EXPECT_FALSE(zip.begin("a").ok());  // the first failure stays
  }
  fs::remove(file);
}

}  // namespace
}  // namespace bx
