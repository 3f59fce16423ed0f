/*
 * Implements DataTable, a table of named columns of equal length kept as TableColumns: building
 * from columns or from a cell array with a header row, ordering rows, distinct values and groups,
 * reshaping and an outer join. Sorting turns each key column into one unsigned code per row
 * (sort_codes), orders the rows with stable_order_by_codes, and take gathers them. unique, the
 * groupings, pivot and the join find distinct values through a GroupIndex keyed by value_hash and
 * confirmed with values_same, keeping first-seen order. Long loops call poll_stop with the row
 * number, and per-column work is spread with run_parallel.
 */
#include "core/data_table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string_view>

#include "core/bulk.h"
#include "core/code_sort.h"
#include "core/status.h"
#include "core/stop.h"
#include "core/table_hash.h"

namespace bx {

// ---- Construction and access ---------------------------------------------

DataTable::DataTable(std::vector<std::string> names, std::vector<std::vector<Value>> columns)
    : names_(std::move(names)) {
  columns_.reserve(columns.size());
  for (auto& c : columns) columns_.emplace_back(std::move(c));
  // The checks run after the columns are moved in; a failed check raises from the constructor, so
  // the partly made table is not returned.
  if (names_.size() != columns_.size())
    raise_value_error(std::to_string(names_.size()) + " columns passed, passed data had " +
                      std::to_string(columns_.size()) + " columns");
  // Every column is compared with the first, so one mismatch against column 0 is enough to raise.
  for (const auto& c : columns_)
    if (c.size() != columns_[0].size()) raise_value_error("All arrays must be of the same length");
}

DataTable DataTable::from_columns(std::vector<std::string> names, std::vector<TableColumn> columns) {
  // The same checks as the constructor, made before anything is moved into the new table.
  if (names.size() != columns.size())
    raise_value_error(std::to_string(names.size()) + " columns passed, passed data had " +
                      std::to_string(columns.size()) + " columns");
  for (const auto& c : columns)
    if (c.size() != columns[0].size()) raise_value_error("All arrays must be of the same length");
  DataTable t;
  t.names_ = std::move(names);
  t.columns_ = std::move(columns);
  return t;
}

void DataTable::pack() {
  std::size_t cells = 0;
  for (const auto& c : columns_) cells += c.size();
  // Each column packs on its own, so columns can go to different threads; the total cell count
  // decides whether threads are used.
  run_parallel(columns_.size(), cells, [&](std::size_t c) { columns_[c].pack(); });
}

DataTable DataTable::from_cell_array(const CellArray& array) {
  DataTable t;
  // An array with no rows or no columns gives a table with no columns at all.
  if (array.rows() == 0 || array.cols() == 0) return t;
  // Row 0 holds the names, so a 3 x 2 array gives two columns of 2 rows each.
  const std::size_t n = array.rows() - 1;
  t.names_.reserve(array.cols());
  std::vector<std::vector<Value>> columns(array.cols());
  for (std::size_t c = 0; c < array.cols(); ++c) {
    t.names_.push_back(column_name(array.at(0, c)));
    // resize_bulk requires an empty vector; each column vector is fresh here.
    resize_bulk(columns[c], n);
  }
  // E.g. 1000 rows by 3 columns is 3000 cells, copied plainly on this thread; 10000 by 3 uses the
  // per-column copiers on threads.
  if (n * array.cols() < 4096) {  // a copier's table costs more than the counts it saves
    for (std::size_t c = 0; c < array.cols(); ++c)
      for (std::size_t r = 0; r < n; ++r) columns[c][r] = array.at(r + 1, c);
  } else {
    run_parallel(array.cols(), n * array.cols(), [&](std::size_t c) {
      // Each column gets its own ValueCopier inside its piece, so no copier is shared between
      // threads.
      ValueCopier copier;
      Value* out = columns[c].data();
      for (std::size_t r = 0; r < n; ++r) out[r] = copier.copy(array.at(r + 1, c));
    });
  }
  t.columns_.reserve(columns.size());
  for (auto& c : columns) t.columns_.emplace_back(std::move(c));
  return t;
}

CellArray DataTable::to_cell_array() const {
  // A table with no columns gives an empty array; a table with columns but no rows gives just the
  // header row.
  if (names_.empty()) return CellArray();
  CellArray a(rows() + 1, cols());
  for (std::size_t c = 0; c < cols(); ++c) {
    a.at(0, c) = Value(names_[c]);
    // get() turns the column's cell view into a Value, whatever form the column is stored in.
    for (std::size_t r = 0; r < rows(); ++r) a.at(r + 1, c) = columns_[c][r].get();
  }
  return a;
}

std::size_t DataTable::drop_rows_after_data() {
  std::size_t end = rows();
  // Scans up from the last row and stops at the first row with any non-blank cell, so blank rows
  // inside the data are kept; a wholly blank table drops every row.
  while (end > 0 && std::all_of(columns_.begin(), columns_.end(),
                                [&](const TableColumn& c) { return is_blank_cell(c[end - 1]); }))
    --end;
  const std::size_t dropped = rows() - end;
  if (dropped > 0)
    for (auto& c : columns_) c.truncate(end);
  return dropped;
}

bool DataTable::has_column(const std::string& name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

std::size_t DataTable::index_of(const std::string& name) const {
  auto it = std::find(names_.begin(), names_.end(), name);
  // An unknown name raises a key error carrying the quoted name.
  if (it == names_.end()) raise_key_error(py_quote(name));
  return static_cast<std::size_t>(it - names_.begin());
}

void DataTable::set_column(const std::string& name, std::vector<Value> values) {
  // The length check is skipped for a table with no columns, so the first column added sets the
  // row count.
  if (!columns_.empty() && values.size() != rows())
    raise_value_error("Length of values (" + std::to_string(values.size()) +
                      ") does not match length of index (" + std::to_string(rows()) + ")");
  auto it = std::find(names_.begin(), names_.end(), name);
  if (it != names_.end()) {
    // An existing name keeps its position; only its values are replaced.
    columns_[static_cast<std::size_t>(it - names_.begin())] = TableColumn(std::move(values));
  } else {
    names_.push_back(name);
    columns_.emplace_back(std::move(values));
  }
}

void DataTable::add_row(const std::vector<Value>& row) {
  // The row must give one value per column; nothing is appended when it does not.
  if (row.size() != cols())
    raise_value_error("cannot set a row with mismatched columns (" + std::to_string(row.size()) + " values for " +
                      std::to_string(cols()) + " columns)");
  // values_mut gives the column's Values for appending, so a packed column is unpacked first.
  for (std::size_t c = 0; c < cols(); ++c) columns_[c].values_mut().push_back(row[c]);
}

// ---- Ordering ------------------------------------------------------------

namespace {

// Sort class: numbers (numbers, ints, dates, bools) < texts < errors < empty.
int sort_class(const Value& v) {
  // Number-like types share class 0 so they compare by numeric value against each other.
  switch (v.type()) {
    case Value::Type::kNumber:
    case Value::Type::kInt:
    case Value::Type::kDate:
    case Value::Type::kBool: return 0;
    case Value::Type::kText: return 1;
    case Value::Type::kError: return 2;
    case Value::Type::kEmpty: return 3;
  }
  // Reached only by a type the switch does not list; it is treated as empty.
  return 3;
}

int three_way(double a, double b) {
  // NaN sorts after every other number.
  bool an = std::isnan(a), bn = std::isnan(b);
  // Two NaNs compare equal; a NaN is greater than any number.
  if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

int compare_values(const Value& a, const Value& b) {
  int ca = sort_class(a), cb = sort_class(b);
  if (ca != cb) return ca < cb ? -1 : 1;
  switch (ca) {
    case 0:
      // Two ints compare exactly as integers, keeping precision beyond 2^53; a mix with any other
      // number-like value compares as doubles.
      if (a.is_int() && b.is_int()) return a.as_int() < b.as_int() ? -1 : (a.as_int() > b.as_int() ? 1 : 0);
      return three_way(a.as_number(), b.as_number());
    case 1: {
      int c = a.as_text().compare(b.as_text());  // UTF-8 byte order is code-point order
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 2: {
      // Errors are ordered by their error code.
      int x = static_cast<int>(a.as_error().code), y = static_cast<int>(b.as_error().code);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
  }
  // Class 3, the empties, are all equal.
  return 0;
}

namespace {

// Empty cells and NaN are "missing": sorted last, left unranked, filled.
inline bool is_missing(const Value& v) { return v.is_empty() || (v.is_number() && std::isnan(v.as_number())); }

// Order-preserving map of a double onto unsigned integers.
inline std::uint64_t ordered_bits(double d) {
  if (d == 0) d = 0.0;  // -0.0 ties with 0.0
  auto bits = std::bit_cast<std::uint64_t>(d);
  // Negative doubles have every bit flipped, reversing their order and putting them below all
  // positives, which get the top bit set; e.g. -1.0 maps to 0x400FFFFFFFFFFFFF and 1.0 to
  // 0xBFF0000000000000.
  return (bits >> 63) ? ~bits : (bits | (std::uint64_t{1} << 63));
}

// One unsigned code per row whose ascending order is the wanted order of the
// column (direction applied, missing values last). `range` receives one past
// the largest code, or 0 when the codes may use all 64 bits.
std::vector<std::uint64_t> sort_codes(const TableColumn& col, bool ascending, std::uint64_t* range) {
  const std::size_t n = col.size();
  std::vector<std::uint64_t> codes(n);
  // Ints beyond ±2^53 may not convert to a double exactly, so such a column leaves the numeric
  // path.
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  // Numbers (ints up to 2^53, dates, bools) and missing values: order-
  // preserving bits of the double. Missing values get one past the largest
  // present code (never overflows: no non-NaN double maps onto all ones in
  // either direction). Any other value switches to the general path.
  bool numeric = true;
  std::uint64_t top = 0;
  bool any_missing = false;
  // Stops at the first value that is not number-like; the codes written so far are then ignored
  // and every code is made again by the general path.
  for (std::size_t i = 0; i < n && numeric; ++i) {
    const auto cell = col[i];
    const Value& v = cell;
    switch (v.type()) {
      // Missing cells get their code after the loop, once the largest present code is known.
      case Value::Type::kEmpty: any_missing = true; continue;
      case Value::Type::kInt:
        if (v.as_int() > kExact || v.as_int() < -kExact) numeric = false;
        break;
      case Value::Type::kNumber:
        if (std::isnan(v.as_number())) {
          any_missing = true;
          continue;
        }
        break;
      case Value::Type::kDate:
      case Value::Type::kBool: break;
      default: numeric = false; break;
    }
    if (!numeric) break;
    std::uint64_t b = ordered_bits(v.as_number());
    // Descending complements the bits, which reverses their order.
    codes[i] = ascending ? b : ~b;
    top = std::max(top, codes[i]);
  }
  if (numeric) {
    // E.g. ascending codes for 3.0, empty, 1.0 become b(3.0), b(3.0) + 1, b(1.0): the empty cell
    // sorts after every present value.
    if (any_missing)
      for (std::size_t i = 0; i < n; ++i)
        if (is_missing(col[i])) codes[i] = top + 1;
    *range = dense_rank(codes);
    return codes;
  }
  // General column: rank the distinct values, then code = rank.
  GroupIndex index;
  // group_of gives each row its distinct value's group; reps holds the first row of each group,
  // against which later rows are compared.
  std::vector<std::uint32_t> group_of(n);
  std::vector<std::size_t> reps;
  for (std::size_t i = 0; i < n; ++i) {
    poll_stop(i);
    const auto cell = col[i];
    auto [g, added] = index.find_or_add(value_hash(cell), [&](std::uint32_t gid) {
      return values_same(col[reps[gid]], cell);
    });
    if (added) reps.push_back(i);
    group_of[i] = g;
  }
  std::vector<std::uint32_t> by_value(reps.size());
  std::iota(by_value.begin(), by_value.end(), 0);
  // Missing values go after every present one and are equal to each other, so any mix of empties
  // and NaN forms the last run.
  auto less = [&](std::uint32_t x, std::uint32_t y) {
    const auto ca = col[reps[x]], cb = col[reps[y]];
    const Value& a = ca;
    const Value& b = cb;
    bool ma = is_missing(a), mb = is_missing(b);
    if (ma || mb) return !ma && mb;
    return compare_values(a, b) < 0;
  };
  // Only the distinct values are sorted, not every row.
  std::sort(by_value.begin(), by_value.end(), less);
  std::vector<std::uint64_t> rank(reps.size());
  std::uint64_t r = 0, present = 0;
  for (std::size_t k = 0; k < by_value.size(); ++k) {
    // The rank rises only where the next value is strictly greater, so distinct values that
    // compare equal share one rank.
    if (k > 0 && less(by_value[k - 1], by_value[k])) ++r;
    rank[by_value[k]] = r;
    // present ends as one past the highest rank held by a non-missing value.
    if (!is_missing(col[reps[by_value[k]]])) present = r + 1;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto cell = col[i];
    // Descending mirrors the rank within 0..present-1; e.g. with present = 3, ranks 0, 1, 2 become
    // 2, 1, 0, and missing cells keep code 3, still last.
    if (is_missing(cell)) codes[i] = present;  // one past the last present rank
    else codes[i] = ascending ? rank[group_of[i]] : present - 1 - rank[group_of[i]];
  }
  *range = present + 1;
  return codes;
}

}  // namespace

std::vector<std::size_t> DataTable::sort_order(const std::vector<SortKey>& keys) const {
  std::vector<std::size_t> cols;
  for (const auto& k : keys) cols.push_back(index_of(k.column));  // check every name first
  std::vector<std::vector<std::uint64_t>> codes;
  std::vector<std::uint64_t> ranges(keys.size());
  // With fewer than two rows nothing is coded and the ranges are cleared, so stable_order_by_codes
  // gets no keys and returns 0..n-1.
  if (rows() >= 2) {
    codes.resize(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) codes[k] = sort_codes(columns_[cols[k]], keys[k].ascending, &ranges[k]);
  } else {
    ranges.clear();
  }
  return stable_order_by_codes(rows(), codes, ranges);
}

// Moves each column's cells into the result rather than copying them, valid only when every row
// index appears at most once.
DataTable DataTable::take(const std::vector<std::size_t>& rows) && {
  const std::size_t n = this->rows();
  std::vector<std::uint8_t> named(n, 0);
  for (std::size_t r : rows) {
    // An index past the end throws an index error before anything has been moved.
    if (r >= n) throw CallError(CallError::Kind::kIndex, "positional indexers are out-of-bounds");
    // A repeated row cannot be moved twice, so the copying overload takes over; nothing has been
    // moved yet, as this loop runs before any move.
    if (named[r]++) return static_cast<const DataTable&>(*this).take(rows);  // a row given twice: copy
  }
  DataTable t;
  t.names_ = std::move(names_);
  t.columns_.resize(columns_.size());
  run_parallel(columns_.size(), rows.size() * columns_.size(),
               [&](std::size_t c) { t.columns_[c] = columns_[c].gather_moving(rows); });
  return t;
}

DataTable::~DataTable() {
  // Tables are often large copies of a few hundred distinct texts: drop the
  // cells with one count change per run of a text rather than per cell.
  std::size_t cells = 0;
  for (const auto& c : columns_) cells += c.size();
  // Every column is replaced by an empty one inside a piece, so the cells of different columns are
  // released on several threads.
  run_parallel(columns_.size(), cells, [&](std::size_t c) { columns_[c] = TableColumn(); });
}

// This table is const, so the copying take runs.
DataTable DataTable::sorted(const std::vector<SortKey>& keys) const { return take(sort_order(keys)); }

DataTable DataTable::take(const std::vector<std::size_t>& rows) const& {
  // Every index is checked against each column before the new table is made, so a bad index throws
  // with nothing built.
  for (const auto& src : columns_)
    for (std::size_t r : rows)
      if (r >= src.size()) throw CallError(CallError::Kind::kIndex, "positional indexers are out-of-bounds");
  DataTable t;
  t.names_ = names_;
  t.columns_.resize(columns_.size());
  run_parallel(columns_.size(), rows.size() * columns_.size(),
               [&](std::size_t c) { t.columns_[c] = columns_[c].gather(rows); });
  return t;
}

// ---- Distinct values and groups -------------------------------------------

std::vector<Value> DataTable::unique(const std::string& name) const {
  // Collects the column's distinct values in first-seen order; empty and NaN cells are included
  // like any other value.
  const TableColumn& col = cells(name);
  std::vector<Value> out;
  GroupIndex index;
  for (std::size_t i = 0; i < col.size(); ++i) {
    poll_stop(i);
    const auto cell = col[i];
    const Value& v = cell;
    // The group id indexes out, since a group is added exactly when its value is pushed.
    auto [g, added] = index.find_or_add(value_hash(v), [&](std::uint32_t gid) { return values_same(out[gid], v); });
    if (added) out.push_back(v);
  }
  return out;
}

std::vector<Value> DataTable::unique_sorted(const std::string& name) const {
  std::vector<Value> out = unique(name);
  // Stable, so distinct values that compare equal keep their first-seen order; missing values go
  // last.
  std::stable_sort(out.begin(), out.end(), [](const Value& a, const Value& b) {
    bool ma = is_missing(a), mb = is_missing(b);
    if (ma || mb) return !ma && mb;
    return compare_values(a, b) < 0;
  });
  return out;
}

std::vector<DataTable::Group> DataTable::group_by(const std::string& key) const {
  return group_by(std::vector<std::string>{key});
}

DataTable::GroupCodes DataTable::group_codes(const std::vector<std::string>& keys) const {
  std::vector<const TableColumn*> cols;
  for (const auto& k : keys) cols.push_back(&cells(k));
  const std::size_t n = rows();
  GroupCodes out;
  out.of_row.resize(n);
  GroupIndex index;
  // One key column needs no combined hash; each row is compared only with its group's first row.
  if (cols.size() == 1) {
    const TableColumn& c = *cols[0];
    for (std::size_t r = 0; r < n; ++r) {
      poll_stop(r);
      const auto cell = c[r];
      auto [g, added] = index.find_or_add(value_hash(cell), [&](std::uint32_t gid) {
        return values_same(c[out.first_row[gid]], cell);
      });
      if (added) out.first_row.push_back(r);
      out.of_row[r] = g;
    }
    return out;
  }
  for (std::size_t r = 0; r < n; ++r) {
    poll_stop(r);
    // The key columns' hashes are combined into one; a match is then confirmed column by column
    // against the group's first row.
    std::size_t h = 0;
    for (const auto* c : cols) h = hash_combine(h, value_hash((*c)[r]));
    auto [g, added] = index.find_or_add(h, [&](std::uint32_t gid) {
      std::size_t f = out.first_row[gid];
      for (const auto* c : cols)
        if (!values_same((*c)[f], (*c)[r])) return false;
      return true;
    });
    if (added) out.first_row.push_back(r);
    out.of_row[r] = g;
  }
  return out;
}

std::vector<DataTable::Group> DataTable::group_by(const std::vector<std::string>& keys) const {
  GroupCodes codes = group_codes(keys);
  // Sizes first, so that each group's row list is allocated once.
  std::vector<std::size_t> sizes(codes.first_row.size(), 0);
  // Counting first lets each group's row list be reserved at its exact size.
  for (std::uint32_t g : codes.of_row) ++sizes[g];
  std::vector<Group> groups(codes.first_row.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // A single key gives its value; several keys give the first one's value
    // (the rows tell the rest).
    if (!keys.empty()) groups[g].key = cells(keys[0])[codes.first_row[g]];
    groups[g].rows.reserve(sizes[g]);
  }
  // Rows are appended in ascending order, so each group's rows are sorted.
  for (std::size_t r = 0; r < codes.of_row.size(); ++r) groups[codes.of_row[r]].rows.push_back(r);
  return groups;
}

// Ranks each row's value within its group, largest first, with ties sharing the lowest rank; e.g.
// values 9, 7, 9, 5 give ranks 1, 3, 1, 4, and missing values are left as empty Values.
std::vector<Value> DataTable::rank_desc_min(const std::string& group_column, const std::string& value_column) const {
  const auto& values = column(value_column);
  std::vector<Value> ranks(rows());
  for (const Group& g : group_by(group_column)) {
    std::vector<std::size_t> present;
    for (std::size_t r : g.rows)
      if (!is_missing(values[r])) present.push_back(r);
    // Stable descending order, so tied rows keep their row order and the later one copies the
    // earlier one's rank.
    std::stable_sort(present.begin(), present.end(),
                     [&](std::size_t a, std::size_t b) { return compare_values(values[a], values[b]) > 0; });
    for (std::size_t i = 0; i < present.size(); ++i) {
      if (i > 0 && compare_values(values[present[i - 1]], values[present[i]]) == 0) {
        ranks[present[i]] = ranks[present[i - 1]];
      } else {
        ranks[present[i]] = Value(static_cast<std::int64_t>(i + 1));
      }
    }
  }
  return ranks;
}

// ---- Reshaping --------------------------------------------------------------

DataTable DataTable::melt(const std::vector<std::string>& id_columns, const std::string& variable_name,
                          const std::string& value_name) const {
  std::vector<std::size_t> ids;
  // index_of raises on an unknown id column before any output is made.
  for (const auto& name : id_columns) ids.push_back(index_of(name));
  std::vector<std::size_t> vars;
  // Every column not named as an id, in table order, becomes a variable.
  for (std::size_t c = 0; c < cols(); ++c)
    if (std::find(id_columns.begin(), id_columns.end(), names_[c]) == id_columns.end()) vars.push_back(c);
  const std::size_t n = rows();
  std::vector<std::string> names;
  std::vector<std::vector<Value>> out(ids.size() + 2);
  for (std::size_t i : ids) names.push_back(names_[i]);
  names.push_back(variable_name);
  names.push_back(value_name);
  for (auto& c : out) c.reserve(n * vars.size());
  // Output is variable-major: all rows for the first variable column, then all for the next; e.g.
  // 2 rows and 3 variable columns give 6 rows.
  for (std::size_t v : vars) {
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t k = 0; k < ids.size(); ++k) out[k].push_back(columns_[ids[k]][r]);
      out[ids.size()].push_back(Value(names_[v]));
      out[ids.size() + 1].push_back(columns_[v][r]);
    }
  }
  return DataTable(std::move(names), std::move(out));
}

// Row keys and column keys come out in first-seen order; a (row key, column key) pair that appears
// more than once keeps its last value, and pairs that never appear stay empty.
DataTable DataTable::pivot(const std::string& index, const std::string& columns, const std::string& values) const {
  const auto& idx = column(index);
  const auto& col = column(columns);
  const auto& val = column(values);
  std::vector<Value> row_keys, col_keys;
  GroupIndex row_index, col_index;
  std::vector<std::uint32_t> row_of(rows()), col_of(rows());
  for (std::size_t r = 0; r < rows(); ++r) {
    poll_stop(r);
    auto [ri, radd] = row_index.find_or_add(value_hash(idx[r]),
                                            [&](std::uint32_t g) { return values_same(row_keys[g], idx[r]); });
    if (radd) row_keys.push_back(idx[r]);
    auto [ci, cadd] = col_index.find_or_add(value_hash(col[r]),
                                            [&](std::uint32_t g) { return values_same(col_keys[g], col[r]); });
    if (cadd) col_keys.push_back(col[r]);
    row_of[r] = ri;
    col_of[r] = ci;
  }
  std::vector<std::string> names{index};
  std::vector<std::vector<Value>> out;
  out.push_back(row_keys);
  for (const Value& k : col_keys) {
    // Each column key becomes a header through py_str.
    names.push_back(py_str(k));
    out.emplace_back(row_keys.size());
  }
  // col_of is offset by one because out[0] holds the row keys.
  for (std::size_t r = 0; r < rows(); ++r) out[col_of[r] + 1][row_of[r]] = val[r];
  return DataTable(std::move(names), std::move(out));
}

// Outer join on the key columns: left rows in order, each followed by every matching right row,
// then right rows that matched nothing; the result is then sorted ascending by the keys.
DataTable DataTable::outer_join(const DataTable& left, const DataTable& right, const std::vector<std::string>& keys) {
  std::vector<std::size_t> lk, rk;
  for (const auto& k : keys) lk.push_back(left.index_of(k));
  for (const auto& k : keys) rk.push_back(right.index_of(k));
  auto is_key = [&](const std::string& n) { return std::find(keys.begin(), keys.end(), n) != keys.end(); };
  auto row_hash = [](const DataTable& t, const std::vector<std::size_t>& kc, std::size_t r) {
    std::size_t h = 0;
    for (std::size_t c : kc) h = hash_combine(h, value_hash(t.columns_[c][r]));
    return h;
  };
  // Index the right table's distinct keys; each lists its rows in order.
  GroupIndex index;
  std::vector<std::vector<std::size_t>> right_rows;
  for (std::size_t r = 0; r < right.rows(); ++r) {
    poll_stop(r);
    // Rows with equal keys join the group of the first such row, so right_rows lists each distinct
    // key's rows in order.
    auto [g, added] = index.find_or_add(row_hash(right, rk, r), [&](std::uint32_t gid) {
      std::size_t f = right_rows[gid][0];
      for (std::size_t k = 0; k < rk.size(); ++k)
        if (!values_same(right.columns_[rk[k]][f], right.columns_[rk[k]][r])) return false;
      return true;
    });
    if (added) right_rows.emplace_back();
    right_rows[g].push_back(r);
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // (left row, right row)
  std::vector<bool> right_used(right_rows.size(), false);
  for (std::size_t r = 0; r < left.rows(); ++r) {
    poll_stop(r);
    // find does not add, so left keys absent on the right create no group.
    auto found = index.find(row_hash(left, lk, r), [&](std::uint32_t gid) {
      std::size_t f = right_rows[gid][0];
      for (std::size_t k = 0; k < rk.size(); ++k)
        if (!values_same(right.columns_[rk[k]][f], left.columns_[lk[k]][r])) return false;
      return true;
    });
    if (found) {
      right_used[*found] = true;
      // Every right row with the key pairs with this left row, so repeated keys on both sides give
      // every combination.
      for (std::size_t rr : right_rows[*found]) pairs.emplace_back(r, rr);
    } else {
      // kNone marks the side that has no row; its columns are filled with empty Values.
      pairs.emplace_back(r, kNone);
    }
  }
  // Right groups never matched come after all left rows, in first-seen order.
  for (std::size_t g = 0; g < right_rows.size(); ++g)
    if (!right_used[g])
      for (std::size_t rr : right_rows[g]) pairs.emplace_back(kNone, rr);

  // Result columns: the keys, the left table's other columns, then the right
  // table's; a name on both sides gets the suffixes "_x" and "_y".
  std::vector<std::string> names(keys);
  std::vector<std::vector<Value>> out(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    out[k].reserve(pairs.size());
    for (auto [l, r] : pairs)
      out[k].push_back(l != kNone ? left.columns_[lk[k]][l] : right.columns_[rk[k]][r]);
  }
  auto add_side = [&](const DataTable& t, const DataTable& other, bool is_left, const char* suffix) {
    for (std::size_t c = 0; c < t.cols(); ++c) {
      if (is_key(t.names_[c])) continue;
      std::string name = t.names_[c];
      // A name on both sides that is not a key gets _x on the left and _y on the right.
      if (other.has_column(name) && !is_key(name)) name += suffix;
      std::vector<Value> v;
      v.reserve(pairs.size());
      for (auto [l, r] : pairs) {
        std::size_t row = is_left ? l : r;
        v.push_back(row != kNone ? t.columns_[c][row] : Value());
      }
      names.push_back(std::move(name));
      out.push_back(std::move(v));
    }
  };
  add_side(left, right, true, "_x");
  add_side(right, left, false, "_y");
  DataTable joined(std::move(names), std::move(out));
  // Without keys the rows keep the pair order.
  if (keys.empty()) return joined;
  // Sort by position: key names may repeat other columns' names.
  std::vector<std::vector<std::uint64_t>> codes(keys.size());
  std::vector<std::uint64_t> ranges(keys.size());
  // Zero or one row is already in order.
  if (joined.rows() < 2) return joined;
  // The key columns are coded by position 0..k-1 ascending, missing values last.
  for (std::size_t k = 0; k < keys.size(); ++k) codes[k] = sort_codes(joined.columns_[k], true, &ranges[k]);
  // Each row index appears once in a sort order, so the moving take is used; joined.rows() is read
  // before take runs.
  return std::move(joined).take(stable_order_by_codes(joined.rows(), codes, ranges));
}

DataTable DataTable::filled(const Value& fill) const {
  // Copies the table, then replaces every empty or NaN cell with fill; other values are left as
  // they are.
  DataTable t = *this;
  for (auto& c : t.columns_)
    for (auto& v : c.values_mut())
      if (is_missing(v)) v = fill;
  return t;
}

}  // namespace bx
