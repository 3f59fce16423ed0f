// Timing of large figures: a scatter of 1M points in 5 colour groups and a
// treemap of 100,000 leaves under 3 levels. Usage: figures_bench CASE OUT_DIR
// Prints "CASE figure_json_s page_s bytes" (figure built and written as
// JSON; the whole page: built, finished, rendered with linked plotly.js and
// written; the JSON's size) and writes OUT_DIR/CASE.csv, the table, for the
// python3-plotly reference (bench/figures_bench.sh), its numbers in the
// shortest form that reads back to the same double, and OUT_DIR/CASE.json,
// the figure, which the script compares with the reference's.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "charts/plotly_pages.h"
#include "core/cell_array.h"

using namespace bx;
using namespace bx::charts;

namespace {

// The shortest text of `v` that reads back to the same double.
std::string shortest(double v) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: figures_bench scatter|treemap OUT_DIR\n";
    return 2;
  }
  const std::string which = argv[1];
  const int scatter_n = argc > 3 ? std::atoi(argv[3]) : 1000000;
  const std::filesystem::path out = argv[2];
  std::vector<std::vector<Value>> rows;
  plotly::Json options;
  std::ofstream csv(out / (which + ".csv"));
  if (which == "scatter") {
    rows.push_back({"x", "y", "group"});
    csv << "x,y,group\n";
    for (int i = 0; i < scatter_n; ++i) {
      const long long k = i;
      const double x = static_cast<double>(k * 7919 % 100003) / 100.0, y = static_cast<double>(k * 104729 % 99991) / 7.0;
      const std::string g = "组" + std::to_string(i % 5);
      rows.push_back({x, y, g});
      csv << shortest(x) << "," << shortest(y) << "," << g << "\n";
    }
    options = {{"x", "x"}, {"y", "y"}, {"color", "group"}};
  } else {
    rows.push_back({"a", "b", "c", "v"});
    csv << "a,b,c,v\n";
    for (int i = 0; i < 100000; ++i) {
      const std::string a = "大" + std::to_string(i % 10), b = "中" + std::to_string(i % 300), c = "叶" + std::to_string(i);
      const double v = 1 + (i * 13) % 997;
      rows.push_back({a, b, c, v});
      csv << a << "," << b << "," << c << "," << shortest(v) << "\n";
    }
    options = {{"path", {"a", "b", "c"}}, {"values", "v"}};
  }
  csv.close();
  const DataTable df = DataTable::from_cell_array(CellArray::from_rows(rows));
  const std::string kind = which;

  auto t0 = std::chrono::steady_clock::now();
  const plotly::Json fig = plotly::build_figure(kind, df, options);
  const double build_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string json = page::to_js(fig);
  const double json_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (std::getenv("FIGURES_BENCH_SPLIT")) std::fprintf(stderr, "build %.4f s, JSON text %.4f s\n", build_s, json_s - build_s);

  FigureTarget t;
  t.page.assets.npm_dir = BRIVEX_NPM_DIR_FOR_BENCH;
  t.page.assets.mode = page::AssetMode::kLink;
  t.page.share_dir = BRIVEX_SOURCE_DIR_FOR_BENCH "/share";
  t.show_dir = out;
  t0 = std::chrono::steady_clock::now();
  plot(t, kind, df, false, options);
  const double page_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::ofstream(out / (which + ".json")) << json;
  std::printf("%s %.4f %.4f %zu\n", which.c_str(), json_s, page_s, json.size());
  return 0;
}
