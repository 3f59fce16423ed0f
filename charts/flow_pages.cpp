// Word cloud, Sankey and funnel pages.
#include <cstdint>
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

  // First the cells are read in table order, where they lie in memory: each
  // name and category becomes a number (looked up once per link end), each
  // amount a double. A text or error amount fails the call from the first
  // such link in link order, as Python's sum over the sorted rows would.
  constexpr std::uint32_t kNone = ~std::uint32_t{0};
  constexpr std::size_t kNoRow = ~std::size_t{0};
  const std::size_t rows = df.rows();
  std::size_t names = 0;
  std::vector<std::uint32_t> src_name(rows), dst_name(rows), row_category(has_color ? rows : 0);
  std::vector<double> amounts(rows);
  std::vector<std::uint8_t> plain(rows);  // a number cell: written as the double itself
  std::size_t categories = 0;
  {
    CellIndex name_index, category_index;
    auto name_of = [&](const Value& v) {
      auto [i, fresh] = name_index.emplace(v, names);
      if (fresh) ++names;
      return static_cast<std::uint32_t>(i);
    };
    bool bad_amount = false;
    for (std::size_t row = 0; row < rows; ++row) {
      src_name[row] = name_of(src[row]);
      dst_name[row] = name_of(dst[row]);
      const Value& a = amount[row];
      if (a.is_text() || a.is_error()) bad_amount = true;
      else amounts[row] = cell_number(a);
      plain[row] = a.type() == Value::Type::kNumber;
      if (has_color) {
        auto [c, fresh] = category_index.emplace(cat[row], categories);
        if (fresh) ++categories;
        row_category[row] = static_cast<std::uint32_t>(c);
      }
    }
    if (bad_amount)
      for (std::size_t row : order) cell_number(amount[row]);
  }

  // Nodes in order of first appearance along the sorted rows, with their
  // totals and the colour of the first sorted row that names them (colours
  // go to categories in order of first appearance too). What the links
  // write is laid out in link order.
  struct Node {
    const Value* name;
    double total = 0;
    const char* color;
  };
  std::vector<Node> nodes;
  std::vector<std::uint32_t> node_of_name(names, kNone);
  std::vector<std::uint32_t> color_of_category(categories, kNone);
  std::uint32_t colors = 0;
  struct Link {
    std::uint32_t source, target;
    const char* color;
    double amount;
    std::size_t row;  // kNoRow, or the row whose amount cell is not a number
  };
  std::vector<Link> links(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t row = order[k];
    const char* color = kPalette[0];
    if (has_color) {
      std::uint32_t& c = color_of_category[row_category[row]];
      if (c == kNone) c = colors++;
      color = kPalette[c % 10];
    }
    // A node is labelled by the cell that names it first along the links
    // (1 and 1.0 are one node, printed as the first shows it).
    auto node_of = [&](std::uint32_t name, const Value& cell) {
      std::uint32_t& i = node_of_name[name];
      if (i == kNone) {
        i = static_cast<std::uint32_t>(nodes.size());
        nodes.push_back({&cell, 0, color});
      }
      return i;
    };
    const double a = amounts[row];
    Link& l = links[k];
    nodes[l.source = node_of(src_name[row], src[row])].total += a;
    nodes[l.target = node_of(dst_name[row], dst[row])].total += a;
    l.color = color;
    l.amount = a;
    l.row = plain[row] ? kNoRow : row;
  }
  std::vector<std::uint32_t>().swap(src_name);
  std::vector<std::uint32_t>().swap(dst_name);
  std::vector<double>().swap(amounts);

  // Each label is made and escaped once per node; the node and link arrays
  // are written from these straight into the page.
  std::vector<std::string> labels;
  labels.reserve(nodes.size());
  for (const Node& n : nodes) labels.push_back(page::js_string(py_str(*n.name) + ": " + format_thousands(n.total)));
  auto write_color = [](PageWriter& w, const char* color) { w << "{\"color\":\"" << color << "\"}"; };
  auto write_nodes = [&](PageWriter& w) {
    w << "[";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      w << (i ? ",{\"name\":" : "{\"name\":") << labels[i] << ",\"itemStyle\":";
      write_color(w, nodes[i].color);
      w << "}";
    }
    w << "]";
  };
  auto write_links = [&](PageWriter& w) {
    w << "[";
    for (std::size_t k = 0; k < links.size(); ++k) {
      const Link& l = links[k];
      w << (k ? ",{\"source\":" : "{\"source\":") << labels[l.source] << ",\"target\":" << labels[l.target]
        << ",\"value\":";
      if (l.row == kNoRow) w.write_number(l.amount);
      else echarts::write_cell(w, amount[l.row]);
      w << ",\"itemStyle\":";
      write_color(w, l.color);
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
