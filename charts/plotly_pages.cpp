#include "charts/plotly_pages.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>

#include "core/status.h"
#include "host/application.h"
#include "host/calc/context.h"
#include "host/files/private_files.h"
#include "host/page/page_kit.h"
#include "host/book/workbook.h"

namespace bx::charts {

namespace fs = std::filesystem;
using plotly::Json;

namespace {

constexpr const char* kFontFamily =
    "Microsoft YaHei, 'Noto Sans CJK SC', 'Source Han Sans SC', 'WenQuanYi Micro Hei', 'WenQuanYi Zen Hei', "
    "'Droid Sans Fallback', sans-serif";

// The "plotly" template with the figure font, read once per file.
Result<Json> plotly_template(const fs::path& share_dir) {
  static std::mutex mu;
  static std::map<fs::path, Json> cache;
  std::lock_guard<std::mutex> lock(mu);
  if (auto it = cache.find(share_dir); it != cache.end()) return it->second;
  const fs::path p = share_dir / "plotly" / "template_plotly.json";
  std::ifstream in(p, std::ios::binary);
  if (!in) return Status::IOError("cannot read " + p.string());
  Json t = Json::parse(in, nullptr, false);
  if (t.is_discarded() || !t.is_object()) return Status::IOError("not a figure template: " + p.string());
  t["layout"]["font"]["family"] = kFontFamily;
  cache[share_dir] = t;
  return t;
}

bool truthy_json(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

std::string title_text(const Json& fig) {
  const Json& layout = fig["layout"];
  if (!layout.contains("title")) return "";
  const Json& t = layout["title"];
  if (t.is_string()) return t.get<std::string>();
  if (!t.is_object() || !t.contains("text") || t["text"].is_null()) return "";
  return plotly::json_text(t["text"]);
}

// The pages this run shows: "run-<pid>" in the user's own private folder
// "$TMPDIR/brivex-figures-<uid>" (own_private_folder(): a folder of that
// name that another user made, a link or a file is never used; a fresh
// "brivex-figures-<uid>-XXXXXX" beside it is, one per run). When the run
// shows its first figure, the folders of finished runs whose last page is
// older than kKeepShown go, from the usual folder and from every fallback
// folder of this user's; a fallback left empty goes with them. Younger ones
// stay, for a browser that starts slowly. Raises CallError(kOS) when no
// private folder can be made.
constexpr auto kKeepShown = std::chrono::hours(24);

// The pid a run folder's name "run-<pid>" gives: digits only, as this
// program names them; 0 for any other name (not a run's folder).
pid_t run_folder_pid(const std::string& name) {
  constexpr std::string_view prefix = "run-";
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 9 || name.compare(0, prefix.size(), prefix) != 0)
    return 0;
  long pid = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return static_cast<pid_t>(pid);
}

fs::file_time_type modified(const struct stat& st) {
  using namespace std::chrono;
  return file_clock::from_sys(system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec))));
}

// When a run folder was last written to: the newest modification of what
// it holds (a page still being written counts; links are not followed), or
// the folder's own when it holds nothing (an entry that is no folder: its
// own); nullopt when it cannot be read.
std::optional<fs::file_time_type> last_written(const fs::path& run) {
  struct stat st{};
  if (::lstat(run.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode)) return modified(st);
  std::error_code ec;
  std::optional<fs::file_time_type> newest;
  for (auto it = fs::recursive_directory_iterator(run, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat inner{};
    if (::lstat(it->path().c_str(), &inner) != 0) continue;  // gone meanwhile
    if (!newest || modified(inner) > *newest) newest = modified(inner);
  }
  if (ec) return std::nullopt;
  return newest ? *newest : modified(st);
}

// Removes the folders "run-<pid>" in `root` of runs that ended (no process
// <pid>) whose last page was written longer than kKeepShown ago; returns
// how many went.
int remove_finished_runs(const fs::path& root, fs::file_time_type now) {
  int removed = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    const pid_t pid = run_folder_pid(e.path().filename().string());
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code gone;
    const auto written = last_written(e.path());
    if (!written || now - *written < kKeepShown) continue;
    if (fs::remove_all(e.path(), gone) > 0 && !gone) ++removed;
  }
  return removed;
}

// Whether `name` is a fallback of `usual` as mkdtemp names one: the usual
// name, "-" and six letters or digits.
bool is_fallback_name(const std::string& name, const std::string& usual) {
  if (name.size() != usual.size() + 7 || name.compare(0, usual.size(), usual) != 0 || name[usual.size()] != '-')
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(usual.size()) + 1, name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Cleans the fallback folders beside `usual` (all but `in_use`): only
// folders (never links) of this user that no one else may enter, as
// mkdtemp makes them. A fallback is removed once empty, when runs were
// removed from it or it has not changed for kKeepShown (one left empty by
// a run that ended before its first page); a fresh one, whose run is about
// to write into it, stays.
void clean_fallbacks(const fs::path& usual, const fs::path& in_use, fs::file_time_type now) {
  const std::string usual_name = usual.filename().string();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(usual.parent_path(), ec)) {
    const fs::path& p = e.path();
    if (p == in_use || !is_fallback_name(p.filename().string(), usual_name)) continue;
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
      continue;
    std::error_code err;
    const auto changed = fs::last_write_time(p, err);
    const bool stale = !err && now - changed >= kKeepShown;
    const int removed = remove_finished_runs(p, now);
    if ((removed > 0 || stale) && fs::is_empty(p, err) && !err) ::rmdir(p.c_str());
  }
}

fs::path run_show_dir() {
  static const Result<fs::path> dir = []() -> Result<fs::path> {
    const fs::path usual = fs::temp_directory_path() / ("brivex-figures-" + std::to_string(::getuid()));
    auto root = own_private_folder(usual);
    if (!root.ok()) return root.status();
    const auto now = fs::file_time_type::clock::now();
    remove_finished_runs(*root, now);
    clean_fallbacks(usual, *root, now);
    const fs::path mine = *root / ("run-" + std::to_string(::getpid()));
    if (Status st = create_private_folders(mine); !st.ok()) return st;
    return mine;
  }();
  if (!dir.ok()) throw CallError(CallError::Kind::kOS, dir.status().message());
  return dir.value();
}

bool is_whole_text(const std::string& s, long long* out) {
  if (s.empty()) return false;
  std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return false;
  for (std::size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  try {
    *out = std::stoll(s);
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

std::string safe_file_name(const std::string& title) {
  std::string out;
  for (std::size_t i = 0; i < title.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(title[i]);
    const bool refused = c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
                         c == '"' || c == '<' || c == '>' || c == '|';
    out += refused ? '_' : static_cast<char>(c);
  }
  // ".." anywhere (and names that are only dots) could climb out.
  for (std::size_t p; (p = out.find("..")) != std::string::npos;) out.replace(p, 2, "_");
  // Windows refuses names ending in a dot or a space.
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.back() = '_';
  if (out.empty() || out == ".") out = "_";
  // Stay under the 255-byte name limit with ".html", cutting at a UTF-8 boundary.
  constexpr std::size_t kMax = 200;
  if (out.size() > kMax) {
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

FigureTarget figure_target(CallContext& ctx) {
  FigureTarget t;
  t.page = page::page_target(ctx);
  t.show_dir = run_show_dir();
  if (Workbook* wb = ctx.app().active_workbook(); wb && !wb->path().empty())
    t.save_dir = fs::absolute(wb->path()).parent_path();
  t.save_path = [&ctx](const std::string& path, bool made_up) { return ctx.save_path(path, made_up); };
  return t;
}

Result<std::string> render_figure_page(const Json& fig, const PageTarget& target) {
  Json full = fig;
  if (!full["layout"].contains("template")) {
    auto tmpl = plotly_template(target.share_dir);
    if (!tmpl.ok()) return tmpl.status();
    full["layout"]["template"] = tmpl.value();
  }
  page::Document doc;
  const std::string title = title_text(fig);
  doc.title = title.empty() ? "图表" : title;
  doc.libraries = {"plotly"};
  doc.head = "<style>#figure{width:100%;height:100vh}</style>";
  doc.body = "<div id=\"figure\" data-bx-figure></div>" +
             page::inline_script("var figure = " + page::to_js(full) +
                                 ";\nfigure.config = {responsive: true, displaylogo: false};\n"
                                 "Plotly.newPlot('figure', figure);\n");
  return page::render_document(doc, target.assets);
}

std::string show_or_save(const FigureTarget& t, Json& fig, bool is_save) {
  // 1. Colour order and title placement (the title text stays).
  Json& layout = fig["layout"];
  layout["colorway"] = plotly::kD3Colors;
  if (layout.contains("title") && layout["title"].is_string()) layout["title"] = {{"text", layout["title"]}};
  Json& title = layout["title"];
  title["x"] = 0.5;
  title["y"] = 0.95;
  title["xanchor"] = "center";
  title["yanchor"] = "top";

  const Json* model = &fig;
  auto render = [&] { return render_figure_page(fig, t.page); };
  // 2. Show: a page of this run, opened by its full path.
  static std::atomic<int> shown{0};
  PageTarget show = t.page;
  show.dir = t.show_dir.empty() ? run_show_dir() : t.show_dir;
  show.file_mode = 0600;  // the user's own pages only
  const fs::path show_dir = show.dir;
  const auto open = t.page.open;
  show.open = [open, show_dir](const std::string& name) {
    if (open) open((show_dir / name).string());
  };
  page::publish(show, "figure-" + std::to_string(++shown) + ".html", model, render);
  // 3.
  if (!is_save) return "输出到浏览器";
  // 4-5. The file name from the title, or the time (another figure of this
  // calculation saved in the same second: "-2", "-3", ...).
  std::string name = title_text(fig);
  const bool made_up = name.empty();
  if (made_up) {
    const std::int64_t now = t.now ? t.now()
                                   : std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
    name = std::to_string(now);
  }
  // 6-7. Into the workbook's folder (none: the current folder).
  PageTarget save = t.page;
  save.dir = t.save_dir.empty() ? fs::current_path() : t.save_dir;
  std::string stem = safe_file_name(name);
  if (t.save_path) stem = fs::path(t.save_path((save.dir / stem).string(), made_up)).filename().string();
  const std::string file = stem + ".html";
  save.open = nullptr;
  save.on_page = nullptr;
  page::publish(save, file, model, render);
  return t.save_dir.empty() ? file : (t.save_dir / file).string();
}

Json line_trails(const DataTable& df_in, const Json& options) {
  Json opts = plotly::with_column_names(options);
  opts.erase("trial");
  if (!opts.contains("animation_group")) raise_key_error("'animation_group'");
  const Json group_opt = opts["animation_group"];
  opts.erase("animation_group");
  if (!opts.contains("animation_frame")) raise_key_error("'animation_frame'");
  if (!group_opt.is_string() || !opts["animation_frame"].is_string())
    raise_type_error("animation_group and animation_frame must name columns");
  const std::string gcol = group_opt.get<std::string>();
  const std::string fcol = opts["animation_frame"].get<std::string>();
  const std::size_t gi = df_in.index_of(gcol), fi = df_in.index_of(fcol);

  // Completion: every (frame, group) pair gets a row; duplicates are refused.
  DataTable df = df_in;
  const std::vector<Value> frame_values = df.unique(fcol);
  const std::vector<Value> group_values = df.unique(gcol);
  std::map<std::pair<std::string, std::string>, std::size_t> seen;
  for (std::size_t r = 0; r < df.rows(); ++r) {
    auto key = std::make_pair(value_key(df.at(r, fi)), value_key(df.at(r, gi)));
    if (!seen.emplace(key, r).second)
      raise_value_error("two rows for group " + cell_text(df.at(r, gi)) + " in frame " + cell_text(df.at(r, fi)) +
                        " (rows " + std::to_string(seen[key] + 2) + " and " + std::to_string(r + 2) + ")");
  }
  for (const Value& f : frame_values)
    for (const Value& g : group_values) {
      if (seen.count({value_key(f), value_key(g)})) continue;
      std::vector<Value> row(df.cols());
      row[fi] = f;
      row[gi] = g;
      df.add_row(row);
    }
  df = std::move(df).take(df.sort_order({{fcol, true}, {gcol, true}}));

  // Frame values as whole-number texts when every one is whole.
  {
    std::vector<Value>& fc = df.column(fi);
    std::vector<Value> texts;
    bool whole = !fc.empty();
    for (const Value& v : fc) {
      long long n = 0;
      if (v.is_int()) {
        n = v.as_int();
      } else if (v.is_number() && std::isfinite(v.as_number()) && v.as_number() == std::trunc(v.as_number()) &&
                 std::fabs(v.as_number()) < 9e18) {
        n = static_cast<long long>(v.as_number());
      } else if (!(v.is_text() && is_whole_text(v.as_text(), &n))) {
        whole = false;
        break;
      }
      texts.emplace_back(std::to_string(n));
    }
    if (whole) fc = std::move(texts);
  }

  // Fixed axes: the data's span plus 5 % either side.
  auto span = [&](const char* axis) {
    if (!opts.contains(axis) || !opts[axis].is_string()) raise_key_error(std::string("'") + axis + "'");
    const std::string col = opts[axis].get<std::string>();
    const auto [lo, hi] = numeric_range(df.column(col));
    if (std::isnan(lo)) raise_value_error("column '" + col + "' holds no number");
    return Json::array({lo - 0.05 * (hi - lo), hi + 0.05 * (hi - lo)});
  };
  opts["range_x"] = span("x");
  opts["range_y"] = span("y");
  const std::string xcol = opts["x"].get<std::string>(), ycol = opts["y"].get<std::string>();

  // Each frame holds one line per group whether or not the colour names the
  // group column; the lines' ids tell their group and are dropped once the
  // trails are drawn.
  Json build_opts = opts;
  const bool color_is_group = opts.contains("color") && opts["color"] == gcol;
  if (!color_is_group && !build_opts.contains("line_group")) build_opts["line_group"] = gcol;
  build_opts["animation_group"] = gcol;
  Json fig = plotly::build_figure("line", df, build_opts);
  if (!fig.contains("frames") || fig["frames"].empty()) {
    if (!group_values.empty()) raise_value_error("the figure has no frames to draw trails into");
    return fig;
  }
  Json& frames = fig["frames"];

  // Trails: at frame i a group's line holds its rows 0..i.
  std::vector<Value> groups;
  {
    std::map<std::string, bool> had;
    for (const Value& g : df.column(gi))
      if (!g.is_empty() && had.emplace(value_key(g), true).second) groups.push_back(g);
  }
  for (const Value& g : groups) {
    if (!g.is_text()) raise_type_error("group values must be texts (got " + cell_text(g) + " in " + gcol + ")");
    const std::string name = g.as_text();
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < df.rows(); ++r)
      if (df.at(r, gi).is_text() && df.at(r, gi).as_text() == name) rows.push_back(r);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      Json* line = nullptr;
      for (auto& tr : frames[i]["data"])
        if (tr.contains("ids") && !tr["ids"].empty() && tr["ids"][0] == name) line = &tr;
      if (!line) continue;
      Json text = Json::array(), xs = Json::array(), ys = Json::array();
      for (std::size_t k = 0; k <= i && k < rows.size(); ++k) {
        std::string label = cell_text(df.at(rows[k], fi));
        if (k == 0) label = name + "," + label;
        text.push_back(label);
        xs.push_back(plotly::cell_json(df.at(rows[k], xcol)));
        ys.push_back(plotly::cell_json(df.at(rows[k], ycol)));
      }
      (*line)["text"] = text;
      (*line)["x"] = xs;
      (*line)["y"] = ys;
      (*line)["type"] = "scatter";
    }
  }
  Json traces = Json::array();
  for (std::size_t m = 0; m < frames[0]["data"].size(); ++m) traces.push_back(m);
  frames.back()["traces"] = traces;
  for (auto& tr : fig["data"]) tr.erase("ids");
  for (auto& f : frames)
    for (auto& tr : f["data"]) tr.erase("ids");
  return fig;
}

std::string plot(const FigureTarget& t, const std::string& kind, const DataTable& df, bool save_html,
                 const Json& kwargs) {
  if (!kwargs.is_object()) raise_type_error("kwargs must be a mapping");
  if (!plotly::is_kind(kind)) raise_value_error("unknown figure kind '" + kind + "'");
  Json opts = kwargs;
  Json fig;
  if (kind == "line") {
    const bool trail = opts.contains("trial") && truthy_json(opts["trial"]);
    opts.erase("trial");
    fig = trail ? line_trails(df, opts) : plotly::build_figure(kind, df, opts);
  } else {
    fig = plotly::build_figure(kind, df, opts);
  }
  return show_or_save(t, fig, save_html);
}

IncomeTables income_tables(const DataTable& nodes, const DataTable& links) {
  if (nodes.has_column("label") && links.has_column("sourceRownum")) return {nodes, links, {}};
  if (nodes.cols() < 1) raise_key_error("'label'");
  if (links.cols() < 3) raise_key_error("'value'");
  static const std::vector<std::pair<std::string, std::string>> kTypeColors = {
      {"收入", "#4c78a8"}, {"利润", "#54a24b"}, {"成本", "#e45756"}, {"费用", "#e45756"}, {"支出", "#e45756"}};
  auto type_color = [](const std::string& type) -> std::string {
    for (const auto& [k, c] : kTypeColors)
      if (type.find(k) != std::string::npos) return c;
    return "#9d9d9d";
  };
  auto lighter = [](const std::string& hex) {
    auto h = [&](std::size_t i) { return std::stoi(hex.substr(i, 2), nullptr, 16); };
    return "rgba(" + std::to_string(h(1)) + "," + std::to_string(h(3)) + "," + std::to_string(h(5)) + ",0.4)";
  };
  std::vector<Value> label, color;
  std::map<std::string, std::size_t> index;
  auto add_node = [&](const std::string& name, const std::string& type) {
    auto [it, fresh] = index.emplace(name, label.size());
    if (fresh) {
      label.emplace_back(name);
      color.emplace_back(type_color(type));
    }
    return it->second;
  };
  for (std::size_t r = 0; r < nodes.rows(); ++r) {
    const Value& n = nodes.at(r, 0);
    if (n.is_empty() || (n.is_text() && n.as_text().empty())) continue;
    add_node(cell_text(n), nodes.cols() > 1 ? cell_text(nodes.at(r, 1)) : "");
  }
  std::vector<Value> src, dst, val, lcol;
  std::vector<std::string> notes;
  for (std::size_t r = 0; r < links.rows(); ++r) {
    const Value& a = links.at(r, 0);
    const Value& b = links.at(r, 1);
    if (a.is_empty() || b.is_empty()) continue;
    const std::string sa = cell_text(a), sb = cell_text(b);
    if (sa == sb) continue;
    const std::size_t i = add_node(sa, ""), j = add_node(sb, "");
    src.emplace_back(static_cast<double>(i));
    dst.emplace_back(static_cast<double>(j));
    val.emplace_back(cell_number(links.at(r, 2)));
    lcol.emplace_back(lighter(color[j].as_text()));
    notes.push_back(links.cols() > 3 && !links.at(r, 3).is_empty()
                        ? links.names()[3] + " " + cell_text(links.at(r, 3))
                        : std::string());
  }
  return {DataTable({"label", "color"}, {label, color}),
          DataTable({"sourceRownum", "rownum", "value", "color"}, {src, dst, val, lcol}), notes};
}

Json sankey_income_figure(const DataTable& nodes, const DataTable& connections, const std::string& title,
                          const std::string& unit, const std::string& docs_url,
                          const std::vector<std::string>& link_labels) {
  Json labels = Json::array(), node_colors = Json::array();
  const auto& label_col = column(nodes, "label");
  const auto& ncolor = column(nodes, "color");
  const auto& src = column(connections, "sourceRownum");
  const auto& dst = column(connections, "rownum");
  const auto& val = column(connections, "value");
  const auto& lcolor = column(connections, "color");
  for (std::size_t r = 0; r < nodes.rows(); ++r) {
    labels.push_back("<b>" + cell_text(label_col[r]) + "</b>");
    node_colors.push_back(plotly::cell_json(ncolor[r]));
  }
  Json source = Json::array(), target = Json::array(), value = Json::array(), link_colors = Json::array();
  for (std::size_t r = 0; r < connections.rows(); ++r) {
    source.push_back(plotly::cell_json(src[r]));
    target.push_back(plotly::cell_json(dst[r]));
    value.push_back(plotly::cell_json(val[r]));
    link_colors.push_back(plotly::cell_json(lcolor[r]));
  }
  Json trace = {{"type", "sankey"},
                {"arrangement", "perpendicular"},
                {"node",
                 {{"label", labels}, {"align", "center"}, {"line", {{"color", "rgba(0,0,0,0)"}}}, {"color", node_colors}}},
                {"link", {{"source", source}, {"target", target}, {"value", value}, {"color", link_colors}}}};
  if (!unit.empty()) trace["valuesuffix"] = unit;
  if (!link_labels.empty()) trace["link"]["label"] = link_labels;
  Json layout = {{"title", {{"text", title}}}};
  layout["annotations"] = Json::array({Json{{"text", "制图工具：brivexpy插件(" + docs_url + ")"},
                                            {"x", 0},
                                            {"y", -0.1},
                                            {"xref", "paper"},
                                            {"yref", "paper"},
                                            {"showarrow", false},
                                            {"font", {{"color", "black"}, {"size", 12}}}}});
  return {{"data", Json::array({trace})}, {"layout", layout}};
}

std::string sankey_income(const FigureTarget& t, const DataTable& nodes, const DataTable& connections,
                          const std::string& title, const std::string& unit,
                          const std::vector<std::string>& link_labels) {
  Json fig = sankey_income_figure(nodes, connections, title, unit, docs_url(t.page), link_labels);
  return show_or_save(t, fig, true);
}

}  // namespace bx::charts
