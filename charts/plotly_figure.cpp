/*
 * Builds Plotly figure JSON (data, layout and, for animations, frames) from a DataTable and a JSON
 * mapping of options, for the chart kinds listed in kind_table. build_figure looks up the kind's
 * traits and turns numeric column options into column names. It then wraps the options in Opts,
 * which checks them and resolves column names and shown labels. From there it hands off to
 * build_pie, build_hierarchy (which may defer to build_flat_hierarchy) or build_grouped.
 * build_grouped splits rows into traces by the distinct values of grouping columns, which
 * make_grouper finds in order of first appearance, and keys each trace by its animation frame and
 * group codes; every builder ends its layout through finish_layout.
 */
#include "charts/plotly_figure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>

#include "charts/chart_common.h"
#include "core/status.h"

namespace bx::charts::plotly {

// The qualitative colour sequence. Traces, slices and nodes take an entry by a value's position
// modulo the list size, so the eleventh distinct value reuses the first colour.
const std::vector<std::string> kPlotlyColors = {"#636efa", "#EF553B", "#00cc96", "#ab63fa", "#FFA15A",
                                                "#19d3f3", "#FF6692", "#B6E880", "#FF97FF", "#FECB52"};
const std::vector<std::string> kD3Colors = {"#1F77B4", "#FF7F0E", "#2CA02C", "#D62728", "#9467BD",
                                            "#8C564B", "#E377C2", "#7F7F7F", "#BCBD22", "#17BECF"};

namespace {

// Marker symbols and dash styles are handed out in turn to symbol and line_dash groups, by the
// group value's position modulo the list size.
const std::vector<std::string> kSymbols = {"circle", "diamond", "square", "x", "cross"};
const std::vector<std::string> kDashes = {"solid", "dot", "dash", "longdash", "dashdot", "longdashdot"};

// Selects where a kind's positions come from (cartesian_positions or required columns), which
// subplot each trace refers to, and which layout section build_grouped writes.
enum class Frame { kCartesian, kScene, kPolar, kMap, kDomain };

// Static description of one chart kind: the name users pass, the Plotly trace type it emits, its
// frame, and the options it accepts on top of kCommon.
struct KindTraits {
  const char* name;
  const char* trace_type;
  Frame frame;
  std::vector<std::string> positions;  // the data attributes taken from columns, in hover order
  std::vector<std::string> options;    // options beyond the common ones
};

// Options every kind accepts; Opts rejects any key found neither here nor in the kind's own
// options.
const std::vector<std::string> kCommon = {"title", "labels", "hover_name", "hover_data", "color"};

// Built once on first call, and its order is the order kinds() reports. Several kinds share a
// trace type (line, area and ecdf emit scatter; strip emits box) and differ only in how
// build_grouped styles them.
const std::vector<KindTraits>& kind_table() {
  static const std::vector<KindTraits> s = {
      {"scatter", "scatter", Frame::kCartesian, {"x", "y"},
       {"x", "y", "orientation", "size", "symbol", "animation_frame", "animation_group", "range_x", "range_y"}},
      {"scatter_3d", "scatter3d", Frame::kScene, {"x", "y", "z"}, {"x", "y", "z", "size", "symbol"}},
      {"scatter_polar", "scatterpolar", Frame::kPolar, {"r", "theta"}, {"r", "theta", "size", "symbol"}},
      {"scatter_map", "scattermapbox", Frame::kMap, {"lat", "lon"},
       {"lat", "lon", "size", "zoom", "center", "map_style"}},
      {"line", "scatter", Frame::kCartesian, {"x", "y"},
       {"x", "y", "orientation", "line_group", "line_dash", "markers", "animation_frame", "animation_group", "range_x", "range_y"}},
      {"line_3d", "scatter3d", Frame::kScene, {"x", "y", "z"}, {"x", "y", "z", "line_group", "line_dash", "markers"}},
      {"line_map", "scattermapbox", Frame::kMap, {"lat", "lon"},
       {"lat", "lon", "line_group", "zoom", "center", "map_style"}},
      {"area", "scatter", Frame::kCartesian, {"x", "y"},
       {"x", "y", "orientation", "line_group", "markers", "animation_frame", "animation_group", "range_x", "range_y"}},
      {"bar", "bar", Frame::kCartesian, {"x", "y"},
       {"x", "y", "orientation", "animation_frame", "animation_group", "range_x", "range_y"}},
      {"violin", "violin", Frame::kCartesian, {"x", "y"}, {"x", "y", "orientation", "points", "range_x", "range_y"}},
      {"box", "box", Frame::kCartesian, {"x", "y"}, {"x", "y", "orientation", "points", "range_x", "range_y"}},
      {"ecdf", "scatter", Frame::kCartesian, {"x", "y"}, {"x", "y", "orientation", "markers", "range_x", "range_y"}},
      {"strip", "box", Frame::kCartesian, {"x", "y"}, {"x", "y", "orientation", "range_x", "range_y"}},
      {"histogram", "histogram", Frame::kCartesian, {"x", "y"},
       {"x", "y", "orientation", "nbins", "histfunc", "range_x", "range_y"}},
      {"pie", "pie", Frame::kDomain, {}, {"names", "values", "hole"}},
      {"treemap", "treemap", Frame::kDomain, {}, {"path", "names", "parents", "values", "branchvalues"}},
      {"sunburst", "sunburst", Frame::kDomain, {}, {"path", "names", "parents", "values", "branchvalues"}},
  };
  return s;
}

// Linear search by name. An unknown name raises a value error instead of returning, so callers
// always get a valid reference.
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
  // Holds references only, so the traits, table and options must outlive the Opts. Construction
  // rejects a non-object, any key outside kCommon and the kind's own options, and a labels value
  // that is neither null nor a mapping.
  Opts(const KindTraits& traits, const DataTable& df, const Json& options) : traits_(traits), df_(df), o_(options) {
    if (!o_.is_object()) raise_type_error(std::string(traits.name) + "() options must be a mapping");
    for (const auto& [k, v] : o_.items()) {
      if (!contains(kCommon, k) && !contains(traits.options, k))
        raise_type_error(std::string(traits.name) + "() got an unexpected keyword argument '" + k + "'");
    }
    if (o_.contains("labels") && !o_["labels"].is_null() && !o_["labels"].is_object())
      raise_type_error("labels must be a mapping of column names to shown names");
  }

  // An option counts as given only when it is present, not null and not an empty string, so
  // {"color": ""} acts as if colour were left out.
  bool given(const std::string& k) const { return o_.contains(k) && !o_[k].is_null() && !(o_[k].is_string() && o_[k].get<std::string>().empty()); }
  // Unchecked access to the option as written; callers test given() first.
  const Json& raw(const std::string& k) const { return o_[k]; }

  // A column option: its name (checked against the table) or nullopt.
  std::optional<std::string> column(const std::string& k) const {
    if (!given(k)) return std::nullopt;
    const Json& v = o_[k];
    if (!v.is_string()) raise_type_error("option '" + k + "' must name a column");
    const std::string name = v.get<std::string>();
    // Called only for its check: index_of raises for an unknown column, so a bad name fails here
    // before any trace is built.
    df_.index_of(name);  // KeyError naming the column
    return name;
  }
  // Like column(), but a missing option is an error. Non-cartesian positions come through here, so
  // later pos_col lookups for those attributes always hold a value.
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
    // Each entry must be a string naming an existing column. A single string counts as a
    // one-element list, so "hover_data": "tip" equals ["tip"].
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
  // Falls back to the column's own name unless labels maps it to a string; a label given as
  // anything but a string is ignored.
  std::string label(const std::string& col) const {
    if (o_.contains("labels") && o_["labels"].is_object() && o_["labels"].contains(col) && o_["labels"][col].is_string())
      return o_["labels"][col].get<std::string>();
    return col;
  }
  std::optional<std::string> title() const {
    if (!given("title")) return std::nullopt;
    return json_text(o_["title"]);
  }
  // Booleans are taken as they are and numbers as non-zero. Any other given value, even the string
  // "false", counts as true.
  bool flag(const std::string& k) const {
    if (!given(k)) return false;
    const Json& v = o_[k];
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    return true;
  }
  // Checks only the shape; a two-element array is passed on as the axis range unchanged.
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

// One grouping column: its distinct values in order of first appearance, and a per-row code into
// them. in_name says whether the values go into trace names and the legend title.
struct Grouper {
  std::string role;  // color, symbol, line_dash, line_group, animation_frame
  std::string column;
  bool in_name = false;
  std::vector<Value> order;        // distinct values, first appearance
  std::vector<std::uint32_t> code;  // per row: the position of its value in `order`
};

// Codes count up as new values appear, so a column [b, a, b] gives order [b, a] and code [0, 1,
// 0]. Texts and other cells live in separate maps, but both draw codes from order's size, so codes
// stay distinct across the two.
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
      // The string_view keys point into the table's own cells, which outlive this local map.
      // emplace leaves an existing entry alone, so r.second is true only for a value not seen
      // before.
      auto r = texts.emplace(std::string_view(v.as_text()), next);
      code = r.first->second, fresh = r.second;
    } else {
      auto r = others.emplace(value_key(v), next);
      code = r.first->second, fresh = r.second;
    }
    // Only new values extend order, which keeps it in first-appearance order and makes `next` the
    // new value's code.
    if (fresh) g.order.push_back(v);
    g.code.push_back(code);
  }
  return g;
}

// Takes cells in the given row order, not table order, so a reordered trace such as an ecdf stays
// aligned with its other arrays. cell_json turns empty and non-finite cells into null.
Json column_json(const std::vector<Value>& col, const std::vector<std::size_t>& rows) {
  Json a = Json::array();
  auto& items = a.get_ref<Json::array_t&>();
  items.reserve(rows.size());
  for (std::size_t r : rows) items.emplace_back(cell_json(col[r]));
  return a;
}

// anchor names the partner axis; the domain spans the whole plot area.
Json axis(const char* anchor, const std::optional<std::string>& title) {
  Json a = {{"anchor", anchor}, {"domain", {0.0, 1.0}}};
  if (title) a["title"] = {{"text", *title}};
  return a;
}

// Settings for one animate call; the same duration applies to the frame and to its transition.
Json animation_settings(int duration, bool redraw) {
  return Json{{"frame", {{"duration", duration}, {"redraw", redraw}}},
              {"mode", "immediate"},
              {"fromcurrent", true},
              {"transition", {{"duration", duration}, {"easing", "linear"}}}};
}

// Play/pause buttons and the frame slider of an animated figure.
void add_animation_controls(Json& layout, const std::string& frame_label, const std::vector<std::string>& names,
                            bool redraw) {
  // Play passes null as the frame list, which runs through the frames starting from the current
  // one. Pause passes a list holding only null, with zero duration.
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
  // One slider step per frame name, in the order given, each jumping straight to its frame.
  Json steps = Json::array();
  for (const auto& n : names)
    steps.push_back(
        {{"args", {Json::array({n}), animation_settings(0, redraw)}}, {"label", n}, {"method", "animate"}});
  // The slider's current-value text is the frame column's shown name plus "=", followed by the
  // current frame's name.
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

// A title replaces the default top spacing; without a title only a top margin of 60 is set.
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
  // The linear search keeps a label's first position and overwrites its value: put("a","1"),
  // put("b","2"), put("a","3") gives "a=3<br>b=2".
  void put(const std::string& label, const std::string& value) {
    for (auto& l : lines_)
      if (l.first == label) {
        l.second = value;
        return;
      }
    lines_.emplace_back(label, value);
  }
  // Joins label=value pairs with "<br>" for use in a Plotly hover template.
  std::string text() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) out += (i ? "<br>" : "") + lines_[i].first + "=" + lines_[i].second;
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

// One row per listed table row, holding the given columns in order; customdata_ref(i) reads column
// i of each row.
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

// A colour column shades on a continuous scale when it holds numbers only.
bool continuous(const std::vector<Value>& col) {
  // Empty cells are skipped. One text, boolean or other non-numeric cell makes the column
  // discrete, and an all-empty column is not continuous either, because `any` is never set.
  bool any = false;
  for (const Value& v : col) {
    if (v.is_empty()) continue;
    if (!v.is_number() && !v.is_int()) return false;
    any = true;
  }
  return any;
}

// The continuous colour scale (the "plotly" template's plasma).
Json coloraxis(const std::string& title) {
  // The colour bar takes the shading column's shown name as its title; the stops are fixed.
  return {{"colorbar", {{"title", {{"text", title}}}}},
          {"colorscale", Json::array({{0.0, "#0d0887"}, {0.1111111111111111, "#46039f"},
                                      {0.2222222222222222, "#7201a8"}, {0.3333333333333333, "#9c179e"},
                                      {0.4444444444444444, "#bd3786"}, {0.5555555555555556, "#d8576b"},
                                      {0.6666666666666666, "#ed7953"}, {0.7777777777777778, "#fb9f3a"},
                                      {0.8888888888888888, "#fdca26"}, {1.0, "#f0f921"}})}};
}

// One position of a trace: a column, the row numbers ("index") or ones
// ("count"), which stand in for a missing axis of scatter, line, area and bar.
struct Position {
  std::string attr;
  std::string column;  // kColumn only
  std::string label;
  // kIndex fills in the table row numbers of the trace's rows; kOnes fills in a 1 per row.
  enum Source { kColumn, kIndex, kOnes } source;
};

// The x/y positions of a cartesian kind and its orientation, as the
// express-style builders settle them: one axis may be left out (scatter,
// line and area count rows on it, bar too unless the other axis holds
// texts, then each bar counts 1); without an `orientation` option the
// figure lies ("h") when only x is given to violin/box/strip/bar, only y
// to scatter/line/area/histogram/ecdf, or x holds numbers and y does not.
std::string cartesian_positions(const KindTraits& traits, const DataTable& df, const Opts& o,
                                std::vector<Position>& pos) {
  const std::string kind = traits.name;
  auto x = o.column("x"), y = o.column("y");
  if (!x && !y) raise_value_error(kind + "() needs the option 'x' or 'y'");
  if (kind == "ecdf" && x && y) raise_value_error("ecdf() takes 'x' or 'y', not both");
  std::string orientation;
  if (o.given("orientation")) {
    const Json& v = o.raw("orientation");
    if (!v.is_string() || (v != "v" && v != "h"))
      raise_value_error("orientation must be 'v' or 'h', got " + v.dump());
    orientation = v.get<std::string>();
  }
  auto column_pos = [&](const char* attr, const std::string& c) {
    pos.push_back({attr, c, o.label(c), Position::kColumn});
  };
  const bool scatter_like = kind == "scatter" || kind == "line" || kind == "area";
  const bool bar = kind == "bar";
  // With only one axis given on scatter, line, area or bar, the other is filled in. A bar over a
  // discrete column counts each row as 1 and leaves orientation open. Otherwise the row index
  // fills in, and unless orientation was given the figure runs along the missing axis: a missing x
  // gives "v", a missing y gives "h". Example: bar with only x=day (texts) gets a "count" y, and
  // orientation ends as "v" because x is not numeric.
  if ((scatter_like || bar) && (!x || !y)) {
    const std::string missing = x ? "y" : "x";
    const std::string present_col = x ? *x : *y;
    Position stand_in{missing, "", "index", Position::kIndex};
    if (bar && !continuous(df.column(present_col))) {
      stand_in = {missing, "", "count", Position::kOnes};
    } else if (orientation.empty()) {
      orientation = missing == "x" ? "v" : "h";
    }
    // Positions are pushed x first, then y, so whenever both exist pos[0] is x and pos[1] is y.
    if (missing == "x") pos.push_back(stand_in), column_pos("y", *y);
    else column_pos("x", *x), pos.push_back(stand_in);
  } else {
    if (x) column_pos("x", *x);
    if (y) column_pos("y", *y);
  }
  if (orientation.empty()) {
    const bool has_x = pos.size() == 2 || x, has_y = pos.size() == 2 || y;
    const bool lies_on_y = scatter_like || kind == "histogram" || kind == "ecdf";
    if (lies_on_y && has_y && !has_x) orientation = "h";
    if (!lies_on_y && has_x && !has_y) orientation = "h";
    if (orientation.empty() && pos.size() == 2) {
      auto numeric = [&](const Position& p) { return p.source != Position::kColumn || continuous(df.column(p.column)); };
      if (numeric(pos[0]) && !numeric(pos[1])) orientation = "h";
    }
    if (orientation.empty()) orientation = "v";
  }
  return orientation;
}


// Builds every kind drawn as one trace per group. It settles positions, then collects the groupers
// (colour, symbol, line_dash, line_group) and the animation frames, then buckets rows into traces
// keyed by frame code and then group codes. Each trace is then styled and filled. Finally it
// writes the layout for the kind's frame, adding frames and animation controls when
// animation_frame is given.
Json build_grouped(const KindTraits& traits, const DataTable& df, const Opts& o) {
  const std::string kind = traits.name;
  const bool is_line = kind == "line" || kind == "line_3d" || kind == "line_map";
  const bool is_area = kind == "area";
  const bool is_dist = kind == "violin" || kind == "box" || kind == "strip";
  const bool is_hist = kind == "histogram";
  const bool is_ecdf = kind == "ecdf";

  // Positions: columns, or what stands in for a missing axis.
  std::vector<Position> pos;
  std::string orientation;  // "v" or "h" on the x/y kinds
  if (traits.frame == Frame::kCartesian) {
    orientation = cartesian_positions(traits, df, o, pos);
  } else {
    // Non-cartesian kinds need every position column, taken in the kind's listed order, so pos
    // follows traits.positions.
    for (const auto& p : traits.positions) {
      const std::string c = o.required(p);
      pos.push_back({p, c, o.label(c), Position::kColumn});
    }
  }
  auto find_pos = [&](const std::string& attr) -> const Position* {
    for (const auto& p : pos)
      if (p.attr == attr) return &p;
    return nullptr;
  };
  auto pos_col = [&](const std::string& attr) -> std::optional<std::string> {
    const Position* p = find_pos(attr);
    if (p && p->source == Position::kColumn) return p->column;
    return std::nullopt;
  };
  // The axis a histogram counts or sums on, and the one an ecdf puts its
  // probabilities on: y when upright, x when lying.
  const std::string value_axis = orientation == "h" ? "x" : "y";
  const std::string data_axis = orientation == "h" ? "y" : "x";

  // Groups.
  std::vector<Grouper> groupers;
  // A numeric colour column of the kinds that take a colour scale shades the
  // marks of one trace instead of grouping them.
  std::optional<std::string> shade_col;
  // Shading keeps a single trace and feeds per-row colour values to a shared colour axis.
  // Otherwise colour becomes the first grouper, which fixes one colour per trace.
  if (auto c = o.column("color")) {
    const bool scale = kind == "scatter" || kind == "scatter_3d" || kind == "scatter_polar" ||
                       kind == "scatter_map" || kind == "bar";
    if (scale && continuous(df.column(*c)))
      shade_col = c;
    else
      groupers.push_back(make_grouper(df, "color", *c, true));
  }
  // Groupers are appended in the fixed order colour, symbol, line_dash, line_group. That is the
  // order of their codes in a trace key and of the parts of a trace name.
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
  // animation_group becomes the trace ids, which Plotly uses to match points between frames.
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
    // span is the product of the radix bases. It is computed in long double so the test itself
    // cannot overflow; 1.8e19 lies just below 2^64, the range of the 64-bit key.
    long double span = 1;
    for (const Grouper* g : all) span *= static_cast<long double>(g->order.size() + 1);
    if (span >= 1.8e19L) raise_value_error("too many distinct group combinations to draw");
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> buckets;
    std::uint64_t last_key = ~std::uint64_t{0};
    std::vector<std::size_t>* last = nullptr;
    for (std::size_t r = 0; r < df.rows(); ++r) {
      std::uint64_t k = 0;
      // Mixed-radix key. Example: frames with 3 values, then colour with 2, give bases 4 and 3; a
      // row with frame code 2 and colour code 1 gets k = (0*4+2)*3+1 = 7.
      for (const Grouper* g : all) k = k * (g->order.size() + 1) + g->code[r];
      // Neighbouring rows often share a key, so the last bucket pointer is reused without hashing
      // again. unordered_map keeps element references valid across later inserts, so `last` stays
      // usable.
      if (k != last_key || !last) {
        last = &buckets[k];
        last_key = k;
      }
      last->push_back(r);
    }
    // Bucket order is unspecified, but the std::map sorts by the code vector. Each vector is read
    // from the bucket's first row, since all its rows share the codes; without frames the leading
    // entry is 0.
    for (auto& [k, rows] : buckets) {
      std::vector<std::size_t> key;
      key.push_back(frames ? frames->code[rows[0]] : 0);
      for (const auto& g : groupers) key.push_back(g.code[rows[0]]);
      traces[key] = std::move(rows);
    }
  }

  // The largest size over the whole table, not per trace, so one sizeref scales all traces alike.
  // Empty cells are skipped, and size_max stays 0 when no value is positive.
  double size_max = 0;
  if (size_col)
    for (const Value& v : df.column(*size_col))
      if (!v.is_empty()) size_max = std::max(size_max, cell_number(v));

  std::string legend_title;
  // Joins the shown names of grouping columns that go into trace names; for example colour "sex"
  // and symbol "smoker" give "sex, smoker". The dup test lists a column used in two roles only
  // once.
  for (const auto& g : groupers)
    if (g.in_name) {
      const std::string l = o.label(g.column);
      bool dup = false;
      for (const auto& h : groupers)
        if (&h != &g && h.in_name && h.column == g.column && &h < &g) dup = true;
      if (!dup) legend_title += (legend_title.empty() ? "" : ", ") + l;
    }

  // What a histogram's bars measure: "count", or "<histfunc> of <column>".
  std::string value_label = "count";
  // Histograms and ecdfs need a column on the data axis. For example, an ecdf given only y with
  // orientation "v" fails here.
  if (is_hist || is_ecdf) {
    if (!find_pos(data_axis))
      raise_value_error(kind + "() drawn with orientation '" + orientation + "' needs the option '" + data_axis + "'");
  }
  if (is_hist) {
    // A column on the value axis makes the bars sum it unless histfunc overrides. For example,
    // x=day and y=tip upright give "sum of tip", using the tip column's shown label; histfunc
    // "count" keeps "count".
    std::string f = find_pos(value_axis) ? "sum" : "count";
    if (o.given("histfunc")) {
      if (!o.raw("histfunc").is_string()) raise_type_error("histfunc must be a text such as \"sum\" or \"avg\"");
      f = o.raw("histfunc").get<std::string>();
    }
    if (f != "count" && find_pos(value_axis)) value_label = f + " of " + find_pos(value_axis)->label;
  }

  // One trace list per frame, indexed by frame code; without frames every trace goes to entry 0.
  std::vector<Json> frame_data(frames ? frames->order.size() : 1, Json::array());
  std::set<std::string> seen_names;  // legend entries of the current frame
  std::size_t current_frame = 0;
  // The map iterates keys in order, so all traces of one frame come together and the seen-name set
  // can be reset whenever the frame code changes.
  for (const auto& [key, rows] : traces) {
    if (key[0] != current_frame) {
      current_frame = key[0];
      seen_names.clear();
    }
    Json t = Json::object();
    // Name, colours and the group lines of the hover template. A column in
    // two roles (a group and a position) shows once, in its first place.
    std::string name;
    HoverLines lines;
    // Defaults used when no grouper sets them. A grouper sets a trace's colour, symbol or dash
    // from the position k of its group value, modulo the list size.
    std::string color = kPlotlyColors[0], symbol = "circle", dash = "solid";
    std::set<std::string> named_columns;
    for (std::size_t i = 0; i < groupers.size(); ++i) {
      const Grouper& g = groupers[i];
      const std::size_t k = key[i + 1];
      const Value& v = g.order[k];
      if (g.role == "color") color = kPlotlyColors[k % kPlotlyColors.size()];
      if (g.role == "symbol") symbol = kSymbols[k % kSymbols.size()];
      if (g.role == "line_dash") dash = kDashes[k % kDashes.size()];
      // named_columns stops a column used in two roles from appearing twice in the name; the parts
      // are joined by ", ".
      if (g.in_name && named_columns.insert(g.column).second) name += (name.empty() ? "" : ", ") + shown(v);
      lines.put(o.label(g.column), shown(v));
    }
    if (frames) lines.put(o.label(frames->column), shown(frames->order[key[0]]));
    // Only the first trace with a given name in each frame shows in the legend. Traces split
    // further by line_group share that name and stay out, and unnamed traces never show.
    const bool show_legend = !name.empty() && seen_names.insert(name).second;

    std::vector<std::size_t> order = rows;
    auto mark_color = [&](const std::string& c) -> Json {
      return shade_col ? column_json(df.column(*shade_col), order) : Json(c);
    };
    Json data_json, prob_json;  // an ecdf's sorted values and their probabilities
    // Empty values are dropped and the rest sorted by number; the sort is stable, so ties keep
    // table order. The i-th point's probability is (i+1)/n: values 3, empty, 1, 2 sort to 1, 2, 3
    // with probabilities 1/3, 2/3, 1.
    if (is_ecdf) {
      const auto& xs = df.column(*pos_col(data_axis));
      std::vector<std::size_t> kept;
      for (std::size_t r : rows)
        if (!xs[r].is_empty()) kept.push_back(r);
      std::stable_sort(kept.begin(), kept.end(),
                       [&](std::size_t a, std::size_t b) { return cell_number(xs[a]) < cell_number(xs[b]); });
      order = kept;
      data_json = column_json(xs, order);
      prob_json = Json::array();
      for (std::size_t i = 0; i < order.size(); ++i)
        prob_json.push_back(static_cast<double>(i + 1) / static_cast<double>(order.size()));
    }

    // customdata follows the trace's final row order, so customdata_ref(i) matches each point,
    // ecdf sorting included.
    if (!hover_data.empty()) t["customdata"] = customdata(df, hover_data, order);
    // Hover template: groups, positions, size, hover data, shading.
    if (is_ecdf || is_hist) {
      // For histograms and ecdfs the value axis shows its measure ("probability" or value_label),
      // and the other axis shows its column's label.
      for (const char* attr : {"x", "y"}) {
        if (attr == value_axis)
          lines.put(is_ecdf ? std::string("probability") : value_label, std::string("%{") + attr + "}");
        else if (const Position* p = find_pos(attr))
          lines.put(p->label, std::string("%{") + attr + "}");
      }
    } else {
      for (const auto& p : pos) lines.put(p.label, "%{" + p.attr + "}");
      if (size_col) lines.put(o.label(*size_col), "%{marker.size}");
    }
    for (std::size_t i = 0; i < hover_data.size(); ++i) lines.put(o.label(hover_data[i]), customdata_ref(i));
    if (shade_col) lines.put(o.label(*shade_col), "%{marker.color}");
    // hover_name adds a bold heading read from the hovertext array. "<extra></extra>" empties the
    // secondary hover box, so the trace name is not shown beside it.
    t["hovertemplate"] = (hover_name ? "<b>%{hovertext}</b><br><br>" : "") + lines.text() + "<extra></extra>";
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
      // A shaded bar takes per-row colours on the shared colour axis; the pattern shape is left
      // empty.
      t["marker"] = {{"color", mark_color(color)}, {"pattern", {{"shape", ""}}}};
      if (shade_col) t["marker"]["coloraxis"] = "coloraxis";
    } else if (is_dist) {
      t["marker"] = {{"color", color}};
    } else {  // scatter kinds
      Json marker = {{"color", mark_color(color)}};
      if (shade_col) marker["coloraxis"] = "coloraxis";
      if (size_col) {
        marker["size"] = column_json(df.column(*size_col), order);
        marker["sizemode"] = "area";
        // With sizemode "area", size_max 80 gives sizeref 0.2. When no size is positive, sizeref
        // falls back to 1.
        marker["sizeref"] = size_max > 0 ? size_max / (20.0 * 20.0) : 1.0;
      }
      if (traits.frame != Frame::kMap) marker["symbol"] = symbol;
      t["marker"] = marker;
      t["mode"] = "markers";
    }
    t["name"] = name;
    // Bars, histograms and distributions of one name share an offset group, so different names
    // stand side by side on a shared category.
    if (kind == "bar" || is_hist || is_dist) {
      t["alignmentgroup"] = "True";
      t["offsetgroup"] = name;
    }
    if (is_hist) {
      // All histogram traces share one bin group on the data axis, so their bins line up.
      t["bingroup"] = data_axis;
      if (find_pos(value_axis)) t["histfunc"] = "sum";
      if (o.given("histfunc")) t["histfunc"] = o.raw("histfunc");
      // The key becomes "nbinsx" on an upright histogram and "nbinsy" on a lying one.
      if (o.given("nbins")) t["nbins" + data_axis] = o.raw("nbins");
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
    // A box trace with transparent fill and lines that shows every point centred, so only the
    // points remain visible.
    if (kind == "strip") {
      t["boxpoints"] = "all";
      t["fillcolor"] = "rgba(255,255,255,0)";
      t["hoveron"] = "points";
      t["line"] = {{"color", "rgba(255,255,255,0)"}};
      t["pointpos"] = 0;
    }
    // One shared stack group stacks all area traces together.
    if (is_area) t["stackgroup"] = "1";
    t["showlegend"] = show_legend;

    // Data.
    if (is_ecdf) {
      t[data_axis] = data_json;
      t[value_axis] = prob_json;
    } else {
      for (const auto& p : pos) {
        if (p.source == Position::kColumn) {
          t[p.attr] = column_json(df.column(p.column), order);
        } else {
          Json a = Json::array();
          // kIndex writes the table row number r, not the point's place within the trace, so
          // points keep their row positions across traces.
          for (std::size_t r : order) a.push_back(p.source == Position::kIndex ? Json(r) : Json(1));
          t[p.attr] = a;
        }
      }
    }
    if (is_dist) {
      // Setting x0 and y0 to " " places a distribution trace at a single blank category on an axis
      // that has no column.
      t["x0"] = " ";
      t["y0"] = " ";
    }
    switch (traits.frame) {
      case Frame::kCartesian:
        t["orientation"] = orientation;
        t["xaxis"] = "x";
        t["yaxis"] = "y";
        break;
      case Frame::kScene: t["scene"] = "scene"; break;
      case Frame::kPolar: t["subplot"] = "polar"; break;
      case Frame::kMap: t["subplot"] = "mapbox"; break;
      case Frame::kDomain: break;
    }
    t["type"] = traits.trace_type;
    // key[0] is the frame code (0 without frames), so each trace lands in its own frame's list.
    frame_data[key[0]].push_back(std::move(t));
  }

  // Layout.
  Json layout = Json::object();
  switch (traits.frame) {
    case Frame::kCartesian: {
      // The value axis of a histogram or ecdf is titled with its measure; other axes take their
      // position's label, and an axis without a position gets no title.
      auto title = [&](const std::string& attr) -> std::optional<std::string> {
        if ((is_hist || is_ecdf) && attr == value_axis) return is_ecdf ? std::string("probability") : value_label;
        if (const Position* p = find_pos(attr)) return p->label;
        return std::nullopt;
      };
      // Each cartesian axis is anchored on the other one.
      layout["xaxis"] = axis("y", title("x"));
      layout["yaxis"] = axis("x", title("y"));
      if (is_ecdf) layout[value_axis + "axis"]["rangemode"] = "tozero";
      // An axis whose column also groups the traces keeps the groups' order
      // (top down on y).
      for (const char* attr : {"x", "y"}) {
        const auto c = pos_col(attr);
        if (!c) continue;
        const Grouper* g = nullptr;
        for (const auto& h : groupers)
          if (h.column == *c) g = &h;
        if (!g && frames && frames->column == *c) g = &*frames;
        if (!g) continue;
        Json cats = Json::array();
        for (const Value& v : g->order) cats.push_back(cell_json(v));
        if (std::string(attr) == "y") std::reverse(cats.begin(), cats.end());
        layout[std::string(attr) + "axis"]["categoryorder"] = "array";
        layout[std::string(attr) + "axis"]["categoryarray"] = cats;
      }
      if (o.given("range_x")) layout["xaxis"]["range"] = o.range("range_x");
      if (o.given("range_y")) layout["yaxis"]["range"] = o.range("range_y");
      break;
    }
    case Frame::kScene:
      // The dereferences hold because kScene positions come from required().
      layout["scene"] = {{"domain", {{"x", {0.0, 1.0}}, {"y", {0.0, 1.0}}}},
                         {"xaxis", {{"title", {{"text", o.label(*pos_col("x"))}}}}},
                         {"yaxis", {{"title", {{"text", o.label(*pos_col("y"))}}}}},
                         {"zaxis", {{"title", {{"text", o.label(*pos_col("z"))}}}}}};
      break;
    case Frame::kPolar:
      // Angles run clockwise starting from the top (rotation 90).
      layout["polar"] = {{"domain", {{"x", {0.0, 1.0}}, {"y", {0.0, 1.0}}}},
                         {"angularaxis", {{"direction", "clockwise"}, {"rotation", 90}}}};
      break;
    case Frame::kMap: {
      // Rows with an empty latitude or longitude are skipped for both the centre and the bounds.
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
        // Example: a longitude span of 10 and a latitude span of 4 give span = max(10, 4*1.5 = 6)
        // = 10. log2(720/10) ≈ 6.17, floored to 6, minus 1, gives zoom 5. With one point or none,
        // zoom stays 8.
        zoom = std::clamp(std::floor(std::log2(360.0 * 2 / span)) - 1, 1.0, 12.0);
      }
      // The centre is the mean of the points, or (0, 0) when there are none. A given center, zoom
      // or map_style replaces the computed or default one.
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
  // Markers of varying size are shown at one constant size in the legend.
  if (size_col) legend["itemsizing"] = "constant";
  layout["legend"] = legend;
  if (shade_col) layout["coloraxis"] = coloraxis(o.label(*shade_col));
  finish_layout(layout, o);
  // Relative mode stacks positive bars above zero and negative bars below it.
  if (kind == "bar" || is_hist) layout["barmode"] = "relative";
  if (is_dist) {
    // Boxes coloured by their own category stand centred over it.
    const auto c = o.column("color");
    const bool overlay = c && ((orientation == "v" && pos_col("x") == c) || (orientation == "h" && pos_col("y") == c));
    layout[kind == "violin" ? "violinmode" : "boxmode"] = overlay ? "overlay" : "group";
  }

  // The figure's data is frame 0's traces. Each frame repeats its own traces under its shown value
  // as name.
  Json fig = {{"data", frame_data.front()}, {"layout", layout}};
  if (frames) {
    std::vector<std::string> names;
    Json fr = Json::array();
    for (std::size_t i = 0; i < frames->order.size(); ++i) {
      names.push_back(shown(frames->order[i]));
      fr.push_back({{"data", frame_data[i]}, {"name", names.back()}});
    }
    // Redraw is turned on for every trace type except scatter.
    add_animation_controls(fig["layout"], o.label(frames->column), names, std::string(traits.trace_type) != "scatter");
    fig["frames"] = fr;
  }
  return fig;
}

// ---- Pie and the flat hierarchy ------------------------------------------------

// One colour of the qualitative sequence per distinct value, in order of
// first appearance, for each row.
Json discrete_colors(const DataTable& df, const std::string& column) {
  // Gives one colour per row by that row's value code, so a column [b, a, b] gets sequence colours
  // 0, 1, 0.
  const Grouper g = make_grouper(df, "color", column, false);
  Json out = Json::array();
  for (std::uint32_t c : g.code) out.push_back(kPlotlyColors[c % kPlotlyColors.size()]);
  return out;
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
  // Every row becomes one slice, in table order, and all arrays share that order.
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
    // The colour column's customdata index is extra.size() taken before the push, so it is the
    // last column. Example: hover_data [a, b] with color c makes c customdata[2].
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
  // The legend lists slice names, so it is shown only when names is given.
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
  // Rows pass through as nodes unchanged: names become labels and parents link nodes by label. A
  // shaded colour column sends raw row values to the colour axis.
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

// One cell standing for a group of cells: their common value, or "(?)"
// when they differ.
Value common_value(const std::vector<Value>& col, const std::vector<std::size_t>& rows) {
  // [x, x] gives x; [x, y] gives "(?)"; no rows gives an empty Value. A difference in emptiness
  // counts even when compare_values returns 0.
  for (std::size_t r : rows)
    if (compare_values(col[r], col[rows[0]]) != 0 || col[r].is_empty() != col[rows[0]].is_empty())
      return Value(std::string("(?)"));
  return rows.empty() ? Value() : col[rows[0]];
}

// The path of every row ends at its first empty cell: a lower level may be
// left empty for a whole branch (that node is then a leaf), but an empty
// cell above a filled one, or a row ending where others go deeper, is
// refused. Returns each row's depth (number of filled levels).
std::vector<std::size_t> path_depths(const DataTable& df, const std::vector<std::string>& path) {
  // Depth starts at path.size(), meaning the row fills every level; the first empty level lowers
  // it to that level's index.
  std::vector<std::size_t> depth(df.rows(), path.size());
  for (std::size_t r = 0; r < df.rows(); ++r) {
    for (std::size_t k = 0; k < path.size(); ++k) {
      if (!df.at(r, path[k]).is_empty()) {
        // A filled cell after an earlier empty one is an error. Example: path [a, b, c] with row
        // (A, empty, C) sets depth 1 at b, then fails at c, naming b.
        if (depth[r] != path.size() && depth[r] < k)
          raise_value_error("path column '" + path[depth[r]] + "' is empty in row " + std::to_string(r + 2) +
                            " above a filled '" + path[k] + "'");
        continue;
      }
      if (depth[r] == path.size()) depth[r] = k;
    }
  }
  // A row ending at a node that other rows continue below.
  std::set<std::string> inner;  // the keys of nodes that have children
  // A node key joins the value_keys of a row's first levels with a separator, so equal labels
  // under different parents stay distinct.
  auto key = [&](std::size_t r, std::size_t levels) {
    std::string k;
    for (std::size_t i = 0; i < levels; ++i) k += value_key(df.at(r, path[i])) + '\x1f';
    return k;
  };
  for (std::size_t r = 0; r < df.rows(); ++r)
    for (std::size_t l = 1; l < depth[r]; ++l) inner.insert(key(r, l));
  // Example: rows (Asia, Japan, Tokyo) and (Asia, Japan, empty). The second ends at Japan, which
  // the first continues below, so it is refused.
  for (std::size_t r = 0; r < df.rows(); ++r)
    if (depth[r] > 0 && depth[r] < path.size() && inner.count(key(r, depth[r])))
      raise_value_error("row " + std::to_string(r + 2) + " ends at '" + shown(df.at(r, path[depth[r] - 1])) +
                        "' while other rows go on below it: leave a lower level empty for a whole branch only");
  return depth;
}

// A treemap or sunburst from path columns: one node per distinct path
// prefix, leaves first, valued by the sum of `values` (or the row count).
// A numeric colour column shades nodes by the value-weighted mean; any other
// colours each node by its rows' common value ("(?)" when they differ),
// one qualitative colour per value in the order of their texts. Hover
// columns show each node's common value.
Json build_hierarchy(const KindTraits& traits, const DataTable& df, const Opts& o) {
  // Flat mode (names/parents) and path mode exclude each other, and one of the two is required.
  const auto path = o.columns("path");
  const bool flat = o.given("names") || o.given("parents");
  if (!path.empty() && flat)
    raise_value_error(std::string(traits.name) + "() takes either 'path' or 'names' and 'parents', not both");
  if (flat) return build_flat_hierarchy(traits, df, o);
  if (path.empty()) raise_value_error(std::string(traits.name) + "() needs the option 'path' or 'names'");
  const auto values = o.column("values");
  const auto color = o.column("color");
  const auto hover_name = o.column("hover_name");
  const auto hover_data = o.columns("hover_data");
  const bool shaded = color && continuous(df.column(*color));
  const std::size_t levels = path.size();
  const std::vector<std::size_t> depth = path_depths(df, path);
  // A weight of 1 per row makes node values row counts; with values, empty cells weigh 0.
  std::vector<double> weight(df.rows(), 1.0);
  if (values)
    for (std::size_t r = 0; r < df.rows(); ++r) {
      const Value& v = df.at(r, *values);
      weight[r] = v.is_empty() ? 0.0 : cell_number(v);
    }

  Json ids = Json::array(), labels = Json::array(), parents = Json::array(), vals = Json::array();
  std::vector<Value> node_colors;
  std::vector<std::vector<Value>> node_hover(hover_data.size());
  std::vector<Value> node_names;
  // Leaf level first: the nodes of level i are the distinct combinations of
  // path[0..i] of the rows reaching that level, ordered by path[i],
  // path[i-1], ..., path[0].
  for (std::size_t li = levels; li-- > 0;) {
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < df.rows(); ++r)
      if (depth[r] > li) rows.push_back(r);
    // Compares from path[li] back to path[0], so nodes sort by their own label first and their
    // ancestors after.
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
      // A run of rows equal under cmp forms one node, whose value is the sum of their weights.
      while (j < rows.size() && !cmp(rows[i], rows[j]) && !cmp(rows[j], rows[i])) {
        sum += weight[rows[j]];
        if (shaded) csum += cell_number(df.at(rows[j], *color)) * weight[rows[j]];
        ++j;
      }
      const std::vector<std::size_t> members(rows.begin() + static_cast<std::ptrdiff_t>(i),
                                             rows.begin() + static_cast<std::ptrdiff_t>(j));
      std::string id, parent;
      // The parent is the id built so far without its trailing "/". Example: path [continent,
      // country] with row Asia, Japan gives leaf id "Asia/Japan" with parent "Asia"; the top node
      // "Asia" has parent "".
      for (std::size_t k = 0; k <= li; ++k) {
        if (k == li) parent = id.empty() ? "" : id.substr(0, id.size() - 1);
        id += shown(df.at(rows[i], path[k])) + (k == li ? "" : "/");
      }
      ids.push_back(id);
      labels.push_back(shown(df.at(rows[i], path[li])));
      parents.push_back(parent);
      vals.push_back(sum);
      // Weighted mean colour. Weights 1 and 3 with colours 10 and 20 give (10 + 60) / 4 = 17.5; a
      // zero sum gives 0.
      if (shaded) node_colors.push_back(Value(sum != 0 ? csum / sum : 0.0));
      else if (color) node_colors.push_back(common_value(df.column(*color), members));
      for (std::size_t h = 0; h < hover_data.size(); ++h) {
        const std::string& c = hover_data[h];
        // A hover column that is also the value column shows the node's sum rather than a common
        // value.
        if (values && c == *values) node_hover[h].push_back(Value(sum));
        else node_hover[h].push_back(common_value(df.column(c), members));
      }
      if (hover_name) node_names.push_back(common_value(df.column(*hover_name), members));
      i = j;
    }
  }
  // With the colour column also the value column, the values are shown as
  // "<name>_sum" and the colour is their own weighted mean.
  std::string value_label = values ? o.label(*values) : std::string("count");
  // The "_sum" form uses the raw column name, not its label: values=color="pop" shows "pop_sum".
  if (values && color && *values == *color) value_label = *values + "_sum";

  Json t = Json::object();
  // Every level sums its rows' weights, so each parent's value equals the total of its children,
  // which matches the default "total".
  t["branchvalues"] = o.given("branchvalues") ? o.raw("branchvalues") : Json("total");
  t["domain"] = {{"x", {0.0, 1.0}}, {"y", {0.0, 1.0}}};
  std::string hover = "labels=%{label}<br>" + value_label + "=%{value}<br>parent=%{parent}<br>id=%{id}";
  std::size_t cd_cols = hover_data.size();
  for (std::size_t h = 0; h < hover_data.size(); ++h) hover += "<br>" + o.label(hover_data[h]) + "=" + customdata_ref(h);
  // The colour column is added to customdata unless it is already a hover column. When shaded, the
  // hover reads %{color}, but the value is still appended to customdata.
  const bool color_in_data = color && !contains(hover_data, *color);
  if (color_in_data) {
    hover += "<br>" + o.label(*color) + "=" + (shaded ? std::string("%{color}") : customdata_ref(cd_cols));
    ++cd_cols;
  }
  if (cd_cols) {
    Json cd = Json::array();
    for (std::size_t n = 0; n < ids.size(); ++n) {
      Json row = Json::array();
      for (std::size_t h = 0; h < hover_data.size(); ++h) row.push_back(cell_json(node_hover[h][n]));
      if (color_in_data) row.push_back(cell_json(node_colors[n]));
      cd.push_back(row);
    }
    t["customdata"] = cd;
  }
  t["hovertemplate"] = (hover_name ? "<b>%{hovertext}</b><br><br>" : "") + hover + "<extra></extra>";
  if (hover_name) {
    Json h = Json::array();
    for (const Value& v : node_names) h.push_back(cell_json(v));
    t["hovertext"] = h;
  }
  t["ids"] = ids;
  t["labels"] = labels;
  if (shaded) {
    Json c = Json::array();
    for (const Value& v : node_colors) c.push_back(cell_json(v));
    t["marker"] = {{"coloraxis", "coloraxis"}, {"colors", c}};
  } else if (color) {
    // One colour per value, "(?)" first, then in the order of the texts.
    std::vector<std::string> texts;
    for (const Value& v : node_colors) texts.push_back(shown(v));
    std::vector<std::string> distinct = texts;
    // Example: texts [b, (?), a, b] sort to distinct ["(?)", a, b], so the nodes take sequence
    // colours 2, 0, 1, 2.
    std::sort(distinct.begin(), distinct.end(), [](const std::string& a, const std::string& b) {
      return (a == "(?)") != (b == "(?)") ? a == "(?)" : a < b;
    });
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    Json c = Json::array();
    for (const auto& s : texts) {
      const auto k = static_cast<std::size_t>(std::find(distinct.begin(), distinct.end(), s) - distinct.begin());
      c.push_back(kPlotlyColors[k % kPlotlyColors.size()]);
    }
    t["marker"] = {{"colors", c}};
  }
  t["name"] = "";
  t["parents"] = parents;
  t["values"] = vals;
  t["type"] = traits.trace_type;
  Json layout = Json::object();
  if (shaded) layout["coloraxis"] = coloraxis(o.label(*color));
  layout["legend"] = {{"tracegroupgap", 0}};
  finish_layout(layout, o);
  return {{"data", Json::array({t})}, {"layout", layout}};
}

}  // namespace

// Floats pass through column_name, so a numeric title reads like a column named by that number;
// null gives "", and other non-strings are dumped as JSON.
std::string json_text(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_null()) return "";
  if (j.is_number_float()) return column_name(Value(j.get<double>()));
  return j.dump();
}

// Integers stay integers, and non-finite numbers become null. Cells of any other type are written
// through cell_text.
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

// The kind names in table order, collected once on first call.
const std::vector<std::string>& kinds() {
  static const std::vector<std::string> k = [] {
    std::vector<std::string> out;
    for (const auto& s : kind_table()) out.push_back(s.name);
    return out;
  }();
  return k;
}

bool is_kind(const std::string& kind) { return contains(kinds(), kind); }

// Column options given as numbers are turned into column names through column_name, one by one for
// arrays. Unsigned values beyond the int64 range go through double; texts and booleans are left
// untouched, and a non-object is returned as is.
Json with_column_names(Json options) {
  static const std::vector<std::string> kColumnOptions = {
      "x", "y", "z", "r", "theta", "lat", "lon", "color", "symbol", "line_dash", "line_group", "animation_frame",
      "animation_group", "size", "hover_name", "hover_data", "names", "values", "parents", "path"};
  if (!options.is_object()) return options;
  auto name = [](Json& v) {
    if (v.is_number_float()) v = column_name(Value(v.get<double>()));
    else if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      v = column_name(Value(v.get<double>()));
    else if (v.is_number_integer()) v = column_name(Value(v.get<std::int64_t>()));
  };
  for (const auto& k : kColumnOptions) {
    auto it = options.find(k);
    if (it == options.end()) continue;
    if (it->is_array())
      for (auto& e : *it) name(e);
    else
      name(*it);
  }
  return options;
}

// traits_of runs first, so an unknown kind fails before any option is checked. `named` must stay
// alive while `o` exists, because Opts keeps a reference to it.
Json build_figure(const std::string& kind, const DataTable& df, const Json& options) {
  const KindTraits& traits = traits_of(kind);
  const Json named = with_column_names(options);
  const Opts o(traits, df, named);
  if (kind == "pie") return build_pie(traits, df, o);
  if (kind == "treemap" || kind == "sunburst") return build_hierarchy(traits, df, o);
  return build_grouped(traits, df, o);
}

}  // namespace bx::charts::plotly
