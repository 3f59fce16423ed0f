// Pages over dated series: pie time series and the two ranking (bump) pages,
// plus the long-to-wide spread that the long-table formulas go through.
#include <algorithm>
#include <map>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "charts/cellplots.h"
#include "host/calc/result_size.h"

namespace bx::charts {

using echarts::cell_json;

DataTable spread_long_table(const DataTable& df, const std::string& date_column, const std::string& key_column,
                            const std::string& value_column, std::vector<std::string>* date_labels) {
  const auto& dates = column(df, date_column);
  column(df, key_column);
  column(df, value_column);
  // Date labels as texts, so the wide table's column names read as dates.
  // A row without a date (a blank row inside the data) is on no step of the
  // timeline: refused, naming it, before its "" meets the dates.
  DataTable labelled = df;
  std::vector<Value> labels;
  labels.reserve(dates.size());
  for (std::size_t r = 0; r < dates.size(); ++r) {
    if (is_blank_cell(dates[r]))
      raise_value_error("cannot reshape: row " + std::to_string(r + 2) + " has no " + date_column);
    labels.emplace_back(cell_text(dates[r]));
  }
  // One value per key and date: a second row would silently replace the first.
  {
    const auto& keys = column(df, key_column);
    std::unordered_set<std::string> seen, distinct_keys, distinct_labels;
    for (std::size_t r = 0; r < df.rows(); ++r) {
      if (!seen.insert(value_key(keys[r]) + '\x1f' + value_key(labels[r])).second)
        raise_value_error("Index contains duplicate entries, cannot reshape: two rows for " + cell_text(keys[r]) +
                          " on " + cell_text(labels[r]) + " (row " + std::to_string(r + 2) + ")");
      distinct_keys.insert(value_key(keys[r]));
      distinct_labels.insert(value_key(labels[r]));
    }
    // A row per key, a column per date beside the keys' own: a long table of
    // n rows spreads to as many as n x n cells, refused before one is made.
    if (auto why = past_cell_limit("the wide table", distinct_keys.size(), distinct_labels.size() + 1))
      raise_value_error("cannot reshape: " + *why);
  }
  const std::string label_column = "\x01date";
  labelled.set_column(label_column, labels);
  DataTable wide = labelled.pivot(key_column, label_column, value_column);
  if (date_labels) {
    date_labels->clear();
    for (const auto& n : wide.names()) {
      if (n != key_column) date_labels->push_back(n);
    }
  }
  return wide;
}

void sort_step_names(std::vector<std::string>& names) {
  // A name reads as a number when it is one whole number text ("10", "-2.5").
  auto number = [](const std::string& s, double& out) {
    if (s.empty() || std::isspace(static_cast<unsigned char>(s.front()))) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size() && std::isfinite(out);
  };
  std::size_t numeric = 0;
  std::vector<std::pair<double, std::string>> keyed;
  for (const auto& n : names) {
    double d = 0;
    if (number(n, d)) ++numeric;
    keyed.emplace_back(d, n);
  }
  if (numeric == 0) {
    std::stable_sort(names.begin(), names.end());
    return;
  }
  if (numeric != names.size())
    raise_type_error("the date columns mix numbers and texts and cannot be ordered");
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = keyed[i].second;
}

std::string pie_ts(const PageTarget& t, const DataTable& df, const std::string& name_column,
                   const std::vector<std::string>& date_columns, const std::string& title) {
  std::vector<std::string> steps = date_columns;
  // Every row on every step (a column may be named again and again).
  if (auto why = past_cell_limit("the page's data", df.rows(), steps.size())) raise_value_error(*why);
  sort_step_names(steps);
  const Json palette = palette_json(kDefaultPalette.data(), kDefaultPalette.data() + kDefaultPalette.size());
  Json options = Json::array(), labels = Json::array();
  for (const auto& step : steps) {
    Json items = Json::array();
    if (df.rows() > 0) {
      const auto& names = column(df, name_column);
      const auto& values = column(df, step);
      for (std::size_t i = 0; i < df.rows(); ++i)
        items.push_back({{"name", cell_json(names[i])}, {"value", cell_json(values[i])}});
    }
    options.push_back({{"title", {{"text", title}}},
                       {"color", palette},
                       {"series", Json::array({{{"type", "pie"}, {"name", ""}, {"data", std::move(items)},
                                                {"radius", {"30%", "80%"}},
                                                {"label", {{"position", "inside"}, {"formatter", "{b}: {d}%"},
                                                           {"color", "#fff"}}},
                                                {"universalTransition", true},
                                                {"animationDurationUpdate", 1000}}})}});
    labels.push_back(step);
  }
  Json option = {{"baseOption",
                  {{"timeline", {{"axisType", "category"}, {"orient", "horizontal"}, {"autoPlay", true},
                                 {"loop", true}, {"playInterval", 1500}, {"controlPosition", "right"},
                                 {"bottom", "0"}, {"show", true}, {"data", std::move(labels)}}}}},
                 {"options", std::move(options)}};
  echarts::Page page;
  page.title = "饼图序列";
  page.charts.push_back(chart(std::move(option), "main_chart"));
  publish(t, "piets.html", page);
  return "输出饼图序列";
}

std::string rank_label(const std::string& text) {
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) {
    const std::string head = text.substr(0, text.size() - 2);
    const std::size_t start = head[0] == '-' ? 1 : 0;
    if (start < head.size() && head.find_first_not_of("0123456789", start) == std::string::npos) return head;
  }
  return text;
}

namespace {

struct LongRow {
  std::string label;
  Value name;
  Value value;
};

std::string ranking_page(const PageTarget& t, const std::vector<LongRow>& rows, std::int64_t limit,
                         const std::string& title) {
  // Rank within each date label, largest first, ties sharing the lowest rank.
  // Rows without a value take no rank and are left out.
  std::vector<std::string> labels;
  std::vector<Value> names, values;
  for (const auto& r : rows) {
    if (r.value.is_empty()) continue;
    if (r.value.is_numeric() && std::isnan(r.value.as_number())) continue;
    labels.push_back(r.label);
    names.push_back(r.name);
    values.push_back(r.value);
  }
  std::vector<Value> label_values(labels.begin(), labels.end());
  DataTable long_table({"date", "name", "value"}, {label_values, names, values});
  const std::vector<Value> ranks = long_table.rank_desc_min("date", "value");

  // Rank table: date label x item name, only the drawn ranks.
  std::map<std::string, int> date_pos;
  std::vector<Value> items;
  std::unordered_map<std::string, std::size_t> item_index;
  std::map<std::pair<std::string, std::string>, std::int64_t> cell;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (ranks[i].is_empty()) continue;
    const auto rnk = static_cast<std::int64_t>(ranks[i].as_number());
    if (rnk > limit) continue;
    date_pos.emplace(labels[i], 0);
    const std::string key = value_key(names[i]);
    if (item_index.emplace(key, items.size()).second) items.push_back(names[i]);
    if (!cell.emplace(std::make_pair(labels[i], key), rnk).second)
      raise_value_error("Index contains duplicate entries, cannot reshape");
  }
  // A line per item with a point per date: refused before it is drawn when
  // the grid would pass the cell limit.
  if (auto why = past_cell_limit("the ranking", items.size(), date_pos.size())) raise_value_error(*why);
  std::stable_sort(items.begin(), items.end(), [](const Value& a, const Value& b) { return compare_values(a, b) < 0; });
  Json x = Json::array();
  for (auto& [label, pos] : date_pos) {
    pos = static_cast<int>(x.size());
    x.push_back(label);
  }
  Json series = Json::array();
  for (const Value& item : items) {
    const std::string key = value_key(item);
    Json data = Json::array();
    for (const auto& [label, pos] : date_pos) {
      auto it = cell.find({label, key});
      data.push_back(it == cell.end() ? Json("-") : Json(it->second));
    }
    series.push_back({{"type", "line"}, {"name", cell_text(item)}, {"data", std::move(data)}, {"smooth", true},
                      {"symbolSize", 20}, {"label", {{"show", true}, {"formatter", "{a}"}}},
                      {"emphasis", {{"focus", "series"}}}, {"lineStyle", {{"width", 4}}}});
  }
  Json option = {
      {"title", {{"text", title}}},
      {"xAxis", {{"type", "category"}, {"data", std::move(x)}, {"boundaryGap", false},
                 {"axisLabel", {{"margin", 30}, {"fontSize", 16}}}, {"splitLine", {{"show", true}}}}},
      {"yAxis", {{"type", "value"}, {"min", 1}, {"max", limit}, {"interval", 1}, {"inverse", true},
                 {"axisLabel", {{"margin", 30}, {"fontSize", 16}, {"formatter", "#{value}"}}}}},
      {"series", std::move(series)}};
  echarts::Page page;
  page.title = "排名图";
  page.charts.push_back(chart(std::move(option)));
  publish(t, "rank.html", page);
  return "输出排名图";
}

}  // namespace

std::string rank(const PageTarget& t, const DataTable& df, const std::string& date_column,
                 const std::string& name_column, const std::string& value_column, std::int64_t limit,
                 const std::string& title) {
  std::vector<LongRow> rows;
  if (df.rows() > 0) {
    const auto& dates = column(df, date_column);
    const auto& names = column(df, name_column);
    const auto& values = column(df, value_column);
    for (std::size_t i = 0; i < df.rows(); ++i) {
      if (values[i].is_text()) raise_type_error("'>' not supported between instances of 'str' and 'float'");
      const std::string label = dates[i].is_date() ? cell_text(dates[i]) : py_str(dates[i]);
      rows.push_back({rank_label(label), names[i], values[i]});
    }
  }
  return ranking_page(t, rows, limit, title);
}

std::string rank_wind(const PageTarget& t, const DataTable& df, const std::vector<std::string>& date_columns,
                      const std::string& name_column, std::int64_t limit, const std::string& title) {
  std::vector<LongRow> rows;
  // Every row on every date column (a column may be named again and again).
  if (auto why = past_cell_limit("the page's data", df.rows(), date_columns.size())) raise_value_error(*why);
  const DataTable filled = df.filled(Value(0.0));
  if (filled.rows() > 0) {
    const auto& names = column(filled, name_column);
    for (const auto& date : date_columns) {
      const auto& values = column(filled, date);
      for (std::size_t i = 0; i < filled.rows(); ++i) {
        if (values[i].is_text()) raise_type_error("'>' not supported between instances of 'str' and 'float'");
        rows.push_back({rank_label(date), names[i], values[i]});
      }
    }
  }
  return ranking_page(t, rows, limit, title);
}

}  // namespace bx::charts
