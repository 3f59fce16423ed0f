// Word cloud, Sankey and funnel pages.
#include <unordered_map>

#include "charts/cellplots.h"

namespace bx::charts {

using echarts::cell_json;

std::string wordcloud(const PageTarget& t, const DataTable& df, const std::string& word_column,
                      const std::string& weight_column, const std::string& title) {
  Json words = Json::array();
  if (df.rows() > 0) {
    const auto& w = column(df, word_column);
    const auto& v = column(df, weight_column);
    for (std::size_t i = 0; i < df.rows(); ++i) words.push_back({{"name", cell_json(w[i])}, {"value", cell_json(v[i])}});
  }
  Json option = {
      {"title", {{"text", title}}},
      {"series", Json::array({{{"type", "wordCloud"},
                               {"name", ""},
                               {"data", std::move(words)},
                               {"sizeRange", {20, 100}},
                               {"textStyle", {{"fontFamily", "cursive"}}}}})},
  };
  echarts::Page page;
  page.title = "词云图";
  page.word_cloud = true;
  page.charts.push_back(chart(std::move(option)));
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

  std::vector<std::string> labels;
  labels.reserve(nodes.size());
  Json node_records = Json::array();
  node_records.get_ref<Json::array_t&>().reserve(nodes.size());
  for (const Node& n : nodes) {
    labels.push_back(py_str(n.name) + ": " + format_thousands(n.total));
    node_records.push_back(record("name", labels.back(), "itemStyle", record("color", color_of_row(n.first_row))));
  }
  Json links = Json::array();
  links.get_ref<Json::array_t&>().reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t row = order[k];
    links.push_back(record("source", labels[link_ends[2 * k]], "target", labels[link_ends[2 * k + 1]], "value",
                           cell_json(amount[row]), "itemStyle", record("color", color_of_row(row))));
  }
  // Built member by member into reserved room: an object that grows copies
  // its members (their keys are const), and these hold every link.
  Json option = record(
      "title",
      record("text", title.empty() ? "Sankey-岚砚插件" : title, "subtext", "数据来源:ifind  制图:" + url_host(docs_url(t))),
      "series",
      Json::array({record("type", "sankey", "name", "sankey", "data", std::move(node_records), "links", std::move(links),
                          "lineStyle", record("opacity", 0.2, "curveness", 0.5), "label", record("position", "right"))}));
  echarts::Page page;
  page.title = "桑基图";
  page.charts.push_back(chart(std::move(option)));
  publish(t, "chart.html", page);
  return "输出桑基图";
}

std::string funnel(const PageTarget& t, const DataTable& df, const std::string& x, const std::string& y,
                   const std::string& title) {
  Json items = Json::array();
  if (df.rows() > 0) {
    const auto& names = column(df, x);
    const auto& values = column(df, y);
    for (std::size_t i = 0; i < df.rows(); ++i)
      items.push_back({{"name", cell_json(names[i])}, {"value", cell_json(values[i])}});
  }
  Json option = {
      {"title", {{"text", title}}},
      {"tooltip", {{"trigger", "item"}, {"formatter", "{a} <br/>{b} : {c}%"}}},
      {"series", Json::array({{{"type", "funnel"},
                               {"name", ""},
                               {"data", std::move(items)},
                               {"gap", 2},
                               {"label", {{"show", true}, {"position", "inside"}}}}})},
  };
  echarts::Page page;
  page.title = "漏斗图";
  page.charts.push_back(chart(std::move(option), "main_chart"));
  publish(t, "funnel.html", page);
  return "输出漏斗图";
}

}  // namespace bx::charts
