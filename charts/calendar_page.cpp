// Calendar heat maps: one page per calendar year, weeks by weekdays or
// months by days of the month.
#include <chrono>
#include <cmath>
#include <map>
#include <regex>

#include "charts/cellplots.h"

namespace bx::charts {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// 1899-12-30 is serial 0 of the 1900 date system (as the sheet counts).
constexpr sys_days kSerialEpoch = sys_days{std::chrono::year{1899} / 12 / 30};

std::optional<sys_days> parse_date_text(const std::string& s) {
  static const std::regex re(R"(^\s*(\d{4})(?:-|/|\.|年)(\d{1,2})(?:-|/|\.|月)(\d{1,2})(?:日)?(?:[ T]\d{1,2}:\d{2}(?::\d{2}(?:\.\d+)?)?)?\s*$)");
  static const std::regex compact(R"(^\s*(\d{4})(\d{2})(\d{2})\s*$)");
  std::smatch m;
  if (!std::regex_match(s, m, re) && !std::regex_match(s, m, compact)) return std::nullopt;
  const year_month_day ymd{std::chrono::year{std::stoi(m[1])}, std::chrono::month(std::stoi(m[2])),
                           std::chrono::day(std::stoi(m[3]))};
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd};
}

// A cell as a date: date values and numbers are sheet serials, texts are
// year-month-day forms; empty -> no date. Anything else fails the call.
std::optional<sys_days> cell_date(const Value& v) {
  if (v.is_empty()) return std::nullopt;
  if (v.is_date() || v.is_number() || v.is_int()) {
    const double d = v.as_number();
    if (!std::isfinite(d)) return std::nullopt;
    return kSerialEpoch + days{static_cast<long>(std::floor(d))};
  }
  if (v.is_text()) {
    if (auto d = parse_date_text(v.as_text())) return d;
  }
  raise_value_error("Unknown datetime string format, unable to parse: " + py_str(v));
}

struct IsoWeek {
  int year, week, weekday;  // weekday 0 = Monday
};

IsoWeek iso_week(sys_days d) {
  const std::chrono::weekday wd{d};
  const int weekday = static_cast<int>(wd.iso_encoding()) - 1;
  const sys_days thursday = d + days{3 - weekday};
  const int iso_year = static_cast<int>(year_month_day{thursday}.year());
  const sys_days jan1 = sys_days{std::chrono::year{iso_year} / 1 / 1};
  const int week = static_cast<int>((thursday - jan1).count() / 7) + 1;
  return {iso_year, week, weekday};
}

struct Row {
  sys_days date;
  double value;
};

}  // namespace

std::string calendar_heatmap(const PageTarget& t, const DataTable& df, const std::string& date_column,
                             const std::string& value_column, const std::string& orient, const std::string& title) {
  const auto& date_cells = column(df, date_column);
  const auto& value_cells = column(df, value_column);
  // Rows by calendar year, years in order of their first row.
  std::vector<int> years;
  std::map<int, std::vector<Row>> by_year;
  for (std::size_t i = 0; i < df.rows(); ++i) {
    auto d = cell_date(date_cells[i]);
    if (!d) continue;
    const double v = cell_number(value_cells[i], "max");
    const int y = static_cast<int>(year_month_day{*d}.year());
    auto [it, fresh] = by_year.try_emplace(y);
    if (fresh) years.push_back(y);
    it->second.push_back({*d, v});
  }
  const bool weeks = orient == "周";
  for (int year : years) {
    if (!weeks && orient != "月") return "参数orient填" + orient + "有误，支持 周 月";
    const auto& rows = by_year[year];
    double lo = std::nan(""), hi = std::nan("");
    // Cell key (column key, line) -> largest value. Week columns are keyed by
    // ISO year and week, so a date of a neighbouring ISO year gets a column of
    // its own instead of sharing one with the same week number of this year.
    std::map<std::pair<long, int>, double> cells;
    std::map<long, std::string> columns;
    std::map<int, bool> lines;
    for (const Row& r : rows) {
      if (!std::isnan(r.value)) {
        if (std::isnan(lo) || r.value < lo) lo = r.value;
        if (std::isnan(hi) || r.value > hi) hi = r.value;
      }
      long col;
      int line;
      if (weeks) {
        const IsoWeek w = iso_week(r.date);
        col = static_cast<long>(w.year) * 100 + w.week;
        line = w.weekday;
        columns.try_emplace(col, (w.year == year ? "" : std::to_string(w.year) + "年") + "第" +
                                     std::to_string(w.week) + "周");
      } else {
        const year_month_day ymd{r.date};
        col = static_cast<unsigned>(ymd.month());
        line = static_cast<int>(static_cast<unsigned>(ymd.day())) - 1;
        columns.try_emplace(col, std::to_string(col) + "月");
      }
      lines[line] = true;
      auto [it, fresh] = cells.try_emplace({col, line}, r.value);
      if (!fresh && (std::isnan(it->second) || r.value > it->second)) it->second = r.value;
    }
    Json x_labels = Json::array();
    std::map<long, int> x_of;
    for (const auto& [key, label] : columns) {
      x_of[key] = static_cast<int>(x_labels.size());
      x_labels.push_back(label);
    }
    Json points = Json::array();
    for (const auto& [line, unused] : lines) {
      for (const auto& [key, x] : x_of) {
        auto it = cells.find({key, line});
        Json value = it != cells.end() ? Json(it->second) : weeks ? Json(0) : Json("-");
        points.push_back(Json::array({x, line, std::move(value)}));
      }
    }
    Json y_labels = Json::array();
    if (weeks) {
      for (const char* d : {"周一", "周二", "周三", "周四", "周五", "周六", "周日"}) y_labels.push_back(d);
    } else {
      for (int d = 1; d <= 31; ++d) y_labels.push_back(std::to_string(d) + "号");
    }
    Json option = {{"title", {{"text", title + "-" + std::to_string(year) + "年"}}},
                   {"xAxis", {{"type", "category"}, {"data", std::move(x_labels)}}},
                   {"yAxis", {{"type", "category"}, {"data", std::move(y_labels)}}},
                   {"visualMap", {{"type", "continuous"}, {"min", lo}, {"max", hi}}},
                   {"series", Json::array({{{"type", "heatmap"}, {"name", value_column}, {"data", std::move(points)},
                                            {"label", {{"show", true}, {"position", "inside"}}}}})}};
    echarts::Page page;
    page.title = "日历图 " + std::to_string(year);
    page.charts.push_back(chart(std::move(option), "main_chart"));
    publish(t, "calendar_heatmap_" + std::to_string(year) + ".html", page);
  }
  return "输出日历图";
}

}  // namespace bx::charts
