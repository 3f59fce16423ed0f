#include "app/demo.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "host/application.h"
#include "host/calc.h"
#include "host/registry.h"
#include "host/workbook.h"

namespace bx {

namespace fs = std::filesystem;

int run_demo(const fs::path& dir_in, std::ostream& out) {
  std::error_code ec;
  fs::create_directories(dir_in, ec);
  if (ec) {
    std::cerr << "brivex: cannot create " << dir_in << ": " << ec.message() << "\n";
    return 1;
  }
  fs::path dir = fs::absolute(dir_in);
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
      if (!text.empty() && text[0] == '=') text.erase(0, 1);
      ws->set_formula(f.row, f.col, text);
    }
  }
  Application& app = Application::global();
  Workbook* wb = app.add(std::move(book));
  wb->set_path(dir / "demo.xlsx");

  // Chart pages land in the current folder: calculate inside the output folder.
  std::set<fs::path> before;
  for (auto& e : fs::directory_iterator(dir)) before.insert(e.path());
  fs::path old = fs::current_path();
  fs::current_path(dir);
  CalcReport report = recalculate(app, *wb, CalcOptions{[&](const std::string& cell, const Value& v) {
    out << "  " << cell << ": " << py_str(v) << "\n";
  }});
  fs::current_path(old);
  if (Status s = wb->save(); !s.ok()) {
    std::cerr << "brivex: " << s.message() << "\n";
    return 1;
  }
  out << "Calculated " << report.formulas << " formulas on " << sheets.size() << " sheets (" << report.errors
      << " errors).\n";
  for (const auto& m : report.messages) out << "  " << m << "\n";
  out << "Made in " << dir.string() << ":\n";
  std::vector<fs::path> made;
  for (auto& e : fs::directory_iterator(dir))
    if (!before.count(e.path()) || e.path().filename() == "demo.xlsx") made.push_back(e.path());
  std::sort(made.begin(), made.end());
  for (const auto& p : made) out << "  " << p.filename().string() << "\n";
  return report.errors == 0 ? 0 : 2;
}

}  // namespace bx
