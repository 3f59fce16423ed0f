// Data-table timings on a generated table (see table_vs_pandas.sh, which
// writes the CSV and runs the same operations in pandas): the DataTable
// operations, and the worksheet functions sort, sortN, unique, group_by and
// pivot_by on the same rows.
//   table_bench DATA.csv [repeats [operation]]
//     prints one "name<TAB>best milliseconds<TAB>check" line per operation
//     (or for the one named, for profiling); the check lets the script
//     confirm both sides computed the same thing.
//   table_bench DATA.csv serve
//     loads the rows, prints "ready<TAB>names...", then runs each operation
//     named on stdin once, answering "name<TAB>milliseconds<TAB>check".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <tuple>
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

// One timed operation: its name, the form of the rows it reads, and the
// operation itself, returning the check its pandas twin also computes.
enum class Reads { kTable, kPacked, kRange, kDup1, kDup3 };
struct Operation {
  const char* name;
  Reads reads;
  std::function<long long()> run;
};

// The rows the operations read. The table comes first; the first operation
// on the range moves the cells into it (one copy of the cells at a time, as
// pandas keeps one frame), after which the table is gone. A table of many
// repeated rows (the generator's DATA.csv.dup1, .dup3) is loaded when first
// asked for and replaces the one before.
struct Rows {
  std::string path;
  DataTable table;
  CellArray range;
  bool moved = false;
  Reads dup_loaded = Reads::kTable;
  CellArray dup;
  // A copy of the table with its columns packed (DataTable::pack), as the
  // table functions that read packed tables get a range: made when first
  // asked for.
  DataTable packed;
  bool packed_made = false;

  // Readies what `reads` names; false when it is no longer there (the table
  // after the move).
  bool ready(Reads reads) {
    if (reads == Reads::kTable) return !moved;
    if (reads == Reads::kPacked) {
      if (!packed_made) {
        if (moved) return false;
        packed = table;
        packed.pack();
        packed_made = true;
      }
      return true;
    }
    if (!moved) {
      std::vector<Value> cells;
      cells.reserve(table.rows() * table.cols());
      for (std::size_t r = 0; r < table.rows(); ++r)
        for (std::size_t c = 0; c < table.cols(); ++c) cells.push_back(std::move(table.column(c)[r]));
      table = DataTable();
      const std::size_t n = cells.size() / 4;
      range = CellArray(n, 4, std::move(cells));
      moved = true;
    }
    if ((reads == Reads::kDup1 || reads == Reads::kDup3) && dup_loaded != reads) {
      dup = CellArray();
      dup = load_range(path + (reads == Reads::kDup1 ? ".dup1" : ".dup3"));
      dup_loaded = reads;
    }
    return true;
  }
};

std::vector<Operation> operations(Rows& rows, const std::vector<std::size_t>& shuffled, CellArray& out) {
  DataTable& t = rows.table;
  const CellArray& range = rows.range;
  std::vector<Operation> ops = {
      {"sort_text_num", Reads::kTable,
       [&] {
         // Stable sort by a text column ascending, then a number descending,
         // and the sorted copy of the whole table.
         auto order = t.sort_order({{"city", true}, {"value", false}});
         DataTable s = t.take(order);
         return order_check(order) + static_cast<long long>(s.rows());
       }},
      {"sort_num_int", Reads::kTable,
       [&] {
         auto order = t.sort_order({{"value", true}, {"n", false}});
         DataTable s = t.take(order);
         return order_check(order) + static_cast<long long>(s.rows());
       }},
      // The stable row order alone, without copying the table.
      {"order_text_num", Reads::kTable, [&] { return order_check(t.sort_order({{"city", true}, {"value", false}})); }},
      {"order_num_int", Reads::kTable, [&] { return order_check(t.sort_order({{"value", true}, {"n", false}})); }},
      {"group_rows", Reads::kTable,
       [&] {
         // Groups with their row lists, in first-appearance order.
         auto groups = t.group_by("city");
         long long s = 0;
         for (std::size_t g = 0; g < groups.size(); ++g)
           s += static_cast<long long>(groups[g].rows.size() * (g % 7)) + groups[g].rows[0];
         return s;
       }},
      {"group_sum", Reads::kTable,
       [&] {
         // Per-group sum of a number column (missing values skipped): group
         // codes once, then one pass over them.
         auto groups = t.group_codes({"city"});
         const auto& v = t.column("value");
         std::vector<double> sums(groups.first_row.size(), 0.0);
         for (std::size_t r = 0; r < v.size(); ++r)
           if (v[r].is_number()) sums[groups.of_row[r]] += v[r].as_number();
         double total = 0;
         for (double x : sums) total += x;
         return static_cast<long long>(total);
       }},
      {"take", Reads::kTable,
       [&] {
         // A copy of every row in a scattered order.
         DataTable s = t.take(shuffled);
         long long c = static_cast<long long>(s.rows());
         for (std::size_t i = 0; i < s.rows(); i += 1000) c += s.column(3)[i].as_int() * static_cast<long long>(i % 7);
         return c;
       }},
      {"take_packed", Reads::kPacked,
       [&] {
         // The same of the packed table (the texts and numbers 8 bytes a cell).
         DataTable s = rows.packed.take(shuffled);
         long long c = static_cast<long long>(s.rows());
         for (std::size_t i = 0; i < s.rows(); i += 1000) c += s.cells(3)[i]->as_int() * static_cast<long long>(i % 7);
         return c;
       }},
      // The worksheet functions that read the table itself, then those that
      // read the rows as a range (no header row), made from the table's cells.
      {"fn_group_by", Reads::kTable,
       [&] {
         out = bx::text::group_by(t, Value("city, cat"), Value("n:sum"));
         return rows_check(CellArray(out.rows() - 1, out.cols(),
                                     std::vector<Value>(out.cells().begin() + static_cast<std::ptrdiff_t>(out.cols()),
                                                        out.cells().end())),
                           2);
       }},
      {"fn_pivot_by", Reads::kTable,
       [&] {
         out = bx::text::pivot_by(t, Value("city"), Value("cat"), Value("n"), Value("sum"));
         long long s = static_cast<long long>(out.rows() * out.cols());
         for (std::size_t r = 1; r < out.rows(); ++r)
           for (std::size_t c = 1; c < out.cols(); ++c)
             s += static_cast<long long>(out.at(r, c).as_number()) * static_cast<long long>((r + c) % 7);
         return s;
       }},
      {"fn_sort", Reads::kRange,
       [&] {
         out = bx::series::sort_rows(&range, Value(1.0), Value(true), Value(3.0), Value(false));
         return rows_check(out, 3);
       }},
      {"fn_sortN", Reads::kRange,
       [&] {
         out = bx::series::sort_n(&range, Value(100.0), Value(0.0), Value(3.0), Value(false), Value(), Value(true));
         return rows_check(out, 3);
       }},
      {"fn_unique", Reads::kRange,
       [&] {
         out = bx::series::unique_items(&range, Value(false), Value(false));
         return rows_check(out, 3);
       }},
  };
  // Rows drawn from few values (500 x 20 x 40 x 5 combinations), many of
  // them repeated: unique on the generator's two further tables, if present.
  for (auto [name, reads, suffix] : {std::tuple{"unique_dup1", Reads::kDup1, ".dup1"},
                                     std::tuple{"unique_dup3", Reads::kDup3, ".dup3"}}) {
    if (!std::ifstream(rows.path + suffix)) continue;
    ops.push_back({name, reads, [&] {
                     out = bx::series::unique_items(&rows.dup, Value(false), Value(false));
                     return rows_check(out, 3);
                   }});
  }
  return ops;
}

double run_ms(const Operation& op, long long& check) {
  auto t0 = std::chrono::steady_clock::now();
  check = op.run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: table_bench DATA.csv [repeats [operation] | serve]\n";
    return 2;
  }
  const bool serve = argc > 2 && std::string(argv[2]) == "serve";
  const int repeats = argc > 2 && !serve ? std::atoi(argv[2]) : 5;
  const char* only = argc > 3 ? argv[3] : nullptr;  // the one operation to time, for profiling
  Rows rows{argv[1], load(argv[1])};
  std::vector<std::size_t> shuffled(rows.table.rows());
  for (std::size_t i = 0; i < shuffled.size(); ++i) shuffled[i] = (i * 999983) % shuffled.size();
  CellArray out;
  const std::vector<Operation> ops = operations(rows, shuffled, out);

  if (serve) {
    // Served: "ready" and the operations in the order they can run, then
    // one operation a line on stdin, each run once and answered with its
    // line. The script interleaves these runs with pandas'.
    std::string names;
    for (const auto& op : ops) names += std::string(names.empty() ? "" : " ") + op.name;
    std::printf("ready\t%s\n", names.c_str());
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
      auto it = std::find_if(ops.begin(), ops.end(), [&](const Operation& op) { return line == op.name; });
      if (it == ops.end() || !rows.ready(it->reads)) {
        std::printf("%s\terror\t%s\n", line.c_str(),
                    it == ops.end() ? "no such operation" : "the table is gone (asked after an operation on the range)");
      } else {
        long long check = 0;
        const double ms = run_ms(*it, check);
        std::printf("%s\t%.2f\t%lld\n", it->name, ms, check);
      }
      std::fflush(stdout);
    }
    return 0;
  }
  for (const auto& op : ops) {
    if (only && std::string(only) != op.name) continue;
    rows.ready(op.reads);
    double best = 1e300;
    long long check = 0;
    for (int r = 0; r < repeats; ++r) best = std::min(best, run_ms(op, check));
    std::printf("%s\t%.1f\t%lld\n", op.name, best, check);
    std::fflush(stdout);
  }
  return 0;
}
