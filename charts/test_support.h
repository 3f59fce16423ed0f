// Test helpers for the chart pages: a table from rows and a page target in a
// fresh temporary folder that records the pages and the opened names.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "charts/chart_common.h"
#include "core/cell_array.h"
#include "core/data_table.h"

namespace bx::charts::testing {

inline DataTable table(const std::vector<std::vector<Value>>& rows) {
  return DataTable::from_cell_array(CellArray::from_rows(rows));
}

inline std::filesystem::path npm_dir() {
  if (const char* e = std::getenv("BRIVEX_NPM")) return e;
  return BRIVEX_SOURCE_DIR "/deps/npm/node_modules";
}

struct Capture {
  std::filesystem::path dir;
  PageTarget target;
  std::vector<std::string> opened;
  std::map<std::string, echarts::Page> pages;

  explicit Capture(const std::string& name, nlohmann::json config = nlohmann::json::object()) {
    dir = std::filesystem::temp_directory_path() / ("bx_charts_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    target.dir = dir;
    target.open = [this](const std::string& f) { opened.push_back(f); };
    target.assets.npm_dir = npm_dir();
    target.assets.mode = echarts::AssetMode::kLink;  // fast; the browser test inlines
    target.share_dir = BRIVEX_SOURCE_DIR "/share";
    for (const auto& [key, value] : config.items()) target.settings.set(key, value);
    // Each option kept whole: its streamed parts (which read the call's own
    // data) are read back into it while the page is published.
    target.on_page = [this](const std::string& f, const std::any& p) {
      echarts::Page page = *std::any_cast<const echarts::Page*>(p);
      for (auto& chart : page.charts) {
        chart.option = echarts::option_tree(chart);
        chart.parts.clear();
      }
      pages[f] = std::move(page);
    };
  }
  const Json& option(const std::string& file, std::size_t chart = 0) { return pages.at(file).charts.at(chart).option; }
  bool written(const std::string& file) const { return std::filesystem::exists(dir / file); }
};

}  // namespace bx::charts::testing
