// Word cloud, Sankey and funnel pages.
#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "charts/cellplots.h"
#include "host/log.h"

namespace bx::charts {

std::string wordcloud(const PageTarget& t, const DataTable& df, const std::string& word_column,
                      const std::string& weight_column, const std::string& title) {
  // The words go from the cells straight into the page. A row the word cloud
  // cannot draw is left out: the library stops at the first word without a
  // numeric size and the page stays blank.
  const std::size_t rows = df.rows();
  const std::vector<Value>* w = rows > 0 ? &column(df, word_column) : nullptr;
  const std::vector<Value>* v = rows > 0 ? &column(df, weight_column) : nullptr;
  std::vector<std::size_t> drawn;
  drawn.reserve(rows);
  LeftOut left_out;
  for (std::size_t i = 0; i < rows; ++i) {
    const Value& word = (*w)[i];
    const Value& weight = (*v)[i];
    if (is_blank_cell(word) || word.is_error())
      left_out.add("没有词");
    else if (!numeric_cell(weight))
      left_out.add("权重不是数字", cell_text(word));
    else
      drawn.push_back(i);
  }
  if (rows > 0 && drawn.empty())
    raise_value_error("词云图没有可画的词" + left_out.note());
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
  page.charts.back().parts = {name_value_records(w, v, &drawn)};
  publish(t, "wordcloud.html", page);
  const std::string note = left_out.note();
  if (!note.empty()) log::warning("wordcloud.html" + note);
  return "输出词云图" + note;
}

namespace {

// Which links (from[i] -> to[i], no link from a node to itself) can be drawn
// flowing one way: taken in the order of `priority` (link positions, the
// largest amounts first), a link that would close a loop with the links
// kept before it is not (false). A link between two different strongly
// connected parts of the whole graph lies on no loop; only links inside one
// part are checked, each against those kept before it.
std::vector<bool> one_way_links(std::size_t nodes, const std::vector<std::uint32_t>& from,
                                const std::vector<std::uint32_t>& to, const std::vector<std::size_t>& priority) {
  const std::size_t m = from.size();
  std::vector<bool> keep(m, true);
  // Outgoing links by node (compressed rows).
  std::vector<std::uint32_t> start(nodes + 1, 0), next(m);
  for (std::uint32_t u : from) ++start[u + 1];
  for (std::size_t i = 0; i < nodes; ++i) start[i + 1] += start[i];
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < m; ++i) next[fill[from[i]]++] = to[i];
  }
  // Strongly connected parts (Tarjan, without recursion).
  constexpr std::uint32_t kUnseen = ~std::uint32_t{0};
  std::vector<std::uint32_t> index(nodes, kUnseen), low(nodes), part(nodes, kUnseen), stack;
  std::vector<std::uint8_t> on_stack(nodes, 0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;  // node, next outgoing link
  std::uint32_t counter = 0, parts = 0;
  for (std::uint32_t root = 0; root < nodes; ++root) {
    if (index[root] != kUnseen) continue;
    auto enter = [&](std::uint32_t v) {
      index[v] = low[v] = counter++;
      stack.push_back(v);
      on_stack[v] = 1;
      calls.emplace_back(v, start[v]);
    };
    enter(root);
    while (!calls.empty()) {
      const std::uint32_t u = calls.back().first;
      if (calls.back().second < start[u + 1]) {
        const std::uint32_t v = next[calls.back().second++];
        if (index[v] == kUnseen) enter(v);
        else if (on_stack[v]) low[u] = std::min(low[u], index[v]);
        continue;
      }
      calls.pop_back();
      if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[u]);
      if (low[u] == index[u]) {
        std::uint32_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = 0;
          part[w] = parts;
        } while (w != u);
        ++parts;
      }
    }
  }
  // Inside a part, by priority: keep a link unless its target already
  // reaches its source along the links kept.
  std::vector<std::vector<std::uint32_t>> kept_out;
  std::vector<std::uint32_t> seen, queue;
  std::uint32_t stamp = 0;
  for (std::size_t i : priority) {
    if (part[from[i]] != part[to[i]]) continue;
    if (kept_out.empty()) {
      kept_out.resize(nodes);
      seen.assign(nodes, 0);
    }
    ++stamp;
    queue.assign(1, to[i]);
    seen[to[i]] = stamp;
    bool loop = false;
    for (std::size_t q = 0; q < queue.size() && !loop; ++q)
      for (std::uint32_t v : kept_out[queue[q]]) {
        if (v == from[i]) {
          loop = true;
          break;
        }
        if (seen[v] != stamp) {
          seen[v] = stamp;
          queue.push_back(v);
        }
      }
    if (loop) keep[i] = false;
    else kept_out[from[i]].push_back(to[i]);
  }
  return keep;
}

}  // namespace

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
  // Which rows become links. A Sankey diagram flows one way: the library
  // draws nothing at all once a link returns to where it came from, so such
  // links are left out (said in the status text) and the rest is drawn.
  LeftOut left_out;
  std::vector<std::size_t> candidates;  // positions along the sorted rows
  candidates.reserve(order.size());
  auto flow_label = [&](std::size_t row) { return cell_text(src[row]) + "→" + cell_text(dst[row]); };
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t row = order[k];
    const bool no_source = is_blank_cell(src[row]), no_target = is_blank_cell(dst[row]);
    if (no_source || no_target || amount[row].is_empty())
      left_out.add("缺少来源、去向或数值", no_source && no_target ? "" : flow_label(row));
    else if (src_name[row] == dst_name[row]) left_out.add("来源与去向相同", flow_label(row));
    else candidates.push_back(k);
  }
  std::vector<std::uint32_t> from(candidates.size()), to(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    from[i] = src_name[order[candidates[i]]];
    to[i] = dst_name[order[candidates[i]]];
  }
  // The larger flow stays: a loop loses its smallest flows first.
  std::vector<std::size_t> priority(candidates.size());
  for (std::size_t i = 0; i < priority.size(); ++i) priority[i] = i;
  std::stable_sort(priority.begin(), priority.end(), [&](std::size_t a, std::size_t b) {
    return amounts[order[candidates[a]]] > amounts[order[candidates[b]]];
  });
  const std::vector<bool> one_way = one_way_links(names, from, to, priority);
  std::vector<bool> kept(order.size(), false);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (one_way[i]) kept[candidates[i]] = true;
    else left_out.add("成环", flow_label(order[candidates[i]]));
  }
  if (rows > 0 && left_out.count() == rows) raise_value_error("桑基图没有可画的流向" + left_out.note());

  // Nodes in order of first appearance along the links drawn, with their
  // totals and the colour of the first of those links that names them
  // (colours go to categories in order of first appearance along all the
  // sorted rows). What the links write is laid out in link order.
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
  std::vector<Link> links;
  links.reserve(order.size() - left_out.count());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t row = order[k];
    const char* color = kPalette[0];
    if (has_color) {
      std::uint32_t& c = color_of_category[row_category[row]];
      if (c == kNone) c = colors++;
      color = kPalette[c % 10];
    }
    if (!kept[k]) continue;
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
    Link& l = links.emplace_back();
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
  const std::string note = left_out.note();
  if (!note.empty()) log::warning("chart.html" + note);
  return "输出桑基图" + note;
}

std::string funnel(const PageTarget& t, const DataTable& df, const std::string& x, const std::string& y,
                   const std::string& title) {
  // The items go from the cells straight into the page, one per row. A row
  // without a numeric value is left out and said: the library would size
  // every layer of the funnel wrong around it.
  const std::size_t rows = df.rows();
  const std::vector<Value>* names = rows > 0 ? &column(df, x) : nullptr;
  const std::vector<Value>* values = rows > 0 ? &column(df, y) : nullptr;
  std::vector<std::size_t> kept;
  kept.reserve(rows);
  LeftOut left_out;
  for (std::size_t i = 0; i < rows; ++i) {
    const Value& value = (*values)[i];
    if (is_blank_cell(value))
      left_out.add("没有数值", cell_text((*names)[i]));
    else if (!numeric_cell(value))
      left_out.add("数值不是数字", cell_text((*names)[i]));
    else
      kept.push_back(i);
  }
  if (rows > 0 && kept.empty()) raise_value_error("漏斗图没有可画的阶段" + left_out.note());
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
  page.charts.back().parts = {name_value_records(names, values, &kept)};
  publish(t, "funnel.html", page);
  const std::string note = left_out.note();
  if (!note.empty()) log::warning("funnel.html" + note);
  return "输出漏斗图" + note;
}

}  // namespace bx::charts
