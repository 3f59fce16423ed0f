// Word cloud, Sankey and funnel pages.
#include <unordered_map>

#include "charts/cellplots.h"

namespace bx::charts {

std::string wordcloud(const PageTarget& t, const DataTable& df, const std::string& word_column,
                      const std::string& weight_column, const std::string& title) {
  // The words go from the cells straight into the page.
  const std::size_t rows = df.rows();
  const std::vector<Value>* w = rows > 0 ? &column(df, word_column) : nullptr;
  const std::vector<Value>* v = rows > 0 ? &column(df, weight_column) : nullptr;
  Json option = {
      {"title", {{"text", title}}},
      {"series", Json::array({{{"type", "wordCloud"},
                               {"name", ""},
                               {"data", page::json_part(0)},
                               {"sizeRange", {20, 100}},
                               {"textStyle", {{"fontFamily", "cursive"}}}}})},
  };
  echarts::Page page;
  page.title = "词云图";
  page.word_cloud = true;
  page.charts.push_back(chart(std::move(option)));
  page.charts.back().parts = {name_value_records(w, v, rows)};
  publish(t, "wordcloud.html", page);
  return "输出词云图";
}

std::string sankey(const PageTarget& t, const DataTable& df, const std::string& source, const std::string& target,
                   const std::string& value, const std::string& color, const std::string& title) {
  static const char* kPalette[] = {"#5470c6", "#91cc75", "#fac858", "#ee6666", "#73c0de",
                                   "#3ba272", "#fc8452", "#ea7ccc", "#ff9f45", "#9a60b4"};
  const bool has_color = !color.empty();
  std::vector<DataTable::SortKey> keys;
  if (has_color) keys.push_back({color, true});
  keys.push_back({value, false});
  const std::vector<std::size_t> order = df.sort_order(keys);
  const auto& src = column(df, source);
  const auto& dst = column(df, target);
  const auto& amount = column(df, value);
  static const std::vector<Value> kNoColor;
  const auto& cat = has_color ? column(df, color) : kNoColor;

  // Nodes in order of first appearance along the sorted rows, with their
  // totals and the category of the first sorted row that names them. Each
  // link end is looked up once, here; labels are made once per node.
  struct Node {
    Value name;
    double total = 0;
    std::size_t first_row = 0;
  };
  std::vector<Node> nodes;
  CellIndex node_index;
  CellIndex category_index;  // category -> palette colour
  std::vector<std::size_t> link_ends(2 * order.size());        // source, target node of each sorted row
  std::vector<const char*> row_color(has_color ? df.rows() : 0, kPalette[0]);
  std::size_t categories = 0;
  auto node_of = [&](const Value& v, std::size_t row) -> std::size_t {
    auto [i, fresh] = node_index.emplace(v, nodes.size());
    if (fresh) nodes.push_back({v, 0, row});
    return i;
  };
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t row = order[k];
    const double a = cell_number(amount[row]);
    nodes[link_ends[2 * k] = node_of(src[row], row)].total += a;
    nodes[link_ends[2 * k + 1] = node_of(dst[row], row)].total += a;
    if (has_color) {
      auto [c, fresh] = category_index.emplace(cat[row], categories);
      if (fresh) ++categories;
      row_color[row] = kPalette[c % 10];
    }
  }
  node_index = {};
  auto color_of_row = [&](std::size_t row) -> const char* { return has_color ? row_color[row] : kPalette[0]; };

  // Each label is made and escaped once per node; the node and link arrays
  // are written from these straight into the page.
  std::vector<std::string> labels;
  labels.reserve(nodes.size());
  for (const Node& n : nodes) labels.push_back(page::js_string(py_str(n.name) + ": " + format_thousands(n.total)));
  auto write_color = [](PageWriter& w, const char* color) { w << "{\"color\":\"" << color << "\"}"; };
  auto write_nodes = [&](PageWriter& w) {
    w << "[";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      w << (i ? ",{\"name\":" : "{\"name\":") << labels[i] << ",\"itemStyle\":";
      write_color(w, color_of_row(nodes[i].first_row));
      w << "}";
    }
    w << "]";
  };
  auto write_links = [&](PageWriter& w) {
    w << "[";
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::size_t row = order[k];
      w << (k ? ",{\"source\":" : "{\"source\":") << labels[link_ends[2 * k]] << ",\"target\":"
        << labels[link_ends[2 * k + 1]] << ",\"value\":";
      echarts::write_cell(w, amount[row]);
      w << ",\"itemStyle\":";
      write_color(w, color_of_row(row));
      w << "}";
    }
    w << "]";
  };
  Json option = record(
      "title",
      record("text", title.empty() ? "Sankey-岚砚插件" : title, "subtext", "数据来源:ifind  制图:" + url_host(docs_url(t))),
      "series",
      Json::array({record("type", "sankey", "name", "sankey", "data", page::json_part(0), "links", page::json_part(1),
                          "lineStyle", record("opacity", 0.2, "curveness", 0.5), "label", record("position", "right"))}));
  echarts::Page page;
  page.title = "桑基图";
  page.charts.push_back(chart(std::move(option)));
  page.charts.back().parts = {write_nodes, write_links};
  publish(t, "chart.html", page);
  return "输出桑基图";
}

std::string funnel(const PageTarget& t, const DataTable& df, const std::string& x, const std::string& y,
                   const std::string& title) {
  // The items go from the cells straight into the page.
  const std::size_t rows = df.rows();
  const std::vector<Value>* names = rows > 0 ? &column(df, x) : nullptr;
  const std::vector<Value>* values = rows > 0 ? &column(df, y) : nullptr;
  Json option = {
      {"title", {{"text", title}}},
      {"tooltip", {{"trigger", "item"}, {"formatter", "{a} <br/>{b} : {c}%"}}},
      {"series", Json::array({{{"type", "funnel"},
                               {"name", ""},
                               {"data", page::json_part(0)},
                               {"gap", 2},
                               {"label", {{"show", true}, {"position", "inside"}}}}})},
  };
  echarts::Page page;
  page.title = "漏斗图";
  page.charts.push_back(chart(std::move(option), "main_chart"));
  page.charts.back().parts = {name_value_records(names, values, rows)};
  publish(t, "funnel.html", page);
  return "输出漏斗图";
}

}  // namespace bx::charts
