/*
 * Builds the example workbook from the demo sheets of every registered module, recalculates it
 * with the output folder as the current directory, and saves it there as demo.xlsx. During the
 * calculation, ShownPages stands in for the services and notes each page opened in a browser.
 * Afterwards, pages opened from elsewhere are copied into the folder unless saved_in finds the
 * same bytes in a file written there during the run. Write times taken by stamps_of before
 * calculating tell which files the run wrote, both for that test and for the final list of made
 * files.
 */
#include "app/demo.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/application.h"
#include "host/book_session.h"
#include "host/calc/recalc.h"
#include "host/calc/registry.h"
#include "host/services/services.h"
#include "host/book/workbook.h"

namespace bx {

namespace fs = std::filesystem;

namespace {

// Notes every page the calculation shows: figures are shown from a
// temporary folder of their own, which the demo copies into its folder.
class ShownPages : public ServicesWrapper {
 public:
  using ServicesWrapper::ServicesWrapper;
  // Records the page, then forwards it to the wrapped services, so the page is still opened as
  // usual.
  void open_in_browser(const std::string& path_or_url) override {
    shown.push_back(path_or_url);
    target()->open_in_browser(path_or_url);
  }
  // Every page in call order, duplicates kept.
  std::vector<std::string> shown;
};

using Stamps = std::map<fs::path, fs::file_time_type>;

// Maps each entry of the folder to its write time; a folder that cannot be listed gives an empty
// map instead of an error.
Stamps stamps_of(const fs::path& dir) {
  Stamps s;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) s[e.path()] = e.last_write_time(ec);
  return s;
}

// A size that differs or cannot be read gives false before any bytes are read; with equal sizes,
// the byte walk over b never runs past its end.
bool same_content(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb));
}

// A shown page the calculation also saved into the folder (a figure saved
// beside the workbook) is there already under its own name.
bool saved_in(const fs::path& page, const fs::path& dir, const Stamps& before) {
  for (const auto& [path, stamp] : stamps_of(dir)) {
    auto was = before.find(path);
    // A file counts as written by this run if it was absent before or its write time changed.
    const bool written_now = was == before.end() || was->second != stamp;
    if (written_now && same_content(page, path)) return true;
  }
  return false;
}

}  // namespace

int run_demo(const fs::path& dir_in, std::ostream& out) {
  std::error_code ec;
  fs::create_directories(dir_in, ec);
  if (ec) {
    std::cerr << "brivex: cannot create " << dir_in << ": " << ec.message() << "\n";
    return 1;
  }
  // Made absolute because the current directory moves into this folder during the calculation;
  // saved stays relative to dir_in, which works because it is used only while the original
  // directory is current.
  fs::path dir = fs::absolute(dir_in);
  // Saved as every book is saved: under its lock, never over a read-only one.
  const fs::path saved = dir_in / "demo.xlsx";
  if (Status s = check_book_writable(saved); !s.ok()) {
    std::cerr << "brivex: " << s.message() << "\n";
    return 1;
  }
  auto book = Workbook::create();
  const auto& sheets = Registry::global().demo_sheets();
  if (sheets.empty()) {
    std::cerr << "brivex: no module offers demo sheets (are the modules built?)\n";
    return 1;
  }
  bool first = true;
  for (const auto& d : sheets) {
    Worksheet* ws = nullptr;
    if (first) {
      // The new workbook's existing sheet 0 takes the first demo sheet's name; every later demo
      // sheet is appended at the end.
      ws = book->sheet(std::size_t{0});
      if (Status s = ws->set_name(d.name); !s.ok()) {
        std::cerr << "brivex: " << s.message() << "\n";
        return 1;
      }
      first = false;
    } else {
      auto added = book->add_sheet(d.name, book->sheet_count());
      if (!added.ok()) {
        std::cerr << "brivex: " << added.status().message() << "\n";
        return 1;
      }
      ws = *added;
    }
    for (std::size_t r = 0; r < d.rows.size(); ++r)
      for (std::size_t c = 0; c < d.rows[r].size(); ++c)
        if (!d.rows[r][c].is_empty()) ws->set_value(static_cast<int>(r), static_cast<int>(c), d.rows[r][c]);
    for (const auto& f : d.formulas) {
      std::string text = f.text;
      // The formula is set without its leading '=', so "=b_add(1,2)" is stored as "b_add(1,2)".
      if (!text.empty() && text[0] == '=') text.erase(0, 1);
      ws->set_formula(f.row, f.col, text);
    }
  }
  Application& app = Application::global();
  Workbook* wb = app.add(std::move(book));
  wb->set_path(dir / "demo.xlsx");

  // Chart pages land in the current folder: calculate inside the output folder.
  // A page written again by a second demo into the same folder counts as made.
  const Stamps before = stamps_of(dir);
  fs::path old = fs::current_path();
  fs::current_path(dir);
  ShownPages pages(&services());
  CalcReport report;
  {
    ScopedServices scope(&pages);
    CalcOptions options;
    options.trusted = true;  // our own example workbook
    options.on_progress = [&](const std::string& cell, const Value& v) {
      out << "  " << cell << ": " << py_str(v) << "\n";
    };
    report = recalculate(app, *wb, options);
  }
  fs::current_path(old);
  for (const auto& shown : pages.shown) {
    fs::path p(shown);
    // Relative paths and pages already directly in the folder are left alone; for example
    // /tmp/q/fig.html is copied in as fig.html.
    if (!p.is_absolute() || p.parent_path() == dir) continue;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec) || saved_in(p, dir, before)) continue;
    fs::copy_file(p, dir / p.filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) std::cerr << "brivex: cannot copy " << p << " into " << dir << ": " << ec.message() << "\n";
  }
  if (Status s = save_book_as(*wb, saved); !s.ok()) {
    std::cerr << "brivex: " << s.message() << "\n";
    return 1;
  }
  out << "Calculated " << report.formulas << " formulas on " << sheets.size() << " sheets (" << report.errors
      << " errors).\n";
  for (const auto& m : report.messages) out << "  " << m << "\n";
  out << "Made in " << dir.string() << ":\n";
  std::vector<fs::path> made;
  for (const auto& [path, stamp] : stamps_of(dir)) {
    auto was = before.find(path);
    // demo.xlsx is always listed, even when its write time matches the earlier one.
    if (was == before.end() || was->second != stamp || path.filename() == "demo.xlsx") made.push_back(path);
  }
  std::sort(made.begin(), made.end());
  for (const auto& p : made) out << "  " << p.filename().string() << "\n";
  // Formula errors give 2 even though the workbook was saved.
  return report.errors == 0 ? 0 : 2;
}

}  // namespace bx
