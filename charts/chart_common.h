// What the cellplots chart pages share: where a page goes and how it is
// opened (PageTarget, publish), the palettes, and the small value helpers the
// page builders use to read cells the way the chart functions need them.
//
// Page builders run on the calling (host) thread and keep nothing between
// calls. Errors end a call by throwing bx::CallError (the binding layer turns
// it into the cell's error); nothing is written before a page is complete.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/data_table.h"
#include "core/status.h"
#include "core/value.h"
#include "host/echarts_page.h"

namespace bx::charts {

using Json = echarts::Json;

// Where chart pages are written and how they are opened. The host builds one
// per call from its settings (cellplots_module.cpp); tests point it at a
// temporary folder and record the opened names.
struct PageTarget {
  std::filesystem::path dir;                      // the current folder
  std::function<void(const std::string&)> open;   // browser launcher (bare file name)
  echarts::AssetOptions assets;                   // npm assets, inline or linked
  std::filesystem::path share_dir;                // map registry and places
  nlohmann::json config = nlohmann::json::object();  // the configuration ("geo")
  std::string docs_url = "https://brivexpy.github.io/docs/";
  // Sees every page (file name, page) just before it is written; tests use
  // it to read the option trees.
  std::function<void(const std::string&, const echarts::Page&)> on_page;
};

// Renders `page`, writes it as `dir/file_name` (temporary file + rename) and
// hands the bare `file_name` to the launcher. Throws CallError(kOS) when an
// asset cannot be read or the file cannot be written; then nothing is opened.
void publish(const PageTarget& target, const std::string& file_name, const echarts::Page& page);

// One chart with the page settings of every chart page.
echarts::ChartSpec chart(Json option, std::string element_id = {});

// ---- Palettes ----------------------------------------------------------
extern const std::array<const char*, 20> kDefaultPalette;
extern const std::array<const char*, 11> kDefaultPalette2;
struct ColorSeries {
  const char* name;
  std::array<const char*, 3> colors;  // light, middle, dark
};
extern const std::array<ColorSeries, 10> kColorPalettes;
// The colour list of a series name (exact text); nullopt for any other name.
std::optional<Json> color_series(const std::string& name);
Json palette_json(const char* const* begin, const char* const* end);

// ---- Cells ---------------------------------------------------------------
// A cell as a number for sums and ranges: numbers, integers, booleans and
// dates; empty -> NaN. Texts and errors raise TypeError ("unsupported operand
// type(s) for +: 'float' and 'str'"-style, naming `op`).
double cell_number(const Value& v, const char* op = "+");
// A cell's text as a label: texts unchanged, whole numbers without ".0"
// (3.0 -> "3"), other numbers as Python prints them, dates "YYYY-MM-DD".
std::string cell_text(const Value& v);
// Smallest and largest number of the cells, skipping empty cells; texts
// raise TypeError (they cannot be ordered against numbers). NaN/NaN when no
// number is present.
std::pair<double, double> numeric_range(const std::vector<Value>& cells);
// Python's format(x, ",.0f").
std::string format_thousands(double x);
// A column, raising the table's KeyError naming it when absent.
const std::vector<Value>& column(const DataTable& df, const std::string& name);
// The host name of a documentation address ("https://a.b/c" -> "a.b").
std::string url_host(const std::string& url);
// A key under which equal cells (Python equality: 1 == 1.0) collide.
std::string value_key(const Value& v);

}  // namespace bx::charts
