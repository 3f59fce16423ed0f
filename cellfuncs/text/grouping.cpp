#include "cellfuncs/text/grouping.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

#include "cellfuncs/text/py_text.h"
#include "core/bulk.h"
#include "core/status.h"
#include "core/table_hash.h"
#include "host/calc/cell_error.h"
#include "host/calc/registry.h"
#include "host/calc/result_size.h"

namespace bx::text {

namespace {

enum class Op { kSum, kCount, kAverage, kMax, kUnknown };

Op parse_op(const std::string& s) {
  if (s == "sum") return Op::kSum;
  if (s == "count") return Op::kCount;
  if (s == "average") return Op::kAverage;
  if (s == "max") return Op::kMax;
  return Op::kUnknown;
}

std::vector<std::string> split_on(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

const std::string& text_for_split(const Arg& a) {
  auto* v = single_value(a);
  if (!v || !v->is_text()) raise_type_error("'" + arg_type_name(a) + "' object has no attribute 'split'");
  return v->as_text();
}

std::vector<std::string> field_list(const std::string& s) {
  std::vector<std::string> out;
  for (auto& piece : split_on(s, ',')) out.push_back(py_strip(piece));
  return out;
}

// The columns of `data`: none when it holds no records.
std::size_t column_index(const DataTable& data, const std::string& name) {
  if (data.rows() > 0) {
    const auto& names = data.names();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
  }
  raise_value_error("列 '" + name + "' 不存在");
}

// Distinct keys of the rows over the fields, identified by their first row.
// A column named by several fields is read once: its later fields repeat a
// value the key already holds, so they neither tell keys apart nor order
// them, and a field list that names one column thousands of times costs
// what naming it once does.
struct KeyIndex {
  std::vector<const TableColumn*> cols;  // each column once, in the order first named
  std::vector<std::size_t> field_col;    // per field: its column in `cols`
  std::vector<std::size_t> first_row;    // per key id
  std::vector<std::uint32_t> row_key;    // per row: key id

  void add_field(const TableColumn* c) {
    auto at = std::find(cols.begin(), cols.end(), c);
    field_col.push_back(static_cast<std::size_t>(at - cols.begin()));
    if (at == cols.end()) cols.push_back(c);
  }
  std::size_t fields() const { return field_col.size(); }
  // The key's value in field `f`.
  CellView value(std::size_t id, std::size_t f) const { return (*cols[field_col[f]])[first_row[id]]; }

  void build(std::size_t rows) {
    std::uint32_t keys = 0;
    row_key = item_keys(
        rows, cols.size(), [&](std::size_t r, std::size_t k) { return (*cols[k])[r]; }, &keys);
    first_row.assign(keys, 0);
    for (std::size_t r = rows; r-- > 0;) first_row[row_key[r]] = r;
  }

  // Python's tuple order: the first position whose values differ decides.
  bool less(std::size_t a, std::size_t b) const {
    for (auto* c : cols) {
      const auto x = (*c)[first_row[a]];
      const auto y = (*c)[first_row[b]];
      if (py_equal(x, y)) continue;
      return py_less(x, y);
    }
    return false;
  }

  // Key ids in ascending key order, and each id's rank in that order.
  std::vector<std::uint32_t> sorted_ids() const {
    std::vector<std::uint32_t> order(first_row.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) { return less(a, b); });
    return order;
  }
};

Value aggregate(Op op, const std::vector<double>& values) {
  switch (op) {
    case Op::kCount: return Value(static_cast<std::int64_t>(values.size()));
    case Op::kSum: {
      double s = 0;
      for (double v : values) s += v;
      return Value(py_round2(s));
    }
    case Op::kAverage: {
      if (values.empty()) return Value(static_cast<std::int64_t>(0));
      double s = 0;
      for (double v : values) s += v;
      return Value(py_round2(s / static_cast<double>(values.size())));
    }
    case Op::kMax: {
      if (values.empty()) return Value(static_cast<std::int64_t>(0));
      double m = values[0];
      for (double v : values)
        if (v > m) m = v;
      return Value(py_round2(m));
    }
    case Op::kUnknown: break;
  }
  return Value();
}

// Running aggregate of one group, values added in row order; gives what
// aggregate() gives for the same values in the same order.
struct Accumulator {
  double sum = 0, max = 0;
  std::size_t count = 0;
  void add(double v) {
    sum += v;
    if (count == 0 || v > max) max = v;
    ++count;
  }
  Value result(Op op) const {
    switch (op) {
      case Op::kCount: return Value(static_cast<std::int64_t>(count));
      case Op::kSum: return Value(py_round2(sum));
      case Op::kAverage:
        if (count == 0) return Value(static_cast<std::int64_t>(0));
        return Value(py_round2(sum / static_cast<double>(count)));
      case Op::kMax:
        if (count == 0) return Value(static_cast<std::int64_t>(0));
        return Value(py_round2(max));
      case Op::kUnknown: break;
    }
    return Value();
  }
};

// Adds values[r] to acc[slot(r)] for every row r < rows, in row order; false
// (acc then of no use) at the first value that is no plain number, which the
// caller then converts value by value.
template <class Slot>
bool accumulate_plain(const TableColumn& values, std::size_t rows, Slot&& slot, std::vector<Accumulator>& acc) {
  if (values.is_packed()) {  // plain numbers unless dates, texts or empty cells
    if (values.dates()) return rows == 0;
    const auto& bits = values.bits();
    for (std::size_t r = 0; r < rows; ++r) {
      if (!PackedCell::is_number(bits[r])) return false;
      acc[slot(r)].add(PackedCell::number(bits[r]));
    }
    return true;
  }
  for (std::size_t r = 0; r < rows; ++r) {
    const auto v = values[r];
    auto t = v->type();
    if (t != Value::Type::kNumber && t != Value::Type::kInt && t != Value::Type::kBool) return false;
    acc[slot(r)].add(v->as_number());
  }
  return true;
}

}  // namespace

CellArray group_by(const DataTable& data, const Arg& group_cols_arg, const Arg& agg_cols_arg) {
  std::vector<std::string> group_cols = field_list(text_for_split(group_cols_arg));
  std::vector<std::pair<std::string, std::string>> aggs;  // column -> operation, first-named order
  for (const auto& piece : split_on(text_for_split(agg_cols_arg), ',')) {
    auto parts = split_on(piece, ':');
    if (parts.size() < 2) raise_value_error("not enough values to unpack (expected 2, got 1)");
    if (parts.size() > 2) raise_value_error("too many values to unpack (expected 2)");
    std::string col = py_strip(parts[0]), op = py_strip(parts[1]);
    auto it = std::find_if(aggs.begin(), aggs.end(), [&](const auto& p) { return p.first == col; });
    if (it != aggs.end()) it->second = op;
    else aggs.emplace_back(col, op);
  }
  KeyIndex keys;
  for (const auto& name : group_cols) keys.add_field(&data.cells(column_index(data, name)));
  std::vector<const TableColumn*> agg_cols;
  for (const auto& [name, op] : aggs) agg_cols.push_back(&data.cells(column_index(data, name)));

  const std::size_t n = data.rows();
  keys.build(n);
  auto order = keys.sorted_ids();
  const std::size_t groups = keys.first_row.size();
  // The header and a row per group, a column per field and per aggregate:
  // refused here when no sheet could take it, before any cell is made.
  const std::size_t width = keys.fields() + aggs.size();
  check_result_size(groups + 1, width);
  // Known operations over plain numbers: one pass in row order per column,
  // given up at the first value that is no plain number.
  bool fast = true;
  std::vector<Op> ops;
  for (std::size_t a = 0; a < aggs.size(); ++a) {
    ops.push_back(parse_op(aggs[a].second));
    fast = fast && ops.back() != Op::kUnknown;
  }
  std::vector<Accumulator> acc;
  std::vector<std::vector<std::uint32_t>> members;
  if (fast) {
    acc.resize(groups * aggs.size());
    for (std::size_t a = 0; a < aggs.size() && fast; ++a)
      fast = accumulate_plain(*agg_cols[a], n, [&](std::size_t r) { return keys.row_key[r] * aggs.size() + a; }, acc);
  }
  if (!fast) {
    // Rows of each group in input order.
    members.resize(groups);
    for (std::size_t r = 0; r < n; ++r) members[keys.row_key[r]].push_back(static_cast<std::uint32_t>(r));
  }

  CellArray out(groups + 1, width);
  std::size_t j = 0;
  for (const auto& g : group_cols) out.at(0, j++) = Value(g);
  for (const auto& [col, op] : aggs) out.at(0, j++) = Value(col + "_" + op);
  std::vector<double> values;
  for (std::size_t i = 0; i < groups; ++i) {
    const auto id = order[i];
    j = 0;
    for (std::size_t f = 0; f < keys.fields(); ++f) out.at(i + 1, j++) = keys.value(id, f);
    for (std::size_t a = 0; a < aggs.size(); ++a) {
      if (fast) {
        out.at(i + 1, j++) = acc[id * aggs.size() + a].result(ops[a]);
        continue;
      }
      values.clear();
      for (auto r : members[id]) values.push_back(py_float((*agg_cols[a])[r]));
      Op op = parse_op(aggs[a].second);
      if (op == Op::kUnknown) raise_value_error("不支持的聚合操作: " + aggs[a].second);
      out.at(i + 1, j++) = aggregate(op, values);
    }
  }
  return out;
}

CellArray pivot_by(const DataTable& data, const Arg& rows_arg, const Arg& cols_arg, const Arg& value_col_arg,
                   const Arg& aggregation_arg) {
  std::vector<std::string> row_fields, col_fields;
  if (!arg_counts_as_empty(rows_arg)) row_fields = field_list(text_for_split(rows_arg));
  if (!arg_counts_as_empty(cols_arg)) col_fields = field_list(text_for_split(cols_arg));
  auto* vc = single_value(value_col_arg);
  std::string value_name = vc ? py_str(*vc) : std::string("[]");

  KeyIndex row_keys, col_keys;
  for (const auto& f : row_fields) row_keys.add_field(&data.cells(column_index(data, f)));
  for (const auto& f : col_fields) col_keys.add_field(&data.cells(column_index(data, f)));
  const TableColumn& values = data.cells(column_index(data, value_name));

  const std::size_t n = data.rows();
  // Row and column keys are independent: built side by side on large tables.
  run_parallel(2, 2 * n, [&](std::size_t k) { (k == 0 ? row_keys : col_keys).build(n); });
  auto row_order = row_keys.sorted_ids();
  auto col_order = col_keys.sorted_ids();
  // Without row (column) fields there is exactly one, empty, key.
  if (row_order.empty()) row_order.push_back(0);
  if (col_order.empty()) col_order.push_back(0);
  const std::size_t ncols = col_order.size();
  const std::size_t nrows = row_order.size();
  // The header and a row per row key, a column per row field and per column
  // key: refused here when no sheet could take it, before the grid, or
  // anything of its size, is made.
  check_result_size(nrows + 1, row_fields.size() + ncols);
  auto* agg = single_value(aggregation_arg);
  Op op = agg && agg->is_text() ? parse_op(agg->as_text()) : Op::kUnknown;
  // Plain numbers: aggregate in one pass in row order (nothing can raise);
  // otherwise list each cell's rows and convert them cell by cell.
  std::vector<Accumulator> acc(nrows * ncols);
  std::vector<std::vector<std::uint32_t>> cells;
  const bool fast = accumulate_plain(
      values, n, [&](std::size_t r) { return std::size_t{row_keys.row_key[r]} * ncols + col_keys.row_key[r]; }, acc);
  if (!fast) {
    cells.resize(nrows * ncols);
    for (std::size_t r = 0; r < n; ++r)
      cells[row_keys.row_key[r] * ncols + col_keys.row_key[r]].push_back(static_cast<std::uint32_t>(r));
  }
  if (op == Op::kUnknown) raise_key_error(agg ? py_repr(*agg) : std::string("[]"));

  const std::size_t lead = row_fields.size();
  CellArray out(nrows + 1, lead + ncols);
  for (std::size_t f = 0; f < lead; ++f) out.at(0, f) = Value(row_fields[f]);
  for (std::size_t k = 0; k < ncols; ++k) {
    if (col_fields.empty()) {
      out.at(0, lead + k) = Value("总计");
      continue;
    }
    // Refused as it is built: a field named thousands of times over a long
    // text would make a label of gigabytes that no cell holds.
    CellTextBuilder label;
    for (std::size_t f = 0; f < col_keys.fields(); ++f)
      if ((f && !label.append("_")) || !label.append(py_str(col_keys.value(col_order[k], f)))) break;
    out.at(0, lead + k) = std::move(label).finish();
  }
  std::vector<double> nums;
  for (std::size_t i = 0; i < nrows; ++i) {
    const auto rid = row_order[i];
    for (std::size_t f = 0; f < lead; ++f) out.at(i + 1, f) = row_keys.value(rid, f);
    for (std::size_t k = 0; k < ncols; ++k) {
      const auto cid = col_order[k];
      Value& cell = out.at(i + 1, lead + k);
      if (fast) {
        const Accumulator& a = acc[rid * ncols + cid];
        cell = a.count == 0 ? Value(static_cast<std::int64_t>(0)) : a.result(op);
        continue;
      }
      const auto& members = cells[rid * ncols + cid];
      if (members.empty()) {
        cell = Value(static_cast<std::int64_t>(0));
        continue;
      }
      nums.clear();
      for (auto r : members) nums.push_back(py_float(values[r]));
      cell = aggregate(op, nums);
    }
  }
  return out;
}

}  // namespace bx::text
