#include "cellfuncs/series/row_order.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cellfuncs/series/py_convert.h"
#include "cellfuncs/series/row_set.h"
#include "core/status.h"

namespace bx::series {

namespace {

// A checked column number: a number above 0 whose truncation is at least 1
// (0 < x < 1 is refused rather than read as the last column).
std::size_t column_number(const Value& v, const char* message) {
  if (!is_py_number(v) || !(v.as_number() > 0) || py_int(v) < 1) raise_assertion(message);
  return static_cast<std::size_t>(py_int(v));
}

bool direction(const Value& v, const char* message) {
  if (!v.is_bool()) raise_assertion(message);
  return v.as_bool();
}

// One key column, read once into a form that compares fast.
struct Key {
  bool text = false;
  bool ascending = true;
  std::vector<std::uint64_t> bits;  // order-preserving image of the number
  std::vector<std::string_view> words;
  std::vector<std::uint8_t> empty;
};

std::uint64_t ordered_bits(double d) {
  if (d == 0) d = 0.0;
  auto b = std::bit_cast<std::uint64_t>(d);
  return (b >> 63) ? ~b : (b | (std::uint64_t{1} << 63));
}

[[noreturn]] void not_ordered(const Value& a, const Value& b) {
  raise_type_error("'<' not supported between instances of '" + std::string(py_type_name(a)) + "' and '" +
                   std::string(py_type_name(b)) + "'");
}

// REQUIRES: column index checked against range.cols().
Key read_key(const CellArray& range, std::size_t col, bool ascending) {
  Key k;
  k.ascending = ascending;
  const std::size_t n = range.rows();
  k.empty.assign(n, 0);
  const Value* first_number = nullptr;
  const Value* first_text = nullptr;
  for (std::size_t r = 0; r < n; ++r) {
    const Value& v = range.at(r, col);
    if (v.is_empty()) continue;
    if (is_py_number(v)) first_number = first_number ? first_number : &v;
    else if (v.is_text()) first_text = first_text ? first_text : &v;
    else not_ordered(v, v);
    if (first_number && first_text) not_ordered(*first_text, *first_number);
  }
  k.text = first_text != nullptr;
  if (k.text) k.words.resize(n);
  else k.bits.resize(n);
  for (std::size_t r = 0; r < n; ++r) {
    const Value& v = range.at(r, col);
    if (v.is_empty()) k.empty[r] = 1;
    else if (k.text) k.words[r] = v.as_text();
    else k.bits[r] = ordered_bits(v.as_number());
  }
  return k;
}

// <0, 0, >0: row a before, tied with, after row b under this key.
int compare(const Key& k, std::uint32_t a, std::uint32_t b) {
  if (k.empty[a] || k.empty[b]) return static_cast<int>(k.empty[a]) - static_cast<int>(k.empty[b]);
  int c;
  if (k.text) {
    int t = k.words[a].compare(k.words[b]);
    c = t < 0 ? -1 : (t > 0 ? 1 : 0);
  } else {
    c = k.bits[a] < k.bits[b] ? -1 : (k.bits[a] > k.bits[b] ? 1 : 0);
  }
  return k.ascending ? c : -c;
}

std::vector<std::uint32_t> stable_order(std::size_t n, const std::vector<Key>& keys) {
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  if (keys.empty()) return order;
  if (keys.size() == 1 && !keys[0].text) {
    // One numeric key: sort compact (key, row) pairs; empties get the
    // largest image so they stay last in both directions.
    const Key& k = keys[0];
    std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint64_t img = k.empty[i] ? ~std::uint64_t{0} : (k.ascending ? k.bits[i] : ~k.bits[i]);
      pairs[i] = {img, i};
    }
    std::sort(pairs.begin(), pairs.end());  // (key, row) pairs: ties stay in row order
    for (std::size_t i = 0; i < n; ++i) order[i] = pairs[i].second;
    return order;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    for (const Key& k : keys) {
      int c = compare(k, a, b);
      if (c != 0) return c < 0;
    }
    return false;
  });
  return order;
}

// A column past the range; a range without rows has nothing to index.
void check_column(const CellArray& range, std::size_t col) {
  if (col <= range.cols() || range.rows() == 0) return;
  throw CallError(CallError::Kind::kIndex, "index " + std::to_string(col - 1) + " is out of bounds for axis 1 with size " +
                                               std::to_string(range.cols()));
}

CellArray take_rows(const CellArray& range, const std::vector<std::uint32_t>& rows) {
  CellArray out(rows.size(), range.cols());
  const std::size_t c = range.cols();
  auto& dst = out.cells();
  const auto& src = range.cells();
  for (std::size_t i = 0; i < rows.size(); ++i)
    std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(rows[i] * c), c, dst.begin() + static_cast<std::ptrdiff_t>(i * c));
  return out;
}

// The second key: its checks run after the first key has been read.
void add_second_key(const CellArray& range, const Value& column, const Value& ascending, std::vector<Key>& keys) {
  if (column.is_empty()) return;
  std::size_t col = column_number(column, "sort_column2 必须是正整数");
  bool asc = direction(ascending, "ascending2 必须是布尔值");
  check_column(range, col);
  if (range.rows() > 0) keys.push_back(read_key(range, col - 1, asc));
}

}  // namespace

CellArray sort_rows(const CellArray* range, const Value& sort_column, const Value& ascending,
                    const Value& sort_column2, const Value& ascending2) {
  if (range == nullptr) raise_assertion("excel_range 必须是二维数组");
  std::size_t col = column_number(sort_column, "sort_column 必须是正整数");
  bool asc = direction(ascending, "ascending 必须是布尔值");
  check_column(*range, col);
  std::vector<Key> keys;
  if (range->rows() > 0) keys.push_back(read_key(*range, col - 1, asc));
  add_second_key(*range, sort_column2, ascending2, keys);
  return take_rows(*range, stable_order(range->rows(), keys));
}

CellArray sort_n(const CellArray* range, const Value& n, const Value& mode, const Value& sort_column1,
                 const Value& ascending1, const Value& sort_column2, const Value& ascending2) {
  if (range == nullptr) raise_assertion("excel_range 必须是二维数组");
  if (!is_py_number(n) || !(n.as_number() > 0)) raise_assertion("n 必须是大于 0 的整数");
  const std::int64_t count = py_int(n);
  int m = -1;
  for (int k = 0; k <= 3; ++k)
    if (py_equal(mode, Value(k))) m = k;
  if (m < 0) raise_assertion("mode 必须是 0、1、2 或 3");

  std::vector<Key> keys;
  std::optional<std::size_t> key1;
  if (!sort_column1.is_empty()) {
    std::size_t col = column_number(sort_column1, "sort_column1 必须是正整数");
    bool asc = direction(ascending1, "ascending1 必须是布尔值");
    check_column(*range, col);
    if (range->rows() > 0) keys.push_back(read_key(*range, col - 1, asc));
    key1 = col - 1;
  }
  add_second_key(*range, sort_column2, ascending2, keys);
  std::vector<std::uint32_t> order = stable_order(range->rows(), keys);

  std::vector<std::uint32_t> taken;
  if (m == 3) {
    taken = std::move(order);
  } else if (m == 2) {
    RowSet seen(*range, false);
    for (std::uint32_t r : order)
      if (seen.insert(r)) taken.push_back(r);
  } else {
    const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
    std::size_t i = 0;
    for (; i < order.size() && taken.size() < limit; ++i) taken.push_back(order[i]);
    if (m == 1 && key1) {
      if (taken.empty()) throw CallError(CallError::Kind::kIndex, "list index out of range");
      const Value& tie = range->at(taken.back(), *key1);
      for (; i < order.size() && py_equal(range->at(order[i], *key1), tie); ++i) taken.push_back(order[i]);
    }
  }
  return take_rows(*range, taken);
}

}  // namespace bx::series
