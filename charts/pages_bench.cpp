// Timing of the large chart pages: Sankey and network from 100,000 rows and a
// calendar of 10 years of days. Usage: cellplots_bench CASE OUT_DIR
// Prints "CASE seconds data_kb peak_kb call_kb": the call's time, the resident
// memory the input table took, the process's peak (building the input
// included) and the most the call itself held above what was resident
// before it. The page is written into
// OUT_DIR (charts/bench/pages_vs_python.sh compares it with the Python page).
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
  auto rss_kb = [] {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(f);
    }
    return resident * 4;
  };
  const long base_kb = rss_kb();
  // The table is built column by column, as from_cell_array would leave it:
  // the process then never holds more than the data and what the call takes.
  DataTable df;
  if (which == "calendar") {
    std::vector<std::vector<Value>> rows = {{"日期", "值"}};
    for (int d = 0; d < 3653; ++d) rows.push_back({Value::date(43831.0 + d), double((d * 37) % 41)});
    df = DataTable::from_cell_array(CellArray::from_rows(rows));
  } else {
    constexpr int kRows = 100000;
    std::vector<std::vector<Value>> columns(4);
    for (auto& c : columns) c.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      columns[0].emplace_back("节点" + std::to_string(i % 1500));
      columns[1].emplace_back("目标" + std::to_string((i * 7) % 2000));
      columns[2].emplace_back(double(1 + (i * 13) % 997));
      columns[3].emplace_back("类" + std::to_string(i % 12));
    }
    df = DataTable({"s", "t", "v", "c"}, std::move(columns));
  }
  PageTarget t;
  t.dir = out;
  t.assets.npm_dir = BRIVEX_NPM_DIR_FOR_BENCH;
  t.assets.mode = echarts::AssetMode::kLink;
  t.share_dir = BRIVEX_SOURCE_DIR_FOR_BENCH "/share";
  const long data_kb = rss_kb() - base_kb;
  // The peak from here on is the call's: the high-water mark restarts at the
  // memory resident now (Linux: "5" to clear_refs).
  const long before_kb = rss_kb();
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  const auto start = std::chrono::steady_clock::now();
  if (which == "sankey") sankey(t, df, "s", "t", "v", "c", "");
  else if (which == "network") draw_network(t, df, "s", "t", "v", "c");
  else calendar_heatmap(t, df, "日期", "值", "周", "十年");
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  long hwm_kb = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld", &hwm_kb) == 1) break;
    std::fclose(f);
  }
  std::printf("%s %.4f %ld %ld %ld\n", which.c_str(), secs, data_kb, ru.ru_maxrss, hwm_kb - before_kb);
  return 0;
}
