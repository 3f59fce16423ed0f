/*
 * Holds what the chart pages share: fixed palettes with a lookup of named colour series,
 * conversions that read a cell as a number, label, equality key or numeric test, a Python-style
 * thousands formatter, a streamed writer of name/value records, and the LeftOut tally of skipped
 * rows. The free functions keep no state between calls. A LeftOut collects rows through add and is
 * read through count and note. Cells that cannot be read as asked end the call through
 * raise_type_error, with messages worded as Python's.
 */
#include "charts/chart_common.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace bx::charts {

const std::array<const char*, 20> kDefaultPalette = {
    "#5470c6", "#91cc75", "#fac858", "#ee6666", "#73c0de", "#3ba272", "#fc8452", "#9a60b4", "#ea7ccc", "#f0a6ca",
    "#d1b2ff", "#a2e4d7", "#ffb3b3", "#ffcc99", "#c2f0c2", "#ffb3e6", "#c2c2f0", "#ff6666", "#ffccff", "#c2f0ff"};

const std::array<const char*, 11> kDefaultPalette2 = {"#313695", "#4575b4", "#74add1", "#abd9e9",
                                                       "#e0f3f8", "#ffffbf", "#fee090", "#fdae61",
                                                       "#f46d43", "#d73027", "#a50026"};

const std::array<ColorSeries, 10> kColorPalettes = {{
    {"蓝色", {"#ADD8E6", "#4682B4", "#104E8B"}},
    {"红色", {"#FFA07A", "#DC143C", "#8B0000"}},
    {"黄色", {"#FFFFE0", "#FFD700", "#B8860B"}},
    {"绿色", {"#98FB98", "#3CB371", "#006400"}},
    {"紫色", {"#E6E6FA", "#9370DB", "#4B0082"}},
    {"橙色", {"#FFE4B5", "#FFA500", "#FF8C00"}},
    {"青色", {"#E0FFFF", "#00CED1", "#008B8B"}},
    {"粉色", {"#FFB6C1", "#FF69B4", "#C71585"}},
    {"棕色", {"#F5DEB3", "#A0522D", "#654321"}},
    {"灰色", {"#D3D3D3", "#A9A9A9", "#696969"}},
}};

// The match is on exact text, so a name with a surrounding blank, or any unlisted name, gives
// nullopt rather than a default series.
std::optional<Json> color_series(const std::string& name) {
  for (const auto& s : kColorPalettes) {
    if (name == s.name) return palette_json(s.colors.data(), s.colors.data() + s.colors.size());
  }
  return std::nullopt;
}

Json palette_json(const char* const* begin, const char* const* end) {
  Json out = Json::array();
  for (auto p = begin; p != end; ++p) out.push_back(*p);
  return out;
}

std::string docs_url(const PageTarget& target) {
  return target.settings.get_or("docs.url", "https://brivexpy.github.io/docs/");
}

echarts::ChartSpec chart(Json option, std::string element_id) {
  echarts::ChartSpec c;
  c.option = std::move(option);
  c.element_id = std::move(element_id);
  return c;
}

// Dates count by their stored serial number, and booleans as 1 or 0. Empty cells become NaN for
// callers to skip. Texts and errors throw a TypeError naming op.
double cell_number(const Value& v, const char* op) {
  switch (v.type()) {
    case Value::Type::kEmpty: return std::nan("");
    case Value::Type::kNumber:
    case Value::Type::kInt:
    case Value::Type::kDate: return v.as_number();
    case Value::Type::kBool: return v.as_bool() ? 1.0 : 0.0;
    default:
      raise_type_error(std::string("unsupported operand type(s) for ") + op + ": 'float' and '" +
                       std::string(py_type_name(v)) + "'");
  }
}

std::string cell_text(const Value& v) {
  if (v.is_number()) {
    const double d = v.as_number();
    // Only finite whole numbers under 1e16 take the %.0f path that drops the ".0" (3.0 gives "3").
    // Fractions, larger values and non-finite values go through py_float_repr.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.0f", d);
      return buf;
    }
    return py_float_repr(d);
  }
  if (v.is_date()) {
    const Json j = echarts::cell_json(v);
    return j.get<std::string>();
  }
  if (v.is_empty()) return "";
  return py_str(v);
}

std::pair<double, double> numeric_range(const std::vector<Value>& cells) {
  double lo = std::nan(""), hi = std::nan("");
  for (const Value& v : cells) {
    if (v.is_empty()) continue;
    // Texts and errors throw, while NaN numbers are only skipped. With no number at all, both ends
    // stay NaN.
    if (v.is_text() || v.is_error())
      raise_type_error("'<' not supported between instances of '" + std::string(py_type_name(v)) + "' and 'float'");
    const double d = v.as_number();
    if (std::isnan(d)) continue;
    if (std::isnan(lo) || d < lo) lo = d;
    if (std::isnan(hi) || d > hi) hi = d;
  }
  return {lo, hi};
}

std::string format_thousands(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[400];
  // %.0f rounds ties to even (2.5 gives "2", 3.5 gives "4"). 400 bytes hold even the 309 digits of
  // the largest double.
  std::snprintf(buf, sizeof buf, "%.0f", x);  // ties to even, like Python
  std::string digits = buf;
  std::string sign;
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  std::string out;
  const int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    // A comma precedes each digit that starts a group of three counted from the right: for "12000"
    // (n = 5) it falls before index 2, giving "12,000". The sign was split off first, so "-0"
    // keeps it.
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return sign + out;
}

const std::vector<Value>& column(const DataTable& df, const std::string& name) { return df.column(name); }

std::string url_host(const std::string& url) {
  // Without "://" the host starts at the first character. It ends at the first slash, "?" or "#",
  // so a port stays in the result.
  std::size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::size_t end = url.find_first_of("/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string value_key(const Value& v) {
  // Numbers, integers and booleans share one prefix, so 1, 1.0 and true collide. Dates get their
  // own prefix and never equal the number of their serial.
  if (v.is_number() || v.is_int() || v.is_bool()) return "n:" + py_float_repr(v.as_number());
  if (v.is_date()) return "d:" + py_float_repr(v.as_number());
  if (v.is_text()) return "s:" + v.as_text();
  if (v.is_empty()) return "e:";
  return "x:" + py_str(v);
}

page::JsonPart name_value_records(const std::vector<Value>* names, const std::vector<Value>* values,
                                  const std::vector<std::size_t>* rows) {
  // The lambda keeps only the three pointers, so it writes what the columns and row list hold when
  // the page is written. Each listed row must exist in both columns.
  return [names, values, rows](PageWriter& w) {
    w << "[";
    for (std::size_t k = 0; k < rows->size(); ++k) {
      const std::size_t i = (*rows)[k];
      w << (k ? ",{\"name\":" : "{\"name\":");
      echarts::write_cell(w, (*names)[i]);
      w << ",\"value\":";
      echarts::write_cell(w, (*values)[i]);
      w << "}";
    }
    w << "]";
  };
}

bool numeric_cell(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNumber: return std::isfinite(v.as_number());
    case Value::Type::kInt:
    case Value::Type::kBool: return true;
    case Value::Type::kText: {
      // [+-]digits[.digits][e[+-]digits] between blanks: what both the
      // library's Number() and a reader of the sheet take as that number.
      std::string_view s = v.as_text();
      auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
      while (!s.empty() && blank(s.front())) s.remove_prefix(1);
      while (!s.empty() && blank(s.back())) s.remove_suffix(1);
      std::size_t i = 0, digits = 0;
      auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      while (digit(i)) ++i, ++digits;
      if (i < s.size() && s[i] == '.') {
        ++i;
        while (digit(i)) ++i, ++digits;
      }
      // The mantissa needs at least one digit, so ".5" and "5." pass but "." fails. An exponent
      // mark needs a digit after it, and any leftover characters fail.
      if (digits == 0) return false;
      if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digit(i)) return false;
        while (digit(i)) ++i;
      }
      if (i != s.size()) return false;
      // strtod refuses texts such as "1e999" that fit the pattern but overflow.
      return std::isfinite(std::strtod(std::string(s).c_str(), nullptr));
    }
    default: return false;
  }
}

void LeftOut::add(const std::string& reason, std::string label) {
  ++total_;
  auto g = std::find_if(groups_.begin(), groups_.end(), [&](const Group& x) { return x.reason == reason; });
  if (g == groups_.end()) g = groups_.insert(groups_.end(), Group{reason, 0, {}});
  ++g->count;
  // Unlabelled rows and rows past the fifth label only raise the counts. Groups keep the order in
  // which their reason first appeared.
  if (!label.empty() && g->labels.size() < 5) g->labels.push_back(std::move(label));
}

std::string LeftOut::note() const {
  if (total_ == 0) return "";
  std::string out = "（略去 " + std::to_string(total_) + " 行。";
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    const Group& g = groups_[i];
    if (i) out += "；";
    out += g.reason + "：";
    for (std::size_t k = 0; k < g.labels.size(); ++k) out += (k ? "、" : "") + g.labels[k];
    // The number shown is the group's whole count: seven rows with five labels print the five
    // labels and then 7. A group with no labels prints only its count.
    if (g.labels.size() < g.count) out += (g.labels.empty() ? "" : " 等 ") + std::to_string(g.count) + " 行";
  }
  return out + "）";
}

}  // namespace bx::charts
