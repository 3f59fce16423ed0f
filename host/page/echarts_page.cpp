/*
 * Builds ECharts HTML pages. write_html puts the library names and map data into the head of a
 * page::Document and one sized div per chart into its body. It then streams a script that
 * initialises each chart, writes its option through write_option and hooks resizing. cell_json
 * turns cells into option values; write_cell writes the same text without building a tree.
 * render_html and publish both run write_html, one into a string and one straight into the
 * atomically written page file, so they produce the same bytes.
 */
#include "host/page/echarts_page.h"

namespace bx::echarts {

namespace fs = std::filesystem;

namespace {

Status append_map(std::string& html, const MapAsset& map, const AssetOptions& assets) {
  // The extension picks the route. A path ending in ".json" is GeoJSON registered here. Any other
  // path is a script that registers its own map and follows the asset mode, linked or inlined.
  const bool is_json = map.path.size() >= 5 && map.path.compare(map.path.size() - 5, 5, ".json") == 0;
  if (!is_json) {
    auto tag = page::library_script(map.path, assets);
    if (!tag.ok()) return tag.status();
    html += tag.value();
    return Status::Ok();
  }
  // GeoJSON is always inlined (a page opened from disk cannot fetch it).
  auto text = page::asset_text(assets, map.path);
  if (!text.ok()) return text.status();
  // With exceptions off (third argument false), bad input gives a discarded value. That becomes
  // Corruption naming the resolved file, not the map path.
  Json geo = Json::parse(text.value(), nullptr, false);
  if (geo.is_discarded())
    return Status::Corruption("map data is not JSON: " + asset_path(assets.npm_dir, map.path).string());
  // The map name goes through js_string, so a name such as my</script>map is escaped and cannot
  // close the script element.
  html += page::inline_script("echarts.registerMap(" + js_string(map.name) + ", " + to_js(geo) + ");");
  return Status::Ok();
}

}  // namespace

Json cell_json(const Value& v) {
  switch (v.type()) {
    case Value::Type::kEmpty: return nullptr;
    case Value::Type::kNumber: return v.as_number();
    case Value::Type::kInt: return v.as_int();
    case Value::Type::kText: return v.as_text();
    case Value::Type::kBool: return v.as_bool();
    case Value::Type::kError: return nullptr;
    case Value::Type::kDate: {
      // py_str gives 19 characters. When the last nine are " 00:00:00" the string is cut to its
      // first 10, the date alone; any other time keeps all 19.
      std::string s = py_str(v);  // "YYYY-MM-DD HH:MM:SS"
      if (s.size() == 19 && s.compare(10, 9, " 00:00:00") == 0) s.resize(10);
      return s;
    }
  }
  // Reached only if the type holds a value outside the listed enumerators.
  return nullptr;
}

void write_cell(PageWriter& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::kNumber: out.write_number(v.as_number()); return;
    case Value::Type::kInt: out.write_integer(v.as_int()); return;
    case Value::Type::kText: out.write_string(v.as_text()); return;
    case Value::Type::kBool: out.write_bool(v.as_bool()); return;
    // Dates reuse cell_json, so both paths trim a midnight time the same way.
    case Value::Type::kDate: out.write_js(cell_json(v)); return;
    case Value::Type::kEmpty:
    case Value::Type::kError: break;
  }
  // Empty and error cells both fall through to null, matching cell_json.
  out << "null";
}

// Each part is rendered and parsed back in place (page::with_parts), so this copies the whole
// tree, unlike write_html.
Json option_tree(const ChartSpec& chart) { return page::with_parts(chart.option, chart.parts); }

namespace {

// The option tree with the chart's background as "backgroundColor" at the end
// of its root (of "baseOption" in a timeline's option) unless it has one,
// written without copying the tree.
void write_option(PageWriter& out, const Json& option, const std::string& background,
                  std::span<const JsonPart> parts) {
  // A timeline option keeps its shared settings under "baseOption", so the background goes there
  // instead of the top level.
  const bool timeline = option.is_object() && option.contains("baseOption");
  const Json& root = timeline ? option["baseOption"] : option;
  // Nothing is added when there is no background, the root is not an object, or the option already
  // sets backgroundColor. The tree is then written as is, parts included.
  if (background.empty() || !root.is_object() || root.contains("backgroundColor")) {
    out.write_js(option, {}, parts);
    return;
  }
  auto write_root = [&] {
    out << "{";
    bool first = true;
    for (const auto& [k, v] : root.items()) {
      out << (first ? "" : ",") << js_string(k) << ":";
      first = false;
      out.write_js(v, {}, parts);
    }
    // The key follows every existing key. For an empty root, first is still true, no comma is
    // written, and the result is {"backgroundColor":"#FFFFFF"}.
    out << (first ? "" : ",") << "\"backgroundColor\":" << js_string(background) << "}";
  };
  if (!timeline) {
    write_root();
    return;
  }
  out << "{";
  bool first = true;
  for (const auto& [k, v] : option.items()) {
    out << (first ? "" : ",") << js_string(k) << ":";
    first = false;
    // The other keys of a timeline option keep their order and content; only baseOption is
    // rebuilt.
    if (k == "baseOption") write_root();
    else out.write_js(v, {}, parts);
  }
  out << "}";
}

}  // namespace

Status write_html(PageWriter& out, const Page& page, const AssetOptions& assets) {
  page::Document doc;
  doc.title = page.title;
  doc.libraries = {"echarts"};
  // Plugins are pushed after "echarts", so they load after the core library they extend.
  if (page.gl) doc.libraries.push_back("echarts-gl");
  if (page.word_cloud) doc.libraries.push_back("echarts-wordcloud");
  for (const auto& map : page.maps) {
    // write_document writes the libraries before doc.head, so echarts.registerMap exists when map
    // scripts run. The first failing map aborts the page.
    Status st = append_map(doc.head, map, assets);
    if (!st.ok()) return st;
  }
  std::string& html = doc.body;
  for (std::size_t i = 0; i < page.charts.size(); ++i) {
    const ChartSpec& c = page.charts[i];
    // A chart without an id gets chart_<index>, e.g. chart_0. The script finds containers by their
    // data-bx-chart index, so a custom or repeated id does not affect it.
    const std::string id = c.element_id.empty() ? "chart_" + std::to_string(i) : c.element_id;
    std::string style = "width:" + c.width + "; height:" + c.height + ";" +
                        (c.background.empty() ? "" : " background-color:" + c.background + ";");
    // A hidden chart keeps its width and height for echarts.init but is taken out of the flow and
    // stacked beneath the page.
    if (c.hidden) style += " position:absolute; left:0; top:0; visibility:hidden; z-index:-1;";
    html += "<div id=\"" + page::html_escape(id) + "\" class=\"chart-container page-fill\" data-bx-chart=\"" +
            std::to_string(i) + "\" style=\"" + page::html_escape(style) + "\"></div>\n";
  }
  // Pre-scripts sit in the body ahead of the chart script that the callback adds later, so they
  // run before any echarts.init.
  for (const auto& s : page.pre_scripts) html += page::inline_script(s);
  return page::write_document(out, doc, assets, [&](PageWriter& w) {
    w << "<script>\n";
    for (std::size_t i = 0; i < page.charts.size(); ++i) {
      const ChartSpec& c = page.charts[i];
      const std::string n = std::to_string(i);
      w << "var chart_" << n << " = echarts.init(document.querySelector('[data-bx-chart=\"" << n
        << "\"]'), null, {renderer: " << js_string(c.renderer) << "});\n";
      w << "var option_" << n << " = ";
      // The option streams straight into the writer, parts included, so large data arrays never
      // pass through a copied tree.
      write_option(w, c.option, c.background, c.parts);
      w << ";\nchart_" << n << ".setOption(option_" << n << ");\n";
    }
    // Charts follow their containers: the window's size, or the room a page
    // script's button leaves.
    w << "(function () {\n"
         "  var els = document.querySelectorAll('[data-bx-chart]');\n"
         "  function fit() { els.forEach(function (el) { var c = echarts.getInstanceByDom(el); if (c) c.resize(); }); }\n"
         "  if (window.ResizeObserver) { var ro = new ResizeObserver(fit); els.forEach(function (el) { ro.observe(el); }); }\n"
         "  window.addEventListener('resize', fit);\n"
         "})();\n</script>\n";
    // Post-scripts follow the closing chart script, after every setOption has run.
    for (const auto& s : page.post_scripts) w << page::inline_script(s);
    return Status::Ok();
  });
}

// Same bytes as publish, collected in memory; any asset or map failure comes back as the Result's
// status.
Result<std::string> render_html(const Page& page, const AssetOptions& assets) {
  return page::render_to_string([&](PageWriter& out) { return write_html(out, page, assets); });
}

void publish(const PageTarget& target, const std::string& file_name, const Page& page) {
  // The Page's address is the model passed to on_page, which the test casts back to const Page*.
  page::publish_stream(target, file_name, &page, [&](PageWriter& out) { return write_html(out, page, target.assets); });
}

}  // namespace bx::echarts
