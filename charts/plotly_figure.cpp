#include "charts/plotly_figure.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "charts/chart_common.h"
#include "core/status.h"

namespace bx::charts::plotly {

const std::vector<std::string> kPlotlyColors = {"#636efa", "#EF553B", "#00cc96", "#ab63fa", "#FFA15A",
                                                "#19d3f3", "#FF6692", "#B6E880", "#FF97FF", "#FECB52"};
const std::vector<std::string> kD3Colors = {"#1F77B4", "#FF7F0E", "#2CA02C", "#D62728", "#9467BD",
                                            "#8C564B", "#E377C2", "#7F7F7F", "#BCBD22", "#17BECF"};

namespace {

const std::vector<std::string> kSymbols = {"circle", "diamond", "square", "x", "cross"};
const std::vector<std::string> kDashes = {"solid", "dot", "dash", "longdash", "dashdot", "longdashdot"};

enum class Frame { kCartesian, kScene, kPolar, kMap, kDomain };

struct KindTraits {
  const char* name;
  const char* trace_type;
  Frame frame;
  std::vector<std::string> positions;  // the data attributes taken from columns, in hover order
  std::vector<std::string> options;    // options beyond the common ones
};

const std::vector<std::string> kCommon = {"title", "labels", "hover_name", "hover_data", "color"};

const std::vector<KindTraits>& kind_table() {
  static const std::vector<KindTraits> s = {
      {"scatter", "scatter", Frame::kCartesian, {"x", "y"},
       {"x", "y", "size", "symbol", "animation_frame", "animation_group", "range_x", "range_y"}},
      {"scatter_3d", "scatter3d", Frame::kScene, {"x", "y", "z"}, {"x", "y", "z", "size", "symbol"}},
      {"scatter_polar", "scatterpolar", Frame::kPolar, {"r", "theta"}, {"r", "theta", "size", "symbol"}},
      {"scatter_map", "scattermapbox", Frame::kMap, {"lat", "lon"},
       {"lat", "lon", "size", "zoom", "center", "map_style"}},
      {"line", "scatter", Frame::kCartesian, {"x", "y"},
       {"x", "y", "line_group", "line_dash", "markers", "animation_frame", "animation_group", "range_x", "range_y"}},
      {"line_3d", "scatter3d", Frame::kScene, {"x", "y", "z"}, {"x", "y", "z", "line_group", "line_dash", "markers"}},
      {"line_map", "scattermapbox", Frame::kMap, {"lat", "lon"},
       {"lat", "lon", "line_group", "zoom", "center", "map_style"}},
      {"area", "scatter", Frame::kCartesian, {"x", "y"},
       {"x", "y", "line_group", "markers", "animation_frame", "animation_group", "range_x", "range_y"}},
      {"bar", "bar", Frame::kCartesian, {"x", "y"},
       {"x", "y", "animation_frame", "animation_group", "range_x", "range_y"}},
      {"violin", "violin", Frame::kCartesian, {"x", "y"}, {"x", "y", "points", "range_x", "range_y"}},
      {"box", "box", Frame::kCartesian, {"x", "y"}, {"x", "y", "points", "range_x", "range_y"}},
      {"ecdf", "scatter", Frame::kCartesian, {"x"}, {"x", "markers", "range_x", "range_y"}},
      {"strip", "box", Frame::kCartesian, {"x", "y"}, {"x", "y", "range_x", "range_y"}},
      {"histogram", "histogram", Frame::kCartesian, {"x", "y"},
       {"x", "y", "nbins", "histfunc", "range_x", "range_y"}},
      {"pie", "pie", Frame::kDomain, {}, {"names", "values", "hole"}},
      {"treemap", "treemap", Frame::kDomain, {}, {"path", "names", "parents", "values", "branchvalues"}},
      {"sunburst", "sunburst", Frame::kDomain, {}, {"path", "names", "parents", "values", "branchvalues"}},
  };
  return s;
}

const KindTraits& traits_of(const std::string& kind) {
  for (const auto& s : kind_table())
    if (kind == s.name) return s;
  raise_value_error("unknown figure kind '" + kind + "'");
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Reads options against one kind: which options are given, the columns they
// name, and the shown names of columns.
class Opts {
 public:
  Opts(const KindTraits& traits, const DataTable& df, const Json& options) : traits_(traits), df_(df), o_(options) {
    if (!o_.is_object()) raise_type_error(std::string(traits.name) + "() options must be a mapping");
    for (const auto& [k, v] : o_.items()) {
      if (!contains(kCommon, k) && !contains(traits.options, k))
        raise_type_error(std::string(traits.name) + "() got an unexpected keyword argument '" + k + "'");
    }
    if (o_.contains("labels") && !o_["labels"].is_null() && !o_["labels"].is_object())
      raise_type_error("labels must be a mapping of column names to shown names");
  }

  bool given(const std::string& k) const { return o_.contains(k) && !o_[k].is_null() && !(o_[k].is_string() && o_[k].get<std::string>().empty()); }
  const Json& raw(const std::string& k) const { return o_[k]; }

  // A column option: its name (checked against the table) or nullopt.
  std::optional<std::string> column(const std::string& k) const {
    if (!given(k)) return std::nullopt;
    const Json& v = o_[k];
    if (!v.is_string()) raise_type_error("option '" + k + "' must name a column");
    const std::string name = v.get<std::string>();
    df_.index_of(name);  // KeyError naming the column
    return name;
  }
  std::string required(const std::string& k) const {
    auto c = column(k);
    if (!c) raise_value_error(std::string(traits_.name) + "() needs the option '" + k + "'");
    return *c;
  }
  // A list-of-columns option (one name or a list).
  std::vector<std::string> columns(const std::string& k) const {
    std::vector<std::string> out;
    if (!given(k)) return out;
    const Json& v = o_[k];
    auto add = [&](const Json& e) {
      if (!e.is_string()) raise_type_error("option '" + k + "' must list column names");
      df_.index_of(e.get<std::string>());
      out.push_back(e.get<std::string>());
    };
    if (v.is_array())
      for (const auto& e : v) add(e);
    else
      add(v);
    return out;
  }
  std::string label(const std::string& col) const {
    if (o_.contains("labels") && o_["labels"].is_object() && o_["labels"].contains(col) && o_["labels"][col].is_string())
      return o_["labels"][col].get<std::string>();
    return col;
  }
  std::optional<std::string> title() const {
    if (!given("title")) return std::nullopt;
    const Json& t = o_["title"];
    return t.is_string() ? t.get<std::string>() : t.dump();
  }
  bool flag(const std::string& k) const {
    if (!given(k)) return false;
    const Json& v = o_[k];
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    return true;
  }
  Json range(const std::string& k) const {
    const Json& v = o_[k];
    if (!v.is_array() || v.size() != 2) raise_value_error("option '" + k + "' must be two numbers (low, high)");
    return v;
  }

 private:
  const KindTraits& traits_;
  const DataTable& df_;
  const Json& o_;
};

// Value shown in a hover line or a trace name.
std::string shown(const Value& v) { return v.is_empty() ? "" : cell_text(v); }

struct Grouper {
  std::string role;  // color, symbol, line_dash, line_group, animation_frame
  std::string column;
  bool in_name = false;
  std::vector<Value> order;        // distinct values, first appearance
  std::vector<std::uint32_t> code;  // per row: the position of its value in `order`
};

Grouper make_grouper(const DataTable& df, std::string role, std::string column, bool in_name) {
  Grouper g{std::move(role), std::move(column), in_name, {}, {}};
  // Texts are looked up by their own characters (the table outlives the
  // maps), other cells by their equality key.
  std::unordered_map<std::string_view, std::uint32_t> texts;
  std::unordered_map<std::string, std::uint32_t> others;
  const auto& col = df.column(g.column);
  g.code.reserve(col.size());
  for (const Value& v : col) {
    const auto next = static_cast<std::uint32_t>(g.order.size());
    std::uint32_t code;
    bool fresh;
    if (v.is_text()) {
      auto r = texts.emplace(std::string_view(v.as_text()), next);
      code = r.first->second, fresh = r.second;
    } else {
      auto r = others.emplace(value_key(v), next);
      code = r.first->second, fresh = r.second;
    }
    if (fresh) g.order.push_back(v);
    g.code.push_back(code);
  }
  return g;
}

Json column_json(const std::vector<Value>& col, const std::vector<std::size_t>& rows) {
  Json a = Json::array();
  auto& items = a.get_ref<Json::array_t&>();
  items.reserve(rows.size());
  for (std::size_t r : rows) items.emplace_back(cell_json(col[r]));
  return a;
}

Json axis(const char* anchor, const std::optional<std::string>& title) {
  Json a = {{"anchor", anchor}, {"domain", {0.0, 1.0}}};
  if (title) a["title"] = {{"text", *title}};
  return a;
}

Json animation_settings(int duration, bool redraw) {
  return Json{{"frame", {{"duration", duration}, {"redraw", redraw}}},
              {"mode", "immediate"},
              {"fromcurrent", true},
              {"transition", {{"duration", duration}, {"easing", "linear"}}}};
}

// Play/pause buttons and the frame slider of an animated figure.
void add_animation_controls(Json& layout, const std::string& frame_label, const std::vector<std::string>& names,
                            bool redraw) {
  Json play = {{"args", {nullptr, animation_settings(500, redraw)}}, {"label", "&#9654;"}, {"method", "animate"}};
  Json pause = {{"args", {Json::array({nullptr}), animation_settings(0, redraw)}},
                {"label", "&#9724;"},
                {"method", "animate"}};
  layout["updatemenus"] = Json::array({Json{{"buttons", {play, pause}},
                                            {"direction", "left"},
                                            {"pad", {{"r", 10}, {"t", 70}}},
                                            {"showactive", false},
                                            {"type", "buttons"},
                                            {"x", 0.1},
                                            {"xanchor", "right"},
                                            {"y", 0},
                                            {"yanchor", "top"}}});
  Json steps = Json::array();
  for (const auto& n : names)
    steps.push_back(
        {{"args", {Json::array({n}), animation_settings(0, redraw)}}, {"label", n}, {"method", "animate"}});
  layout["sliders"] = Json::array({Json{{"active", 0},
                                        {"currentvalue", {{"prefix", frame_label + "="}}},
                                        {"len", 0.9},
                                        {"pad", {{"b", 10}, {"t", 60}}},
                                        {"steps", steps},
                                        {"x", 0.1},
                                        {"xanchor", "left"},
                                        {"y", 0},
                                        {"yanchor", "top"}}});
}

void finish_layout(Json& layout, const Opts& o) {
  if (auto t = o.title())
    layout["title"] = {{"text", *t}};
  else
    layout["margin"] = {{"t", 60}};
}

// Hover lines, one per shown name: a column in two roles
// keeps its first place and takes its last role.
class HoverLines {
 public:
  void put(const std::string& label, const std::string& value) {
    for (auto& l : lines_)
      if (l.first == label) {
        l.second = value;
        return;
      }
    lines_.emplace_back(label, value);
  }
  std::string text() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) out += (i ? "<br>" : "") + lines_[i].first + "=" + lines_[i].second;
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

Json customdata(const DataTable& df, const std::vector<std::string>& columns, const std::vector<std::size_t>& rows) {
  Json cd = Json::array();
  for (std::size_t r : rows) {
    Json row = Json::array();
    for (const auto& c : columns) row.push_back(cell_json(df.at(r, c)));
    cd.push_back(row);
  }
  return cd;
}

std::string customdata_ref(std::size_t i) { return "%{customdata[" + std::to_string(i) + "]}"; }

// ---- Kinds drawn with traces per group ------------------------------------------

Json build_grouped(const KindTraits& traits, const DataTable& df, const Opts& o) {
  const std::string kind = traits.name;
  const bool is_line = kind == "line" || kind == "line_3d" || kind == "line_map";
  const bool is_area = kind == "area";
  const bool is_dist = kind == "violin" || kind == "box" || kind == "strip";
  const bool is_hist = kind == "histogram";
  const bool is_ecdf = kind == "ecdf";

  // Positions.
  std::vector<std::pair<std::string, std::string>> pos;  // attribute, column
  for (const auto& p : traits.positions) {
    const bool needed = !(is_hist && p == "y") && !(is_dist && p == "x");
    if (needed)
      pos.emplace_back(p, o.required(p));
    else if (auto c = o.column(p))
      pos.emplace_back(p, *c);
  }
  auto pos_col = [&](const std::string& attr) -> std::optional<std::string> {
    for (const auto& [a, c] : pos)
      if (a == attr) return c;
    return std::nullopt;
  };

  // Groups.
  std::vector<Grouper> groupers;
  if (auto c = o.column("color")) groupers.push_back(make_grouper(df, "color", *c, true));
  if (contains(traits.options, "symbol"))
    if (auto c = o.column("symbol")) groupers.push_back(make_grouper(df, "symbol", *c, true));
  if (contains(traits.options, "line_dash"))
    if (auto c = o.column("line_dash")) groupers.push_back(make_grouper(df, "line_dash", *c, true));
  std::optional<Grouper> frames;
  if (contains(traits.options, "animation_frame"))
    if (auto c = o.column("animation_frame")) frames = make_grouper(df, "animation_frame", *c, false);
  if (contains(traits.options, "line_group"))
    if (auto c = o.column("line_group")) groupers.push_back(make_grouper(df, "line_group", *c, false));
  std::optional<std::string> group_ids;
  if (contains(traits.options, "animation_group")) group_ids = o.column("animation_group");

  const auto size_col = contains(traits.options, "size") ? o.column("size") : std::nullopt;
  const auto hover_name = o.column("hover_name");
  const auto hover_data = o.columns("hover_data");

  // Rows of each trace, keyed by (frame, group positions...).
  std::map<std::vector<std::size_t>, std::vector<std::size_t>> traces;
  {
    // Rows are first bucketed by one number (the key in mixed radix), then
    // the few buckets are keyed by their position vectors.
    std::vector<const Grouper*> all;
    if (frames) all.push_back(&*frames);
    for (const auto& g : groupers) all.push_back(&g);
    long double span = 1;
    for (const Grouper* g : all) span *= static_cast<long double>(g->order.size() + 1);
    if (span >= 1.8e19L) raise_value_error("too many distinct group combinations to draw");
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> buckets;
    std::uint64_t last_key = ~std::uint64_t{0};
    std::vector<std::size_t>* last = nullptr;
    for (std::size_t r = 0; r < df.rows(); ++r) {
      std::uint64_t k = 0;
      for (const Grouper* g : all) k = k * (g->order.size() + 1) + g->code[r];
      if (k != last_key || !last) {
        last = &buckets[k];
        last_key = k;
      }
      last->push_back(r);
    }
    for (auto& [k, rows] : buckets) {
      std::vector<std::size_t> key;
      key.push_back(frames ? frames->code[rows[0]] : 0);
      for (const auto& g : groupers) key.push_back(g.code[rows[0]]);
      traces[key] = std::move(rows);
    }
  }

  double size_max = 0;
  if (size_col)
    for (const Value& v : df.column(*size_col))
      if (!v.is_empty()) size_max = std::max(size_max, cell_number(v));

  std::string legend_title;
  for (const auto& g : groupers)
    if (g.in_name) {
      const std::string l = o.label(g.column);
      bool dup = false;
      for (const auto& h : groupers)
        if (&h != &g && h.in_name && h.column == g.column && &h < &g) dup = true;
      if (!dup) legend_title += (legend_title.empty() ? "" : ", ") + l;
    }

  std::vector<Json> frame_data(frames ? frames->order.size() : 1, Json::array());
  std::set<std::string> seen_names;  // legend entries of the current frame
  std::size_t current_frame = 0;
  for (const auto& [key, rows] : traces) {
    if (key[0] != current_frame) {
      current_frame = key[0];
      seen_names.clear();
    }
    Json t = Json::object();
    // Name, colours and the group lines of the hover template.
    std::string name, hover;
    std::string color = kPlotlyColors[0], symbol = "circle", dash = "solid";
    std::set<std::string> named_columns;
    for (std::size_t i = 0; i < groupers.size(); ++i) {
      const Grouper& g = groupers[i];
      const std::size_t k = key[i + 1];
      const Value& v = g.order[k];
      if (g.role == "color") color = kPlotlyColors[k % kPlotlyColors.size()];
      if (g.role == "symbol") symbol = kSymbols[k % kSymbols.size()];
      if (g.role == "line_dash") dash = kDashes[k % kDashes.size()];
      if (g.in_name && named_columns.insert(g.column).second) name += (name.empty() ? "" : ", ") + shown(v);
      hover += o.label(g.column) + "=" + shown(v) + "<br>";
    }
    if (frames) hover += o.label(frames->column) + "=" + shown(frames->order[key[0]]) + "<br>";
    const bool show_legend = !name.empty() && seen_names.insert(name).second;

    std::vector<std::size_t> order = rows;
    Json x_json, y_json;
    if (is_ecdf) {
      const auto& xs = df.column(*pos_col("x"));
      std::vector<std::size_t> kept;
      for (std::size_t r : rows)
        if (!xs[r].is_empty()) kept.push_back(r);
      std::stable_sort(kept.begin(), kept.end(),
                       [&](std::size_t a, std::size_t b) { return cell_number(xs[a]) < cell_number(xs[b]); });
      order = kept;
      x_json = column_json(xs, order);
      y_json = Json::array();
      for (std::size_t i = 0; i < order.size(); ++i)
        y_json.push_back(static_cast<double>(i + 1) / static_cast<double>(order.size()));
    }

    if (!hover_data.empty()) t["customdata"] = customdata(df, hover_data, order);
    // Hover template: groups, positions, size, hover data.
    if (hover_name) hover = "<b>%{hovertext}</b><br><br>" + hover;
    if (is_ecdf) {
      hover += o.label(*pos_col("x")) + "=%{x}<br>probability=%{y}";
    } else if (is_hist) {
      hover += o.label(*pos_col("x")) + "=%{x}<br>";
      hover += pos_col("y") ? "sum of " + o.label(*pos_col("y")) + "=%{y}" : std::string("count=%{y}");
    } else {
      HoverLines lines;
      for (const auto& [attr, col] : pos) lines.put(o.label(col), "%{" + attr + "}");
      if (size_col) lines.put(o.label(*size_col), "%{marker.size}");
      for (std::size_t i = 0; i < hover_data.size(); ++i) lines.put(o.label(hover_data[i]), customdata_ref(i));
      hover += lines.text();
    }
    if (is_ecdf || is_hist)
      for (std::size_t i = 0; i < hover_data.size(); ++i)
        hover += "<br>" + o.label(hover_data[i]) + "=%{customdata[" + std::to_string(i) + "]}";
    t["hovertemplate"] = hover + "<extra></extra>";
    if (hover_name) t["hovertext"] = column_json(df.column(*hover_name), order);
    if (group_ids) t["ids"] = column_json(df.column(*group_ids), order);
    t["legendgroup"] = name;

    // Marks.
    if (is_line || is_area || is_ecdf) {
      Json line = Json::object();
      if (!is_ecdf) line["color"] = color;
      if (!is_area) line["dash"] = dash;
      if (is_ecdf) line["shape"] = "hv";
      if (traits.frame == Frame::kMap) line.erase("dash");
      t["line"] = line;
      if (traits.frame != Frame::kMap) {
        t["marker"] = is_ecdf ? Json{{"color", color}, {"symbol", symbol}} : Json{{"symbol", symbol}};
      }
      t["mode"] = o.flag("markers") ? "lines+markers" : "lines";
    } else if (kind == "bar" || is_hist) {
      t["marker"] = {{"color", color}, {"pattern", {{"shape", ""}}}};
    } else if (is_dist) {
      t["marker"] = {{"color", color}};
    } else {  // scatter kinds
      Json marker = {{"color", color}};
      if (size_col) {
        marker["size"] = column_json(df.column(*size_col), order);
        marker["sizemode"] = "area";
        marker["sizeref"] = size_max > 0 ? size_max / (20.0 * 20.0) : 1.0;
      }
      if (traits.frame != Frame::kMap) marker["symbol"] = symbol;
      t["marker"] = marker;
      t["mode"] = "markers";
    }
    t["name"] = name;
    if (kind == "bar" || is_hist || is_dist) {
      t["alignmentgroup"] = "True";
      t["offsetgroup"] = name;
    }
    if (is_hist) {
      t["bingroup"] = "x";
      if (pos_col("y")) t["histfunc"] = "sum";
      if (o.given("histfunc")) t["histfunc"] = o.raw("histfunc");
      if (o.given("nbins")) t["nbinsx"] = o.raw("nbins");
    }
    if (kind == "bar") t["textposition"] = "auto";
    if (kind == "violin") {
      t["box"] = {{"visible", false}};
      t["scalegroup"] = "True";
      if (o.given("points")) t["points"] = o.raw("points");
    }
    if (kind == "box") {
      t["notched"] = false;
      if (o.given("points")) t["boxpoints"] = o.raw("points");
    }
    if (kind == "strip") {
      t["boxpoints"] = "all";
      t["fillcolor"] = "rgba(255,255,255,0)";
      t["hoveron"] = "points";
      t["line"] = {{"color", "rgba(255,255,255,0)"}};
      t["pointpos"] = 0;
    }
    if (is_area) t["stackgroup"] = "1";
    t["showlegend"] = show_legend;

    // Data.
    if (is_ecdf) {
      t["x"] = x_json;
      t["y"] = y_json;
    } else {
      for (const auto& [attr, col] : pos) t[attr] = column_json(df.column(col), order);
    }
    if (is_dist) {
      t["x0"] = " ";
      t["y0"] = " ";
    }
    switch (traits.frame) {
      case Frame::kCartesian:
        t["orientation"] = "v";
        t["xaxis"] = "x";
        t["yaxis"] = "y";
        break;
      case Frame::kScene: t["scene"] = "scene"; break;
      case Frame::kPolar: t["subplot"] = "polar"; break;
      case Frame::kMap: t["subplot"] = "mapbox"; break;
      case Frame::kDomain: break;
    }
    t["type"] = traits.trace_type;
    frame_data[key[0]].push_back(std::move(t));
  }

  // Layout.
  Json layout = Json::object();
  switch (traits.frame) {
    case Frame::kCartesian: {
      std::optional<std::string> xt;
      if (pos_col("x")) xt = o.label(*pos_col("x"));
      std::string yt;
      if (is_ecdf)
        yt = "probability";
      else if (is_hist)
        yt = pos_col("y") ? "sum of " + o.label(*pos_col("y")) : "count";
      else
        yt = o.label(*pos_col("y"));
      layout["xaxis"] = axis("y", xt);
      layout["yaxis"] = axis("x", yt);
      if (is_ecdf) layout["yaxis"]["rangemode"] = "tozero";
      if (o.given("range_x")) layout["xaxis"]["range"] = o.range("range_x");
      if (o.given("range_y")) layout["yaxis"]["range"] = o.range("range_y");
      break;
    }
    case Frame::kScene:
      layout["scene"] = {{"domain", {{"x", {0.0, 1.0}}, {"y", {0.0, 1.0}}}},
                         {"xaxis", {{"title", {{"text", o.label(*pos_col("x"))}}}}},
                         {"yaxis", {{"title", {{"text", o.label(*pos_col("y"))}}}}},
                         {"zaxis", {{"title", {{"text", o.label(*pos_col("z"))}}}}}};
      break;
    case Frame::kPolar:
      layout["polar"] = {{"domain", {{"x", {0.0, 1.0}}, {"y", {0.0, 1.0}}}},
                         {"angularaxis", {{"direction", "clockwise"}, {"rotation", 90}}}};
      break;
    case Frame::kMap: {
      double lat = 0, lon = 0;
      double lat0 = 90, lat1 = -90, lon0 = 180, lon1 = -180;
      std::size_t n = 0;
      const auto& la = df.column(*pos_col("lat"));
      const auto& lo = df.column(*pos_col("lon"));
      for (std::size_t r = 0; r < df.rows(); ++r) {
        if (la[r].is_empty() || lo[r].is_empty()) continue;
        const double a = cell_number(la[r]), b = cell_number(lo[r]);
        lat += a;
        lon += b;
        lat0 = std::min(lat0, a), lat1 = std::max(lat1, a), lon0 = std::min(lon0, b), lon1 = std::max(lon1, b);
        ++n;
      }
      // Without a zoom the map shows every point: a tile of zoom z spans
      // 360/2^z degrees; the window holds about two tiles across.
      double zoom = 8;
      if (n > 1) {
        const double span = std::max({lon1 - lon0, (lat1 - lat0) * 1.5, 1e-6});
        zoom = std::clamp(std::floor(std::log2(360.0 * 2 / span)) - 1, 1.0, 12.0);
      }
      Json center = n ? Json{{"lat", lat / n}, {"lon", lon / n}} : Json{{"lat", 0}, {"lon", 0}};
      if (o.given("center")) center = o.raw("center");
      layout["mapbox"] = {{"domain", {{"x", {0.0, 1.0}}, {"y", {0.0, 1.0}}}},
                          {"center", center},
                          {"zoom", o.given("zoom") ? o.raw("zoom") : Json(zoom)},
                          {"style", o.given("map_style") ? o.raw("map_style") : Json("open-street-map")}};
      break;
    }
    case Frame::kDomain: break;
  }
  Json legend = Json::object();
  if (!legend_title.empty()) legend["title"] = {{"text", legend_title}};
  legend["tracegroupgap"] = 0;
  if (size_col) legend["itemsizing"] = "constant";
  layout["legend"] = legend;
  finish_layout(layout, o);
  if (kind == "bar" || is_hist) layout["barmode"] = "relative";
  if (kind == "violin") layout["violinmode"] = "group";
  if (kind == "box" || kind == "strip") layout["boxmode"] = "group";

  Json fig = {{"data", frame_data.front()}, {"layout", layout}};
  if (frames) {
    std::vector<std::string> names;
    Json fr = Json::array();
    for (std::size_t i = 0; i < frames->order.size(); ++i) {
      names.push_back(shown(frames->order[i]));
      fr.push_back({{"data", frame_data[i]}, {"name", names.back()}});
    }
    add_animation_controls(fig["layout"], o.label(frames->column), names, std::string(traits.trace_type) != "scatter");
    fig["frames"] = fr;
  }
  return fig;
}

// ---- Pie and the flat hierarchy ------------------------------------------------

// One colour of the qualitative sequence per distinct value, in order of
// first appearance, for each row.
Json discrete_colors(const DataTable& df, const std::string& column) {
  const Grouper g = make_grouper(df, "color", column, false);
  Json out = Json::array();
  for (std::uint32_t c : g.code) out.push_back(kPlotlyColors[c % kPlotlyColors.size()]);
  return out;
}

// A colour column shades on a continuous scale when it holds numbers only.
bool continuous(const std::vector<Value>& col) {
  bool any = false;
  for (const Value& v : col) {
    if (v.is_empty()) continue;
    if (!v.is_number() && !v.is_int()) return false;
    any = true;
  }
  return any;
}

Json coloraxis(const std::string& title) {
  return {{"colorbar", {{"title", {{"text", title}}}}},
          {"colorscale", Json::array({{0.0, "#0d0887"}, {0.1111111111111111, "#46039f"},
                                      {0.2222222222222222, "#7201a8"}, {0.3333333333333333, "#9c179e"},
                                      {0.4444444444444444, "#bd3786"}, {0.5555555555555556, "#d8576b"},
                                      {0.6666666666666666, "#ed7953"}, {0.7777777777777778, "#fb9f3a"},
                                      {0.8888888888888888, "#fdca26"}, {1.0, "#f0f921"}})}};
}

std::vector<std::size_t> all_rows(const DataTable& df) {
  std::vector<std::size_t> rows(df.rows());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  return rows;
}

// A pie: one slice per row. A colour column colours each slice by its value
// (the qualitative sequence, one colour per distinct value) and shows in the
// hover after the hover data.
Json build_pie(const KindTraits& traits, const DataTable& df, const Opts& o) {
  const auto rows = all_rows(df);
  Json t = Json::object();
  t["domain"] = {{"x", {0.0, 1.0}}, {"y", {0.0, 1.0}}};
  const auto names = o.column("names");
  const auto values = o.column("values");
  if (!names && !values) raise_value_error("pie() needs the option 'names' or 'values'");
  const auto hover_name = o.column("hover_name");
  const auto color = o.column("color");
  auto extra = o.columns("hover_data");
  HoverLines lines;
  if (names) lines.put(o.label(*names), "%{label}");
  if (values) lines.put(o.label(*values), "%{value}");
  for (std::size_t i = 0; i < extra.size(); ++i) lines.put(o.label(extra[i]), customdata_ref(i));
  if (color) {
    lines.put(o.label(*color), customdata_ref(extra.size()));
    extra.push_back(*color);
  }
  if (!extra.empty()) t["customdata"] = customdata(df, extra, rows);
  t["hovertemplate"] = (hover_name ? "<b>%{hovertext}</b><br><br>" : "") + lines.text() + "<extra></extra>";
  if (hover_name) t["hovertext"] = column_json(df.column(*hover_name), rows);
  if (names) t["labels"] = column_json(df.column(*names), rows);
  t["legendgroup"] = "";
  if (color) t["marker"] = {{"colors", discrete_colors(df, *color)}};
  t["name"] = "";
  t["showlegend"] = names.has_value();  // a legend of slice names
  if (values) t["values"] = column_json(df.column(*values), rows);
  if (o.given("hole")) t["hole"] = o.raw("hole");
  t["type"] = traits.trace_type;
  Json layout = {{"legend", {{"tracegroupgap", 0}}}};
  finish_layout(layout, o);
  return {{"data", Json::array({t})}, {"layout", layout}};
}

// A treemap or sunburst whose rows are its nodes: `names` labels each node
// and `parents` names the label of its parent (empty for a top node). A
// numeric colour column shades the nodes on the colour scale, any other
// colours them by value.
Json build_flat_hierarchy(const KindTraits& traits, const DataTable& df, const Opts& o) {
  const auto rows = all_rows(df);
  const auto names = o.column("names");
  const auto parents = o.column("parents");
  const auto values = o.column("values");
  const auto color = o.column("color");
  const auto hover_name = o.column("hover_name");
  const auto hover_data = o.columns("hover_data");
  const bool shaded = color && continuous(df.column(*color));
  HoverLines lines;
  if (names) lines.put(o.label(*names), "%{label}");
  if (values) lines.put(o.label(*values), "%{value}");
  if (parents) lines.put(o.label(*parents), "%{parent}");
  for (std::size_t i = 0; i < hover_data.size(); ++i) lines.put(o.label(hover_data[i]), customdata_ref(i));
  if (shaded) lines.put(o.label(*color), "%{color}");
  Json t = Json::object();
  if (o.given("branchvalues")) t["branchvalues"] = o.raw("branchvalues");
  if (!hover_data.empty()) t["customdata"] = customdata(df, hover_data, rows);
  t["domain"] = {{"x", {0.0, 1.0}}, {"y", {0.0, 1.0}}};
  t["hovertemplate"] = (hover_name ? "<b>%{hovertext}</b><br><br>" : "") + lines.text() + "<extra></extra>";
  if (hover_name) t["hovertext"] = column_json(df.column(*hover_name), rows);
  if (names) t["labels"] = column_json(df.column(*names), rows);
  if (shaded)
    t["marker"] = {{"coloraxis", "coloraxis"}, {"colors", column_json(df.column(*color), rows)}};
  else if (color)
    t["marker"] = {{"colors", discrete_colors(df, *color)}};
  t["name"] = "";
  if (parents) t["parents"] = column_json(df.column(*parents), rows);
  if (values) t["values"] = column_json(df.column(*values), rows);
  t["type"] = traits.trace_type;
  Json layout = Json::object();
  if (shaded) layout["coloraxis"] = coloraxis(o.label(*color));
  layout["legend"] = {{"tracegroupgap", 0}};
  finish_layout(layout, o);
  return {{"data", Json::array({t})}, {"layout", layout}};
}

// ---- Treemap / sunburst ---------------------------------------------------------

Json build_hierarchy(const KindTraits& traits, const DataTable& df, const Opts& o) {
  const auto path = o.columns("path");
  const bool flat = o.given("names") || o.given("parents");
  if (!path.empty() && flat)
    raise_value_error(std::string(traits.name) + "() takes either 'path' or 'names' and 'parents', not both");
  if (flat) return build_flat_hierarchy(traits, df, o);
  if (path.empty()) raise_value_error(std::string(traits.name) + "() needs the option 'path' or 'names'");
  const auto values = o.column("values");
  const auto color = o.column("color");
  const std::size_t levels = path.size();
  for (const auto& c : path) {
    const auto& col = df.column(c);
    for (std::size_t r = 0; r < col.size(); ++r)
      if (col[r].is_empty())
        raise_value_error("path column '" + c + "' has an empty cell (row " + std::to_string(r + 2) + ")");
  }
  std::vector<double> weight(df.rows(), 1.0);
  if (values)
    for (std::size_t r = 0; r < df.rows(); ++r) {
      const Value& v = df.at(r, *values);
      weight[r] = v.is_empty() ? 0.0 : cell_number(v);
    }

  Json ids = Json::array(), labels = Json::array(), parents = Json::array(), vals = Json::array();
  Json colors = Json::array();
  // Leaf level first: the nodes of level i are the distinct combinations of
  // path[0..i], ordered by path[i], path[i-1], ..., path[0].
  for (std::size_t li = levels; li-- > 0;) {
    std::vector<std::size_t> rows(df.rows());
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = r;
    auto cmp = [&](std::size_t a, std::size_t b) {
      for (std::size_t k = li + 1; k-- > 0;) {
        const int c = compare_values(df.at(a, path[k]), df.at(b, path[k]));
        if (c != 0) return c < 0;
      }
      return false;
    };
    std::stable_sort(rows.begin(), rows.end(), cmp);
    for (std::size_t i = 0; i < rows.size();) {
      std::size_t j = i;
      double sum = 0, csum = 0;
      while (j < rows.size() && !cmp(rows[i], rows[j]) && !cmp(rows[j], rows[i])) {
        sum += weight[rows[j]];
        if (color) csum += cell_number(df.at(rows[j], *color)) * weight[rows[j]];
        ++j;
      }
      std::string id, parent;
      for (std::size_t k = 0; k <= li; ++k) {
        if (k == li) parent = id.empty() ? "" : id.substr(0, id.size() - 1);
        id += shown(df.at(rows[i], path[k])) + (k == li ? "" : "/");
      }
      ids.push_back(id);
      labels.push_back(shown(df.at(rows[i], path[li])));
      parents.push_back(parent);
      vals.push_back(sum);
      if (color) colors.push_back(sum != 0 ? csum / sum : 0.0);
      i = j;
    }
  }
  Json t = Json::object();
  t["branchvalues"] = o.given("branchvalues") ? o.raw("branchvalues") : Json("total");
  t["domain"] = {{"x", {0.0, 1.0}}, {"y", {0.0, 1.0}}};
  std::string hover = "labels=%{label}<br>" + (values ? o.label(*values) : std::string("count")) +
                      "=%{value}<br>parent=%{parent}<br>id=%{id}";
  if (color) hover += "<br>" + o.label(*color) + "=%{color}";
  if (color) {
    Json cd = Json::array();
    for (const auto& c : colors) cd.push_back(Json::array({c}));
    t["customdata"] = cd;
  }
  t["hovertemplate"] = hover + "<extra></extra>";
  t["ids"] = ids;
  t["labels"] = labels;
  if (color) t["marker"] = {{"coloraxis", "coloraxis"}, {"colors", colors}};
  t["name"] = "";
  t["parents"] = parents;
  t["values"] = vals;
  t["type"] = traits.trace_type;
  Json layout = Json::object();
  if (color)
    layout["coloraxis"] = coloraxis(o.label(*color));
  layout["legend"] = {{"tracegroupgap", 0}};
  finish_layout(layout, o);
  return {{"data", Json::array({t})}, {"layout", layout}};
}

}  // namespace

Json cell_json(const Value& v) {
  if (v.is_empty()) return nullptr;
  if (v.is_bool()) return v.as_bool();
  if (v.is_int()) return v.as_int();
  if (v.is_number()) {
    const double d = v.as_number();
    if (!std::isfinite(d)) return nullptr;
    return d;
  }
  if (v.is_text()) return v.as_text();
  return cell_text(v);
}

const std::vector<std::string>& kinds() {
  static const std::vector<std::string> k = [] {
    std::vector<std::string> out;
    for (const auto& s : kind_table()) out.push_back(s.name);
    return out;
  }();
  return k;
}

bool is_kind(const std::string& kind) { return contains(kinds(), kind); }

Json build_figure(const std::string& kind, const DataTable& df, const Json& options) {
  const KindTraits& traits = traits_of(kind);
  const Opts o(traits, df, options);
  if (kind == "pie") return build_pie(traits, df, o);
  if (kind == "treemap" || kind == "sunburst") return build_hierarchy(traits, df, o);
  return build_grouped(traits, df, o);
}

}  // namespace bx::charts::plotly
