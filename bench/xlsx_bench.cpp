// .xlsx read and write timing: a workbook of ROWS x 10 columns (five of
// numbers, five of texts; past a million rows the next million beside
// them), written by the model and read back. Run by
// bench/xlsx_vs_openpyxl.sh beside openpyxl on the same files.
//
//   xlsx_bench write FILE [ROWS]     build the workbook and save it
//   xlsx_bench read FILE             load FILE and touch every cell
//   xlsx_bench formulas FILE [ROWS] [dates]
//                                    save ROWS x (a number, "=A<r>*2+1"),
//                                    the input of the `brivex calc` benchmark
//                                    (past a million, the next million in
//                                    columns C and D, and so on); with
//                                    "dates", a date and "=days_in_month(A<r>)"
//   xlsx_bench calls FILE ROWS KIND  the inputs of the many-small-calls
//                                    benchmark, by KIND: "dates" (ROWS
//                                    dates in A), "day_of_week" (the same
//                                    and "=day_of_week(A<r>)" in B: one-cell
//                                    arguments), "texts" (ROWS x three texts
//                                    in A:C), "join" (the same and
//                                    "=join("-",TRUE,A<r>:C<r>)" in D: a
//                                    short range)
//   xlsx_bench formats FILE [N]      N cells of N distinct formats (fill,
//                                    number format, bold), saved; then the
//                                    file loaded and saved again
//   xlsx_bench inflate FILE          the floor under reading: only unpack the
//                                    worksheet and shared-string parts (zlib
//                                    through libzip, as the reader does), one
//                                    part after the other, bytes discarded
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zip.h>

#include "host/book/workbook.h"
#include "host/xlsx/workbook_file.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A "kB" line of /proc/self/status (VmRSS: resident now, VmHWM: peak).
long status_kb(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, std::strlen(key)) == 0) kb = std::atol(line + std::strlen(key));
  std::fclose(f);
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: xlsx_bench write|read FILE [ROWS]\n");
    return 2;
  }
  std::string mode = argv[1];
  const char* file = argv[2];
  auto t0 = std::chrono::steady_clock::now();
  if (mode == "write") {
    int rows = argc > 3 ? std::atoi(argv[3]) : 100000;
    auto book = bx::Workbook::create();
    bx::Worksheet* ws = book->sheet(0);
    // Past a million rows, the next million go to columns K:T, and so on
    // (as xlsx_openpyxl.py lays them out).
    for (int i = 0; i < rows; ++i) {
      const int r = i % 1000000, c = 10 * (i / 1000000);
      ws->set_value(r, c + 0, bx::Value(static_cast<double>(i)));
      ws->set_value(r, c + 1, bx::Value(i * 0.5));
      ws->set_value(r, c + 2, bx::Value(static_cast<double>(i % 97)));
      ws->set_value(r, c + 3, bx::Value(std::sqrt(static_cast<double>(i))));
      ws->set_value(r, c + 4, bx::Value(-static_cast<double>(i)));
      ws->set_value(r, c + 5, bx::Value("name" + std::to_string(i)));
      ws->set_value(r, c + 6, bx::Value("类别" + std::to_string(i % 100)));
      ws->set_value(r, c + 7, bx::Value("text " + std::to_string(i % 1000)));
      ws->set_value(r, c + 8, bx::Value("x"));
      ws->set_value(r, c + 9, bx::Value("中文文本" + std::to_string(i)));
    }
    const double built = seconds_since(t0);
    const long book_kb = status_kb("VmRSS:");
    bx::Status s = save_workbook_as(*book, file);
    if (!s.ok()) {
      std::fprintf(stderr, "%s\n", s.message().c_str());
      return 1;
    }
    std::printf("write %d rows: %.3f s (workbook made in %.3f s, %ld MB resident; peak %ld MB)\n", rows,
                seconds_since(t0), built, book_kb >> 10, status_kb("VmHWM:") >> 10);
    return 0;
  }
  if (mode == "formulas") {
    int rows = argc > 3 ? std::atoi(argv[3]) : 1000000;
    const bool dates = argc > 4 && std::strcmp(argv[4], "dates") == 0;
    auto book = bx::Workbook::create();
    bx::Worksheet* ws = book->sheet(0);
    // A million rows a pair of columns: (A, B), then (C, D), ...
    for (int i = 0; i < rows; ++i) {
      const int r = i % 1000000, c = 2 * (i / 1000000);
      const std::string ref = bx::column_name(c) + std::to_string(r + 1);
      if (dates) {
        ws->set_value(r, c, bx::Value::date(36526.0 + i % 9000));  // days from 2000-01-01
        ws->set_formula(r, c + 1, "days_in_month(" + ref + ")");
      } else {
        ws->set_value(r, c, bx::Value(static_cast<double>(i % 1000) + 0.5));
        ws->set_formula(r, c + 1, ref + "*2+1");
      }
    }
    bx::Status s = save_workbook_as(*book, file);
    if (!s.ok()) {
      std::fprintf(stderr, "%s\n", s.message().c_str());
      return 1;
    }
    std::printf("formulas %d rows: %.3f s\n", rows, seconds_since(t0));
    return 0;
  }
  if (mode == "calls") {
    const int rows = argc > 3 ? std::atoi(argv[3]) : 200000;
    const std::string kind = argc > 4 ? argv[4] : "dates";
    const bool dates = kind == "dates" || kind == "day_of_week";
    if (!dates && kind != "texts" && kind != "join") {
      std::fprintf(stderr, "calls: KIND is dates, day_of_week, texts or join\n");
      return 2;
    }
    if (rows < 1 || rows > 1000000) {
      std::fprintf(stderr, "calls: ROWS from 1 to 1000000\n");
      return 2;
    }
    auto book = bx::Workbook::create();
    bx::Worksheet* ws = book->sheet(0);
    for (int r = 0; r < rows; ++r) {
      const std::string n = std::to_string(r + 1);
      if (dates) {
        ws->set_value(r, 0, bx::Value::date(36526.0 + r % 9000));  // days from 2000-01-01
        if (kind == "day_of_week") ws->set_formula(r, 1, "day_of_week(A" + n + ")");
        continue;
      }
      ws->set_value(r, 0, bx::Value("城市" + std::to_string(r * 7919 % 300)));
      ws->set_value(r, 1, bx::Value("cat" + std::to_string(r * 31 % 40)));
      ws->set_value(r, 2, bx::Value("x" + std::to_string(r % 7)));
      if (kind == "join") ws->set_formula(r, 3, "join(\"-\",TRUE,A" + n + ":C" + n + ")");
    }
    if (bx::Status s = save_workbook_as(*book, file); !s.ok()) {
      std::fprintf(stderr, "%s\n", s.message().c_str());
      return 1;
    }
    std::printf("calls %d rows, %s: %.3f s\n", rows, kind.c_str(), seconds_since(t0));
    return 0;
  }
  if (mode == "formats") {
    int n = argc > 3 ? std::atoi(argv[3]) : 20000;
    auto book = bx::Workbook::create();
    bx::Worksheet* ws = book->sheet(0);
    for (int i = 0; i < n; ++i) {
      bx::CellStyle st;
      st.fill_color = i % 0xFFFFFF;
      st.number_format = "0.00" + std::string(static_cast<std::size_t>(i % 7), '0') + ";[Red]-" + std::to_string(i);
      st.bold = i % 2 == 0;
      ws->set_value(i, 0, bx::Value(static_cast<double>(i)));
      ws->set_style(i, 0, st);
    }
    auto t1 = std::chrono::steady_clock::now();
    if (bx::Status s = save_workbook_as(*book, file); !s.ok()) {
      std::fprintf(stderr, "%s\n", s.message().c_str());
      return 1;
    }
    const double first = seconds_since(t1);
    auto loaded = bx::open_workbook(file);
    if (!loaded.ok()) {
      std::fprintf(stderr, "%s\n", loaded.status().message().c_str());
      return 1;
    }
    auto t2 = std::chrono::steady_clock::now();
    if (bx::Status s = save_workbook_as(**loaded, file); !s.ok()) {
      std::fprintf(stderr, "%s\n", s.message().c_str());
      return 1;
    }
    std::printf("formats %d: save %.3f s, load and save again %.3f s (%zu formats read)\n", n, first,
                seconds_since(t2), (*loaded)->styles().size());
    return 0;
  }
  if (mode == "inflate") {
    int err = 0;
    zip_t* z = zip_open(file, ZIP_RDONLY, &err);
    if (!z) {
      std::fprintf(stderr, "cannot open %s as a zip archive\n", file);
      return 1;
    }
    std::vector<char> buf(std::size_t{256} << 10);
    std::size_t bytes = 0, parts = 0;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      const std::string name = zip_get_name(z, i, 0);
      if (name.rfind("xl/worksheets/sheet", 0) != 0 && name != "xl/sharedStrings.xml") continue;
      zip_file_t* f = zip_fopen_index(z, i, 0);
      if (!f) continue;
      for (zip_int64_t got; (got = zip_fread(f, buf.data(), buf.size())) > 0;) bytes += static_cast<std::size_t>(got);
      zip_fclose(f);
      ++parts;
    }
    zip_discard(z);
    std::printf("inflate %zu parts, %zu bytes: %.3f s\n", parts, bytes, seconds_since(t0));
    return 0;
  }
  if (mode == "read") {
    auto book = bx::open_workbook(file);
    if (!book.ok()) {
      std::fprintf(stderr, "%s\n", book.status().message().c_str());
      return 1;
    }
    double sum = 0;
    std::size_t texts = 0, cells = 0;
    (*book)->sheet(0)->for_each_cell([&](int, int, const bx::Cell& c) {
      ++cells;
      if (c.value.is_numeric()) sum += c.value.as_number();
      else if (c.value.is_text()) texts += c.value.as_text().size();
    });
    std::printf("read %zu cells: %.3f s (checksum %.1f, %zu text bytes)\n", cells, seconds_since(t0), sum, texts);
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
