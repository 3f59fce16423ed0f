// Force-directed network graph page.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "charts/cellplots.h"

namespace bx::charts {


std::string format_edge_value(const Value& v) {
  if (v.is_number() || v.is_int() || v.is_bool()) {
    const double d = v.as_number();
    if (std::isnan(d)) raise_value_error("cannot convert float NaN to integer");
    if (std::isinf(d)) raise_type_error("cannot convert float infinity to integer");  // OverflowError in Python
    char buf[400];
    if (d == std::trunc(d)) {
      if (v.is_int()) return std::to_string(v.as_int());
      if (std::fabs(d) < 1e15 && d != 0) return std::to_string(static_cast<long long>(d));  // exact, as "%.0f" prints it
      std::snprintf(buf, sizeof buf, "%.0f", d);
    } else {
      std::snprintf(buf, sizeof buf, "%.2f", d);
    }
    return buf;
  }
  if (v.is_empty()) raise_value_error("cannot convert float NaN to integer");
  return py_str(v);
}

namespace {
// Above this many links, edge labels show on hover only.
constexpr std::size_t kLabelledLinks = 60;
}  // namespace

std::string draw_network(const PageTarget& t, const DataTable& df, const std::string& src_col,
                         const std::string& dest_col, const std::string& edge_col,
                         const std::optional<std::string>& category_col, const std::optional<std::string>& src_size_col,
                         const std::optional<std::string>& dest_size_col, const std::string& title) {
  static const char* kColors[] = {"#5470c6", "#91cc75", "#fac858", "#ee6666", "#73c0de", "#3ba272"};
  auto in_use = [](const std::optional<std::string>& c) { return c && !c->empty(); };
  const auto& src = column(df, src_col);
  const auto& dst = column(df, dest_col);
  const auto& weight = column(df, edge_col);
  const std::vector<Value>* cat = in_use(category_col) ? &column(df, *category_col) : nullptr;
  const std::vector<Value>* src_size = in_use(src_size_col) ? &column(df, *src_size_col) : nullptr;
  const std::vector<Value>* dst_size = in_use(dest_size_col) ? &column(df, *dest_size_col) : nullptr;

  // Nodes: sources in table order, then targets; each keeps the first row
  // that names it as a source and as a target. Nodes are keyed by value and
  // written by their text, so a numeric name is never read as an index.
  struct Node {
    Value name;
    long first_src = -1, first_dst = -1;
  };
  std::vector<Node> nodes;
  CellIndex index;
  std::vector<std::size_t> link_ends(2 * df.rows());  // source, target node of each row
  auto node = [&](const Value& v) -> std::size_t {
    auto [i, fresh] = index.emplace(v, nodes.size());
    if (fresh) nodes.push_back({v});
    return i;
  };
  for (std::size_t i = 0; i < df.rows(); ++i) {
    Node& n = nodes[link_ends[2 * i] = node(src[i])];
    if (n.first_src < 0) n.first_src = static_cast<long>(i);
  }
  for (std::size_t i = 0; i < df.rows(); ++i) {
    Node& n = nodes[link_ends[2 * i + 1] = node(dst[i])];
    if (n.first_dst < 0) n.first_dst = static_cast<long>(i);
  }
  index = {};

  // Edge values are checked before anything is written: a bad one fails the
  // call as it would in the table's order (a missing or infinite weight has
  // no label, a text no width), naming its column and row.
  std::vector<double> widths(df.rows());
  for (std::size_t i = 0; i < df.rows(); ++i) {
    const Value& v = weight[i];
    try {
      if (v.is_empty() || ((v.is_number() || v.is_int() || v.is_bool()) && !std::isfinite(v.as_number())))
        (void)format_edge_value(v);
      const double w = cell_number(v, "**");
      widths[i] = w > 0 ? std::sqrt(w) * 0.8 : 0.0;
    } catch (const CallError& e) {
      throw CallError(e.kind(), std::string(e.what()) + "（权重列“" + edge_col + "”表头下第 " + std::to_string(i + 1) +
                                    " 行：" + (v.is_empty() ? std::string("空") : cell_text(v)) + "）");
    }
  }

  // Each node's label, size and category, made once; its label is kept
  // escaped, as every link end writes it.
  struct NodeEntry {
    std::string text;
    std::string name;  // the text as a JavaScript string literal
    const Value* size = nullptr;  // none: 10
    std::size_t category = 0;
  };
  std::vector<NodeEntry> entries;
  entries.reserve(nodes.size());
  std::vector<Value> category_names;
  std::unordered_map<std::string, std::size_t> category_index;
  for (const Node& n : nodes) {
    NodeEntry e;
    if (src_size || dst_size) {
      if (src_size && n.first_src >= 0 && !(*src_size)[n.first_src].is_empty()) e.size = &(*src_size)[n.first_src];
      else if (dst_size && n.first_dst >= 0 && !(*dst_size)[n.first_dst].is_empty()) e.size = &(*dst_size)[n.first_dst];
    }
    if (cat) {
      Value c = n.first_src >= 0 ? (*cat)[n.first_src] : Value();
      if (c.is_empty()) c = Value("未知");
      auto [it, fresh] = category_index.emplace(value_key(c), category_names.size());
      if (fresh) category_names.push_back(c);
      e.category = it->second;
    }
    e.text = cell_text(n.name);
    e.name = page::js_string(e.text);
    entries.push_back(std::move(e));
  }
  if (!cat) category_names.push_back(Value("默认"));
  auto write_nodes = [&](PageWriter& w) {
    w << "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const NodeEntry& e = entries[i];
      w << (i ? ",{\"name\":" : "{\"name\":") << e.name << ",\"symbolSize\":";
      if (e.size) echarts::write_cell(w, *e.size);
      else w << "10";
      w << ",\"category\":";
      if (cat) w.write_integer(static_cast<std::int64_t>(e.category));
      else w << "\"默认\"";
      w << "}";
    }
    w << "]";
  };

  // Edge labels show on every link of a small graph, on hover only in a
  // large one. The library draws no line for a loop, so its label would sit
  // on its node's own label: it shows on hover too.
  const bool many_links = df.rows() > kLabelledLinks;
  auto write_links = [&](PageWriter& w) {
    w << "[";
    for (std::size_t i = 0; i < df.rows(); ++i) {
      const std::size_t from = link_ends[2 * i], to = link_ends[2 * i + 1];
      w << (i ? ",{\"source\":" : "{\"source\":") << entries[from].name << ",\"target\":" << entries[to].name
        << ",\"value\":";
      echarts::write_cell(w, weight[i]);
      w << ",\"label\":{\"show\":";
      // Equal labels, not only the same node: two names may print alike.
      w.write_bool(!many_links && entries[from].text != entries[to].text);
      w << ",\"formatter\":";
      w.write_string(format_edge_value(weight[i]));
      w << ",\"color\":\"#666\",\"fontSize\":12},\"lineStyle\":{\"width\":";
      w.write_number(widths[i]);
      w << ",\"opacity\":0.8}}";
    }
    w << "]";
  };
  Json categories = Json::array(), legend = Json::array();
  for (std::size_t i = 0; i < category_names.size(); ++i) {
    const std::string name = cell_text(category_names[i]);
    categories.push_back({{"name", name}, {"itemStyle", {{"color", kColors[i % 6]}}}});
    legend.push_back(name);
  }
  // Readable from a handful of nodes to hundreds: with the library's
  // defaults (edge length 30, repulsion 100 whatever the size) a small graph
  // is a tangle and a large one overflows the window. The spacing shrinks
  // with the node count so the settled graph fits around the centre, the
  // layout settles before the first drawing, and a graph of many links shows
  // its edge labels on hover (and hides overlapping node labels) instead of
  // covering itself with them.
  const double n_nodes = std::max<double>(1.0, static_cast<double>(nodes.size()));
  const double spacing =
      std::clamp(300.0 / std::sqrt(n_nodes) * (n_nodes > 50 ? std::pow(50.0 / n_nodes, 0.25) : 1.0), 6.0, 160.0);
  const double repulsion = std::round(100.0 * spacing / 60.0);
  const double gravity = 0.05 * std::max(1.0, std::sqrt(n_nodes / 50.0));
  // Built member by member into reserved room: an object that grows copies
  // its members (their keys are const), and the series holds every link.
  Json series(Json::value_t::object);
  auto& members = series.get_ref<Json::object_t&>();
  members.reserve(15);
  add_members(members, "type", "graph", "name", "", "layout", "force", "data", page::json_part(0), "links",
                       page::json_part(1), "categories", std::move(categories), "force",
                       // A circular start makes the settled layout the same on every drawing.
                       record("initLayout", "circular", "repulsion", repulsion, "gravity", gravity, "friction", 0.6, "edgeLength",
                              std::round(spacing), "layoutAnimation", false),
                       "roam", true, "draggable", true, "emphasis",
                       record("focus", "adjacency", "edgeLabel", record("show", true)), "edgeSymbol",
                       Json::array({"none", "arrow"}), "edgeSymbolSize", Json::array({8, 16}), "lineStyle",
                       record("curveness", 0.3), "label",
                       record("show", true, "position", "right", "fontSize", 12, "formatter", "{b}"));
  if (many_links) add_members(members, "labelLayout", record("hideOverlap", true));
  Json option = record("title", record("text", title), "legend",
                       record("orient", "vertical", "left", "80%", "itemWidth", 14, "itemHeight", 14, "data",
                              std::move(legend)),
                       "series", Json::array({std::move(series)}));
  echarts::Page page;
  page.title = "网络图";
  auto desc = chart(std::move(option));
  desc.renderer = "svg";
  desc.parts = {write_nodes, write_links};
  page.charts.push_back(std::move(desc));
  publish(t, "network.html", page);
  return "网络图生成成功";
}

}  // namespace bx::charts
