// Data-table timings on a generated table (see table_vs_pandas.sh, which
// writes the CSV and runs the same operations in pandas):
//   table_bench DATA.csv [repeats]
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
#include <vector>

#include "core/data_table.h"

namespace {

using bx::DataTable;
using bx::Value;

// CSV of the generator: header "city,cat,value,n"; no quoting; an empty
// field is a missing value.
DataTable load(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    std::exit(1);
  }
  std::string line;
  std::getline(in, line);
  std::vector<Value> city, cat, value, n;
  while (std::getline(in, line)) {
    std::size_t a = line.find(','), b = line.find(',', a + 1), c = line.find(',', b + 1);
    city.emplace_back(line.substr(0, a));
    cat.emplace_back(line.substr(a + 1, b - a - 1));
    std::string v = line.substr(b + 1, c - b - 1);
    value.push_back(v.empty() ? Value() : Value(std::strtod(v.c_str(), nullptr)));
    n.emplace_back(static_cast<std::int64_t>(std::strtoll(line.c_str() + c + 1, nullptr, 10)));
  }
  return DataTable({"city", "cat", "value", "n"}, {city, cat, value, n});
}

// The same checksum the pandas side computes from the row order.
long long order_check(const std::vector<std::size_t>& order) {
  long long s = 0;
  for (std::size_t i = 0; i < order.size(); ++i) s += static_cast<long long>(order[i]) * static_cast<long long>(i % 7);
  return s;
}

void time(const char* name, int repeats, const std::function<long long()>& op) {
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
    // Per-group sum of a number column (missing values skipped).
    auto groups = t.group_by("city");
    const auto& v = t.column("value");
    double total = 0;
    for (const auto& g : groups) {
      double sum = 0;
      for (std::size_t r : g.rows)
        if (v[r].is_number()) sum += v[r].as_number();
      total += sum;
    }
    return static_cast<long long>(total);
  });
  return 0;
}
