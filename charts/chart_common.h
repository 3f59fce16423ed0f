// What the cellplots chart pages share: where a page goes and how it is
// opened (the page kit's PageTarget and publish), the palettes, and the small value helpers the
// page builders use to read cells the way the chart functions need them.
//
// Page builders run on the calling (host) thread and keep nothing between
// calls. Errors end a call by throwing bx::CallError (the binding layer turns
// it into the cell's error); nothing is written before a page is complete.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/data_table.h"
#include "core/status.h"
#include "core/value.h"
#include "host/page/echarts_page.h"

namespace bx::charts {

using Json = echarts::Json;

// Where chart pages are written and how they are opened: the page kit's
// target (cellplots_module.cpp builds it per call with page::page_target).
using PageTarget = page::PageTarget;
using page::PageWriter;
using echarts::publish;

// The documentation address of the figure captions (setting "docs.url").
std::string docs_url(const PageTarget& target);

// One chart with the page settings of every chart page.
echarts::ChartSpec chart(Json option, std::string element_id = {});

// An object of these members ("key", value, "key", value, ...) in this order,
// built in place: none of the temporary arrays and copies of an initializer
// list, which a page of 100,000 rows would make per row.
inline void add_members(Json::object_t&) {}
template <class V, class... Rest>
void add_members(Json::object_t& o, const char* key, V&& value, Rest&&... rest) {
  o.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple(std::forward<V>(value)));
  add_members(o, std::forward<Rest>(rest)...);
}
template <class... Members>
Json record(Members&&... members) {
  static_assert(sizeof...(Members) % 2 == 0, "record(key, value, ...)");
  Json j(Json::value_t::object);
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(sizeof...(Members) / 2);
  add_members(o, std::forward<Members>(members)...);
  return j;
}

// ---- Palettes ----------------------------------------------------------
extern const std::array<const char*, 20> kDefaultPalette;
extern const std::array<const char*, 11> kDefaultPalette2;
struct ColorSeries {
  const char* name;
  std::array<const char*, 3> colors;  // light, middle, dark
};
extern const std::array<ColorSeries, 10> kColorPalettes;
// The colour list of a series name (exact text); nullopt for any other name.
std::optional<Json> color_series(const std::string& name);
Json palette_json(const char* const* begin, const char* const* end);

// ---- Cells ---------------------------------------------------------------
// A cell as a number for sums and ranges: numbers, integers, booleans and
// dates; empty -> NaN. Texts and errors raise TypeError ("unsupported operand
// type(s) for +: 'float' and 'str'"-style, naming `op`).
double cell_number(const Value& v, const char* op = "+");
// A cell's text as a label: texts unchanged, whole numbers without ".0"
// (3.0 -> "3"), other numbers as Python prints them, dates "YYYY-MM-DD".
std::string cell_text(const Value& v);
// Smallest and largest number of the cells, skipping empty cells; texts
// raise TypeError (they cannot be ordered against numbers). NaN/NaN when no
// number is present.
std::pair<double, double> numeric_range(const std::vector<Value>& cells);
// Python's format(x, ",.0f").
std::string format_thousands(double x);
// A column, raising the table's KeyError naming it when absent.
const std::vector<Value>& column(const DataTable& df, const std::string& name);
// The host name of a documentation address ("https://a.b/c" -> "a.b").
std::string url_host(const std::string& url);
// A key under which equal cells (Python equality: 1 == 1.0) collide.
std::string value_key(const Value& v);

// Numbers for cells, equal cells (as value_key) sharing one: texts are looked
// up by their own characters, without building a key. The cells must outlive
// the index (it keeps views of their texts).
class CellIndex {
 public:
  // The number of `v`: its old one, or `next` when it is new (then true).
  std::pair<std::size_t, bool> emplace(const Value& v, std::size_t next) {
    if (v.is_text()) {
      auto [it, fresh] = texts_.emplace(std::string_view(v.as_text()), next);
      return {it->second, fresh};
    }
    auto [it, fresh] = others_.emplace(value_key(v), next);
    return {it->second, fresh};
  }

 private:
  std::unordered_map<std::string_view, std::size_t> texts_;
  std::unordered_map<std::string, std::size_t> others_;
};

// A part (page::JsonPart) writing [{"name": names[i], "value": values[i]}, ...]
// for the rows i listed in `rows` (in this order), as cell_json gives them.
// The columns and the list must live until the page is published.
page::JsonPart name_value_records(const std::vector<Value>* names, const std::vector<Value>* values,
                                  const std::vector<std::size_t>* rows);

// A number a page's value can be read from: a finite number or integer, a
// truth value, or a text holding a plain decimal number (" 12", "3.5e2"),
// which the chart library reads the same way. Not empty cells, other texts,
// dates or errors.
bool numeric_cell(const Value& v);

// The rows a page left out, by reason, for its status text and the log:
// "（略去 3 行。权重不是数字：分析、图表；没有词：1 行）". A group lists up
// to five labels (rows without one are counted), then "等 N 行".
class LeftOut {
 public:
  // One row left out for `reason`; `label` names it ("" for none).
  void add(const std::string& reason, std::string label = {});
  std::size_t count() const { return total_; }
  // The note above, or "" when nothing was left out.
  std::string note() const;

 private:
  struct Group {
    std::string reason;
    std::size_t count = 0;
    std::vector<std::string> labels;  // at most five
  };
  std::vector<Group> groups_;
  std::size_t total_ = 0;
};

}  // namespace bx::charts
