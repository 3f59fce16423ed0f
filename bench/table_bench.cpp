// Data-table timings on a generated table (see table_vs_pandas.sh, which
// writes the CSV and runs the same operations in pandas): the DataTable
// operations, and the worksheet functions sort, sortN, unique, group_by and
// pivot_by on the same rows.
//   table_bench DATA.csv [repeats [operation]]
// Prints one "name<TAB>best milliseconds<TAB>check" line per operation; the
// check value lets the script confirm both sides computed the same thing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "cellfuncs/series/row_order.h"
#include "cellfuncs/series/unique_rows.h"
#include "cellfuncs/text/grouping.h"
#include "core/cell_array.h"
#include "core/data_table.h"

namespace {

using bx::CellArray;
using bx::DataTable;
using bx::Value;

// CSV of the generator: header "city,cat,value,n"; no quoting; an empty
// field is a missing value. Calls row(city, cat, value, n) per record.
template <class Row>
void read_csv(const std::string& path, Row&& row) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    std::exit(1);
  }
  std::string line;
  std::getline(in, line);
  // Equal texts of a column share one text, as in a workbook read from a
  // file (its shared strings) and in pandas' read_csv (which reuses one str
  // object per distinct text of a column); BENCH_UNSHARED=1 gives every cell
  // a text of its own instead.
  const char* unshared_env = std::getenv("BENCH_UNSHARED");
  const bool unshared = unshared_env != nullptr && std::string(unshared_env) == "1";
  std::unordered_map<std::string, Value> cities, cats;
  auto text = [&](std::unordered_map<std::string, Value>& seen, std::string s) {
    if (unshared) return Value(std::move(s));
    auto it = seen.find(s);
    if (it == seen.end()) it = seen.emplace(s, Value(s)).first;
    return it->second;
  };
  while (std::getline(in, line)) {
    std::size_t a = line.find(','), b = line.find(',', a + 1), c = line.find(',', b + 1);
    std::string v = line.substr(b + 1, c - b - 1);
    row(text(cities, line.substr(0, a)), text(cats, line.substr(a + 1, b - a - 1)),
        v.empty() ? Value() : Value(std::strtod(v.c_str(), nullptr)),
        Value(static_cast<std::int64_t>(std::strtoll(line.c_str() + c + 1, nullptr, 10))));
  }
}

// How many records the file holds (its lines but the header).
std::size_t records(const std::string& path) {
  std::ifstream in(path);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines > 0 ? lines - 1 : 0;
}

DataTable load(const std::string& path) {
  std::vector<std::vector<Value>> columns(4);
  for (auto& c : columns) c.reserve(records(path));
  read_csv(path, [&](Value a, Value b, Value c, Value d) {
    columns[0].push_back(std::move(a));
    columns[1].push_back(std::move(b));
    columns[2].push_back(std::move(c));
    columns[3].push_back(std::move(d));
  });
  return DataTable({"city", "cat", "value", "n"}, std::move(columns));
}

// The same records as a range (no header row), the cells row after row.
CellArray load_range(const std::string& path) {
  std::vector<Value> cells;
  cells.reserve(records(path) * 4);
  read_csv(path, [&](Value a, Value b, Value c, Value d) {
    for (Value* v : {&a, &b, &c, &d}) cells.push_back(std::move(*v));
  });
  const std::size_t rows = cells.size() / 4;  // before cells is moved from
  return CellArray(rows, 4, std::move(cells));
}

// The same checksum the pandas side computes from the row order.
long long order_check(const std::vector<std::size_t>& order) {
  long long s = 0;
  for (std::size_t i = 0; i < order.size(); ++i) s += static_cast<long long>(order[i]) * static_cast<long long>(i % 7);
  return s;
}

// The same checksum of a result's rows: each row's cells of column `col` (a
// whole number, or 0 for an empty cell) weighed by the row's position.
long long rows_check(const CellArray& a, std::size_t col) {
  long long s = static_cast<long long>(a.rows());
  for (std::size_t r = 0; r < a.rows(); ++r) {
    const Value& v = a.at(r, col);
    s += (v.is_empty() ? 0 : static_cast<long long>(v.as_number() * 100 + 0.5)) * static_cast<long long>(r % 7);
  }
  return s;
}

const char* only = nullptr;  // the one operation to time, for profiling

void time(const char* name, int repeats, const std::function<long long()>& op) {
  if (only && std::string(only) != name) return;
  double best = 1e300;
  long long check = 0;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    check = op();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, ms);
  }
  std::printf("%s\t%.1f\t%lld\n", name, best, check);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: table_bench DATA.csv [repeats]\n";
    return 2;
  }
  int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  only = argc > 3 ? argv[3] : nullptr;
  DataTable t = load(argv[1]);

  time("sort_text_num", repeats, [&] {
    // Stable sort by a text column ascending, then a number descending, and
    // the sorted copy of the whole table.
    auto order = t.sort_order({{"city", true}, {"value", false}});
    DataTable s = t.take(order);
    return order_check(order) + static_cast<long long>(s.rows());
  });
  time("sort_num_int", repeats, [&] {
    auto order = t.sort_order({{"value", true}, {"n", false}});
    DataTable s = t.take(order);
    return order_check(order) + static_cast<long long>(s.rows());
  });
  time("order_text_num", repeats, [&] {
    // The stable row order alone, without copying the table.
    return order_check(t.sort_order({{"city", true}, {"value", false}}));
  });
  time("order_num_int", repeats, [&] { return order_check(t.sort_order({{"value", true}, {"n", false}})); });
  time("group_rows", repeats, [&] {
    // Groups with their row lists, in first-appearance order.
    auto groups = t.group_by("city");
    long long s = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) s += static_cast<long long>(groups[g].rows.size() * (g % 7)) + groups[g].rows[0];
    return s;
  });
  time("group_sum", repeats, [&] {
    // Per-group sum of a number column (missing values skipped): group codes
    // once, then one pass over them.
    auto groups = t.group_codes({"city"});
    const auto& v = t.column("value");
    std::vector<double> sums(groups.first_row.size(), 0.0);
    for (std::size_t r = 0; r < v.size(); ++r)
      if (v[r].is_number()) sums[groups.of_row[r]] += v[r].as_number();
    double total = 0;
    for (double x : sums) total += x;
    return static_cast<long long>(total);
  });
  std::vector<std::size_t> shuffled(t.rows());
  for (std::size_t i = 0; i < shuffled.size(); ++i) shuffled[i] = (i * 999983) % shuffled.size();
  time("take", repeats, [&] {
    // A copy of every row in a scattered order.
    DataTable s = t.take(shuffled);
    long long c = static_cast<long long>(s.rows());
    for (std::size_t i = 0; i < s.rows(); i += 1000) c += s.column(3)[i].as_int() * static_cast<long long>(i % 7);
    return c;
  });

  // The worksheet functions that read the table itself, then those that
  // read the rows as a range (no header row), made from the table's cells.
  CellArray out;
  time("fn_group_by", repeats, [&] {
    out = bx::text::group_by(t, Value("city, cat"), Value("n:sum"));
    return rows_check(CellArray(out.rows() - 1, out.cols(),
                                std::vector<Value>(out.cells().begin() + static_cast<std::ptrdiff_t>(out.cols()),
                                                   out.cells().end())),
                      2);
  });
  time("fn_pivot_by", repeats, [&] {
    out = bx::text::pivot_by(t, Value("city"), Value("cat"), Value("n"), Value("sum"));
    long long s = static_cast<long long>(out.rows() * out.cols());
    for (std::size_t r = 1; r < out.rows(); ++r)
      for (std::size_t c = 1; c < out.cols(); ++c) s += static_cast<long long>(out.at(r, c).as_number()) * static_cast<long long>((r + c) % 7);
    return s;
  });
  std::vector<Value> cells;
  cells.reserve(t.rows() * t.cols());
  for (std::size_t r = 0; r < t.rows(); ++r)
    for (std::size_t c = 0; c < t.cols(); ++c) cells.push_back(std::move(t.column(c)[r]));
  t = DataTable();  // one copy of the cells at a time, as pandas keeps one frame
  const std::size_t rows = cells.size() / 4;
  const CellArray range(rows, 4, std::move(cells));
  time("fn_sort", repeats, [&] {
    out = bx::series::sort_rows(&range, Value(1.0), Value(true), Value(3.0), Value(false));
    return rows_check(out, 3);
  });
  time("fn_sortN", repeats, [&] {
    out = bx::series::sort_n(&range, Value(100.0), Value(0.0), Value(3.0), Value(false), Value(), Value(true));
    return rows_check(out, 3);
  });
  time("fn_unique", repeats, [&] {
    out = bx::series::unique_items(&range, Value(false), Value(false));
    return rows_check(out, 3);
  });
  // Rows drawn from few values (500 x 20 x 40 x 5 combinations), many of
  // them repeated: unique on the generator's two further tables, if present.
  for (const char* suffix : {"1", "3"}) {
    const std::string path = std::string(argv[1]) + ".dup" + suffix;
    if (!std::ifstream(path)) continue;
    if (only && std::string(only) != std::string("unique_dup") + suffix) continue;
    const CellArray drange = load_range(path);
    time((std::string("unique_dup") + suffix).c_str(), repeats, [&] {
      out = bx::series::unique_items(&drange, Value(false), Value(false));
      return rows_check(out, 3);
    });
  }
  return 0;
}
