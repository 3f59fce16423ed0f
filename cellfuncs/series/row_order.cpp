#include "cellfuncs/series/row_order.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cellfuncs/series/py_convert.h"
#include "cellfuncs/series/row_set.h"
#include "core/code_sort.h"
#include "core/status.h"
#include "core/stop.h"
#include "core/table_hash.h"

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

// One key column as an order-preserving image per row: sorting rows by the
// image (ties kept in row order) is sorting them by the key. Numbers map to
// the ordered bits of their value, texts to the rank of the text among the
// column's distinct texts; descending keys invert the image; empty cells take
// the largest image, so they stay last in both directions.
using Image = std::vector<std::uint64_t>;
constexpr std::uint64_t kEmptyImage = ~std::uint64_t{0};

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
Image read_key(const CellArray& range, std::size_t col, bool ascending) {
  // One pass over the column: numbers go straight into the image, texts get
  // an id among the distinct texts (open addressing on the text's hash; a
  // slot holds id + 1, 0 when free). The checks raise in row order.
  const std::size_t n = range.rows();
  // Cells are named by their rows (the range may be packed: no cell has an
  // address of its own).
  auto at = [&](std::size_t r) { return range.cell(r, col); };
  constexpr std::size_t kNoRow = ~std::size_t{0};
  std::size_t first_number = kNoRow, first_text = kNoRow;
  constexpr std::uint32_t kNoText = ~std::uint32_t{0};
  Image img(n, kEmptyImage);
  std::vector<std::size_t> distinct;  // the first row of each distinct text
  std::vector<std::size_t> distinct_hash;
  std::vector<std::uint32_t> row_code;
  std::vector<std::uint32_t> slots;
  std::size_t mask = 0;
  for (std::size_t r = 0; r < n; ++r) {
    poll_stop(r);
    const auto cell = at(r);
    const Value& v = cell;
    if (v.is_empty()) continue;
    if (is_py_number(v)) {
      if (first_number == kNoRow) first_number = r;
      if (first_text != kNoRow) not_ordered(at(first_text), at(first_number));
      img[r] = ascending ? ordered_bits(v.as_number()) : ~ordered_bits(v.as_number());
      continue;
    }
    if (!v.is_text()) not_ordered(v, v);
    if (first_text == kNoRow) {
      first_text = r;
      if (first_number != kNoRow) not_ordered(at(first_text), at(first_number));
      row_code.assign(n, kNoText);
      slots.assign(1024, 0);
      mask = slots.size() - 1;
    }
    const std::size_t h = mix_hash(v.text_hash());
    std::size_t s = h & mask;
    while (slots[s] != 0 && !(distinct_hash[slots[s] - 1] == h && at(distinct[slots[s] - 1])->same_text(v))) s = (s + 1) & mask;
    if (slots[s] != 0) {
      row_code[r] = slots[s] - 1;
      continue;
    }
    row_code[r] = static_cast<std::uint32_t>(distinct.size());
    distinct.push_back(r);
    distinct_hash.push_back(h);
    slots[s] = static_cast<std::uint32_t>(distinct.size());
    mask = grow_slots_if_half_full(slots, distinct_hash);
  }
  if (first_text == kNoRow) return img;
  // Texts: rank of each distinct text in code-point order.
  std::vector<std::uint32_t> by_text(distinct.size());
  std::iota(by_text.begin(), by_text.end(), 0u);
  std::sort(by_text.begin(), by_text.end(), [&](std::uint32_t a, std::uint32_t b) { return at(distinct[a])->as_text() < at(distinct[b])->as_text(); });
  std::vector<std::uint64_t> rank(distinct.size());
  for (std::size_t i = 0; i < by_text.size(); ++i) rank[by_text[i]] = ascending ? i : by_text.size() - 1 - i;
  // Every cell is a text or empty here: the image is the rank, empty cells
  // one past the last rank.
  for (std::size_t r = 0; r < n; ++r) img[r] = row_code[r] != kNoText ? rank[row_code[r]] : distinct.size();
  return img;
}

// Between the steps of a sort over many rows: gives up once the stop was
// asked (Ctrl-C, --seconds), as the loops do with poll_stop(); never for
// fewer rows than a loop's poll would look at.
void poll_stop_between_steps(std::size_t rows) {
  if (rows > 0xffff && stop_requested()) throw Stopped();
}

// Rows in the order of the keys (first key deciding), ties in row order.
// The keys are used up.
std::vector<std::uint32_t> stable_order(std::size_t n, std::vector<Image> codes) {
  std::vector<std::uint64_t> ranges(codes.size());
  for (std::size_t k = 0; k < codes.size(); ++k) {
    // Text ranks are dense already; number images are ranked.
    const std::uint64_t top = codes[k].empty() ? 0 : *std::max_element(codes[k].begin(), codes[k].end());
    ranges[k] = top <= n ? top + 1 : dense_rank(codes[k]);
  }
  std::vector<std::size_t> order = stable_order_by_codes(n, codes, ranges);
  return std::vector<std::uint32_t>(order.begin(), order.end());
}

// The first `limit` rows of stable_order, without ordering the rest; used
// when few rows are wanted from many.
std::vector<std::uint32_t> leading_rows(std::size_t n, const std::vector<Image>& keys, std::size_t limit) {
  std::vector<std::uint32_t> rows(n);
  std::iota(rows.begin(), rows.end(), 0u);
  auto before = [&](std::uint32_t a, std::uint32_t b) {
    for (const Image& k : keys)
      if (k[a] != k[b]) return k[a] < k[b];
    return a < b;
  };
  std::nth_element(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(limit), rows.end(), before);
  rows.resize(limit);
  std::sort(rows.begin(), rows.end(), before);
  return rows;
}

// A column past the range; a range without rows has nothing to index.
void check_column(const CellArray& range, std::size_t col) {
  if (col <= range.cols() || range.rows() == 0) return;
  throw CallError(CallError::Kind::kIndex, "index " + std::to_string(col - 1) + " is out of bounds for axis 1 with size " +
                                               std::to_string(range.cols()));
}

// The second key: its checks run after the first key has been read.
void add_second_key(const CellArray& range, const Value& column, const Value& ascending, std::vector<Image>& keys) {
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
  std::vector<Image> keys;
  if (range->rows() > 0) keys.push_back(read_key(*range, col - 1, asc));
  add_second_key(*range, sort_column2, ascending2, keys);
  poll_stop_between_steps(range->rows());
  std::vector<std::uint32_t> order = stable_order(range->rows(), std::move(keys));
  poll_stop_between_steps(range->rows());
  return gather_rows(*range, order);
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

  std::vector<Image> keys;
  std::optional<std::size_t> key1;
  if (!sort_column1.is_empty()) {
    std::size_t col = column_number(sort_column1, "sort_column1 必须是正整数");
    bool asc = direction(ascending1, "ascending1 必须是布尔值");
    check_column(*range, col);
    if (range->rows() > 0) keys.push_back(read_key(*range, col - 1, asc));
    key1 = col - 1;
  }
  add_second_key(*range, sort_column2, ascending2, keys);
  const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
  const std::size_t rows = range->rows();
  poll_stop_between_steps(rows);
  std::vector<std::uint32_t> order;
  if ((m == 0 || m == 1) && !keys.empty() && limit > 0 && limit < rows / 8) {
    order = leading_rows(rows, keys, limit);
    if (m == 1 && key1) {
      // Rows tied with the n-th in the first key follow it in the full order
      // when they also tie in the second; gather those that could.
      std::vector<std::uint32_t> rest;
      std::vector<std::uint8_t> in(rows, 0);
      for (std::uint32_t r : order) in[r] = 1;
      const std::uint32_t last = order.back();
      for (std::uint32_t r = 0; r < rows; ++r)
        if (!in[r] && keys[0][r] == keys[0][last]) rest.push_back(r);
      std::vector<Image> tail_keys(keys.begin() + 1, keys.end());
      std::stable_sort(rest.begin(), rest.end(), [&](std::uint32_t a, std::uint32_t b) {
        for (const Image& k : tail_keys)
          if (k[a] != k[b]) return k[a] < k[b];
        return false;
      });
      order.insert(order.end(), rest.begin(), rest.end());
    }
  } else {
    order = stable_order(rows, std::move(keys));
  }

  poll_stop_between_steps(rows);
  std::vector<std::uint32_t> taken;
  if (m == 3) {
    taken = std::move(order);
  } else if (m == 2) {
    RowSet seen(*range, false);
    for (std::uint32_t r : order)
      if (seen.insert(r)) taken.push_back(r);
  } else {
    std::size_t i = 0;
    for (; i < order.size() && taken.size() < limit; ++i) taken.push_back(order[i]);
    if (m == 1 && key1) {
      if (taken.empty()) throw CallError(CallError::Kind::kIndex, "list index out of range");
      const auto tie = range->cell(taken.back(), *key1);
      for (; i < order.size() && py_equal(range->cell(order[i], *key1), tie); ++i) {
        poll_stop(i);
        taken.push_back(order[i]);
      }
    }
  }
  poll_stop_between_steps(taken.size());
  return gather_rows(*range, taken);
}

}  // namespace bx::series
