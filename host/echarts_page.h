// ECharts page kit: turns option trees into self-contained HTML chart pages.
//
// Shared by every module that writes an ECharts page (cellplots, candleplot).
// A page is one or more charts (each an element id, its size, background,
// renderer and option tree), the library scripts it needs, map data, and
// extra page scripts that run before or after the charts are drawn.
//
// Option trees are nlohmann::ordered_json (key order is kept as built).
// Raw JavaScript (formatter or renderItem functions, or any expression) is
// put into a tree with js_code(): it is stored as a json binary value, which
// no cell value can ever produce, and written into the page as code. Every
// text of the tree is written as a JavaScript string literal in which "<",
// ">", "&", U+2028 and U+2029 are \u escapes, so text from cells can neither
// end the string nor the surrounding <script> element.
//
// Library files are inlined by default (the page works offline and when
// mailed); AssetMode::kLink writes <script src="file://..."> instead.
//
// Pure functions apart from reading asset files and write_page_atomic.
// Thread-safe. Failures come back as Status/Result; nothing throws.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/status.h"
#include "core/value.h"

namespace bx::echarts {

using Json = nlohmann::ordered_json;

// A raw JavaScript value (a function or an expression) for an option tree.
Json js_code(const std::string& code);
bool is_js_code(const Json& j);

struct JsonStyle {
  // Python json.dumps look: ", " and ": " separators, every non-ASCII
  // character as a \u escape (surrogate pairs above U+FFFF), NaN/Infinity
  // written as NaN/Infinity. Otherwise compact, UTF-8 kept, NaN and
  // infinities written as null.
  bool python = false;
};

// Writes `j` as a JavaScript literal that is safe inside a <script> element
// (see the header comment). Invalid UTF-8 in texts becomes U+FFFD.
std::string to_js(const Json& j, JsonStyle style = {});
// A text as a safe JavaScript string literal (with the quotes).
std::string js_string(const std::string& text);

// A cell value for an option tree: empty -> null, number/int/bool as such,
// text unchanged, a date as "YYYY-MM-DD" (with " HH:MM:SS" when it has a
// time of day), an error value -> null.
Json cell_json(const Value& v);

// One chart on a page.
struct ChartSpec {
  std::string element_id;         // container id; empty: generated
  std::string width = "100%";
  std::string height = "100vh";
  std::string background = "#FFFFFF";  // empty: none of its own
  std::string renderer = "canvas";  // or "svg"
  Json option = Json::object();
};

// A map whose data the page loads: "maps/js/..." (a script that registers the
// map itself) or "maps/json/..." (GeoJSON registered under `name`).
struct MapAsset {
  std::string name;
  std::string path;
};

enum class AssetMode { kInline, kLink };

struct Page {
  std::string title = "brivex";
  std::vector<ChartSpec> charts;
  bool word_cloud = false;  // load echarts-wordcloud
  bool gl = false;          // load echarts-gl (3-D series)
  std::vector<MapAsset> maps;
  // Scripts run after the libraries and before the first chart is drawn.
  std::vector<std::string> pre_scripts;
  // Scripts run after every chart has been drawn.
  std::vector<std::string> post_scripts;
};

struct AssetOptions {
  std::filesystem::path npm_dir;  // node_modules with echarts, echarts-gl, ...
  AssetMode mode = AssetMode::kInline;
};

// Resolves an asset name ("echarts", "echarts-gl", "echarts-wordcloud", or a
// "maps/..." path) to its file under `npm_dir`.
std::filesystem::path asset_path(const std::filesystem::path& npm_dir, const std::string& asset);

// The whole page. Fails (IOError naming the file) when an asset to inline
// cannot be read.
Result<std::string> render_html(const Page& page, const AssetOptions& assets);

// Writes `html` to `target` through a temporary file in the same folder and a
// rename, so a reader never sees half a page and a failure leaves an older
// page as it was.
Status write_page_atomic(const std::filesystem::path& target, const std::string& html);

}  // namespace bx::echarts
