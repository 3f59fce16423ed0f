// Timing of the large chart pages: Sankey and network from 100,000 rows and a
// calendar of 10 years of days. Usage: cellplots_bench CASE OUT_DIR
// Prints "CASE seconds peak_kb" and writes OUT_DIR/CASE.json (the option tree
// as JSON) for the Python json.dumps reference (bench/charts_bench.sh).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "charts/cellplots.h"
#include "core/cell_array.h"

using namespace bx;
using namespace bx::charts;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: cellplots_bench sankey|network|calendar OUT_DIR\n";
    return 2;
  }
  const std::string which = argv[1];
  const std::filesystem::path out = argv[2];
  std::vector<std::vector<Value>> rows;
  if (which == "calendar") {
    rows.push_back({"日期", "值"});
    for (int d = 0; d < 3653; ++d) rows.push_back({Value::date(43831.0 + d), double((d * 37) % 41)});
  } else {
    rows.push_back({"s", "t", "v", "c"});
    for (int i = 0; i < 100000; ++i) {
      rows.push_back({"节点" + std::to_string(i % 1500), "目标" + std::to_string((i * 7) % 2000),
                      double(1 + (i * 13) % 997), "类" + std::to_string(i % 12)});
    }
  }
  const DataTable df = DataTable::from_cell_array(CellArray::from_rows(rows));
  PageTarget t;
  t.dir = out;
  t.assets.npm_dir = BRIVEX_NPM_DIR_FOR_BENCH;
  t.assets.mode = echarts::AssetMode::kLink;
  t.share_dir = BRIVEX_SOURCE_DIR_FOR_BENCH "/share";
  Json option;
  t.on_page = [&](const std::string&, const std::any& p) { option = std::any_cast<const echarts::Page*>(p)->charts.at(0).option; };
  const auto start = std::chrono::steady_clock::now();
  if (which == "sankey") sankey(t, df, "s", "t", "v", "c", "");
  else if (which == "network") draw_network(t, df, "s", "t", "v", "c");
  else calendar_heatmap(t, df, "日期", "值", "周", "十年");
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::ofstream(out / (which + ".json")) << echarts::to_js(option);
  std::printf("%s %.4f %ld\n", which.c_str(), secs, ru.ru_maxrss);
  return 0;
}
