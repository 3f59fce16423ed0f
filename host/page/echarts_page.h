// ECharts pages on the page kit (host/page/page_kit.h): option trees become
// self-contained HTML chart pages.
//
// Shared by every module that writes an ECharts page (cellplots, candleplot).
// A page is one or more charts (each an element id, its size, background,
// renderer and option tree), the library scripts it needs, map data, and
// extra page scripts that run before or after the charts are drawn.
//
// Option trees are nlohmann::ordered_json (key order is kept as built); raw
// JavaScript goes in with js_code() and every text is written script-safe
// (page kit). Every chart container is resized with its element (a button
// added above a chart by a page script shrinks the chart, the page never
// scrolls).
//
// Pure functions apart from reading asset files and publish(). Thread-safe.
// Failures come back as Status/Result; publish() raises CallError(kOS).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/status.h"
#include "core/value.h"
#include "host/page/page_kit.h"

namespace bx::echarts {

using page::AssetMode;
using page::AssetOptions;
using page::is_js_code;
using page::js_code;
using page::js_string;
using page::Json;
using page::json_part;
using page::JsonPart;
using page::JsonStyle;
using page::PageTarget;
using page::PageWriter;
using page::to_js;
using page::asset_path;

// A cell value for an option tree: empty -> null, number/int/bool as such,
// text unchanged, a date as "YYYY-MM-DD" (with " HH:MM:SS" when it has a
// time of day), an error value -> null.
Json cell_json(const Value& v);
// cell_json(v) written into `out` as write_js writes it, with no tree built.
void write_cell(PageWriter& out, const Value& v);

// One chart on a page.
struct ChartSpec {
  std::string element_id;         // container id; empty: generated
  std::string width = "100%";
  std::string height = "100vh";
  std::string background = "#FFFFFF";  // empty: none of its own
  std::string renderer = "canvas";  // or "svg"
  // A chart the page keeps but does not show (a second view that a page
  // script switches the first chart to): laid over the page, invisible and
  // out of the page flow, so it takes no room.
  bool hidden = false;
  Json option = Json::object();
  // The large data arrays of the option, written straight into the page as
  // it is serialised: `option` holds json_part(i) where parts[i] goes. They
  // run while the page is published (what they read must live until then).
  std::vector<JsonPart> parts;
};

// The option of `chart` as one tree, its parts read back in place.
Json option_tree(const ChartSpec& chart);

// A map whose data the page loads: "maps/js/..." (a script that registers the
// map itself) or "maps/json/..." (GeoJSON registered under `name`).
struct MapAsset {
  std::string name;
  std::string path;
};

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

// The whole page. Fails (IOError naming the file) when an asset to inline
// cannot be read, Corruption when GeoJSON map data is not JSON.
Result<std::string> render_html(const Page& page, const AssetOptions& assets);

// The same page written into `out` as it is serialised (what publish() does
// straight into the page file).
Status write_html(PageWriter& out, const Page& page, const AssetOptions& assets);

// Writes `page` and publishes it as target.dir/file_name (page::publish:
// atomic write, then the launcher), the option trees serialised straight
// into the file, never copied. on_page sees a `const echarts::Page*`.
// Throws CallError(kOS) when an asset cannot be read or the file cannot be
// written; then nothing is opened.
void publish(const PageTarget& target, const std::string& file_name, const Page& page);

}  // namespace bx::echarts
