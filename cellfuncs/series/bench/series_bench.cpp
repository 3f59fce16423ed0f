// Timing main for the series functions, run by run_bench.sh side by side with
// the Python references on the same inputs (series_reference.py gen). Times
// the worksheet-level functions (cell arrays in, cell arrays out), best of 3,
// and writes results for the equality check.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cellfuncs/series/cubic_spline.h"
#include "cellfuncs/series/row_order.h"
#include "cellfuncs/series/seasonal_decompose.h"
#include "cellfuncs/series/trend_functions.h"
#include "cellfuncs/series/unique_rows.h"

using bx::CellArray;
using bx::Value;

namespace {

// Returns the shortest wall time in seconds over repeat runs, measured on the steady clock. With
// repeat 0 the 1e300 start value comes back unchanged.
double best_of(int repeat, const std::function<void()>& fn) {
  double best = 1e300;
  for (int i = 0; i < repeat; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// The literal "nan" marks a gap and becomes an empty Value. write_numbers writes empty cells back
// as nan.
Value number(const std::string& s) {
  if (s == "nan") return Value();
  return Value(std::stod(s));
}

// Splits on sep with no quoting. Two separators in a row give an empty field, and a trailing
// separator adds none.
std::vector<std::vector<std::string>> read_fields(const std::string& path, char sep) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string x;
    while (std::getline(ss, x, sep)) f.push_back(x);
    rows.push_back(std::move(f));
  }
  return rows;
}

// Writes column col of every row, one value per line. %.17g keeps enough digits for a double to
// read back unchanged, and empty cells print as nan.
void write_numbers(const std::string& path, const CellArray& a, std::size_t col) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  for (std::size_t r = 0; r < a.rows(); ++r) {
    const Value& v = a.at(r, col);
    std::fprintf(f, "%.17g\n", v.is_empty() ? std::nan("") : v.as_number());
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: series_bench DIR\n";
    return 2;
  }
  const std::string d = argv[1];
  std::ostringstream times;
  times << "{";
  // tellp() > 1 means something follows the opening brace already, so a comma is needed before the
  // next "name": seconds entry. Milliseconds also go to stderr.
  auto record = [&](const char* name, double t) {
    times << (times.tellp() > 1 ? ", " : "") << "\"" << name << "\": " << t;
    std::cerr << name << ": " << t * 1e3 << " ms\n";
  };

  {
    std::vector<Value> v;
    for (auto& f : read_fields(d + "/cs.txt", ' ')) v.push_back(number(f[0]));
    CellArray arr = CellArray::column(v), out;
    record("fill_with_cs (1M points)", best_of(3, [&] { out = bx::series::fill_with_cs(arr); }));
    // The spline alone, on the known points, as scipy gets them.
    std::vector<double> x, y;
    // Only known points are kept, with their index as x. For example, values 1, nan, 3 give x {0,
    // 2} and y {1, 3}.
    for (std::size_t i = 0; i < v.size(); ++i)
      if (!v[i].is_empty()) {
        x.push_back(static_cast<double>(i));
        y.push_back(v[i].as_number());
      }
    std::vector<double> filled;
    record("  spline maths only", best_of(3, [&] {
             filled = bx::series::CubicSpline(x, y).evaluate_positions(v.size());
           }));
    write_numbers(d + "/our_cs.txt", out, 0);
  }
  {
    std::vector<Value> a, b;
    for (auto& f : read_fields(d + "/knn.txt", ' ')) {
      a.push_back(number(f[0]));
      b.push_back(number(f[1]));
    }
    CellArray arr1 = CellArray::column(a), arr2 = CellArray::column(b), out;
    record("fill_with_knn (20,000 rows)", best_of(3, [&] { out = bx::series::fill_with_knn(arr1, arr2, Value(3)); }));
    write_numbers(d + "/our_knn.txt", out, 0);
  }
  {
    std::vector<std::vector<Value>> rows{{Value("日期"), Value("值")}};
    double serial = 1000;  // 100,000 days from 1902 stay within pandas' datetime range
    // serial goes up by one per row, so the dates are consecutive days. The header names "日期" and
    // "值" are the column names passed to seasonal_decom below.
    for (auto& f : read_fields(d + "/decom.txt", ' ')) rows.push_back({Value(serial++), number(f[0])});
    CellArray table = CellArray::from_rows(rows);
    // The decomposition alone, on the numbers, as statsmodels gets them.
    std::vector<double> x;
    for (std::size_t r = 1; r < table.rows(); ++r) x.push_back(table.at(r, 1).as_number());
    for (int p : {7, 365}) {
      // This Decomposition hides the directory string d only inside this loop; the next loop's
      // file path uses the outer d again.
      bx::series::Decomposition d;
      std::string name = "  decomposition maths only (period " + std::to_string(p) + ")";
      record(name.c_str(), best_of(3, [&] { d = bx::series::seasonal_decompose(x, static_cast<std::size_t>(p)); }));
    }
    for (int p : {7, 365}) {
      CellArray out;
      std::string name = "seasonal_decom (100,000 days, period " + std::to_string(p) + ")";
      record(name.c_str(), best_of(3, [&] { out = bx::series::seasonal_decom(table, Value("日期"), Value("值"), Value(p)); }));
      std::FILE* f = std::fopen((d + "/our_decom" + std::to_string(p) + ".txt").c_str(), "w");
      // Starts at row 1 to skip the header and writes result columns 2, 3 and 4, with empty cells
      // as nan.
      for (std::size_t r = 1; r < out.rows(); ++r) {
        auto num = [&](std::size_t c) { return out.at(r, c).is_empty() ? std::nan("") : out.at(r, c).as_number(); };
        std::fprintf(f, "%.17g %.17g %.17g\n", num(2), num(3), num(4));
      }
      std::fclose(f);
    }
  }
  {
    auto fields = read_fields(d + "/rows.tsv", '\t');
    // with_id adds a fourth column holding the input row number, so sorted output can be traced
    // back to input rows. plain keeps the three data columns for unique.
    CellArray with_id(fields.size(), 4), plain(fields.size(), 3);
    for (std::size_t r = 0; r < fields.size(); ++r) {
      // Fields 0 and 2 are parsed as numbers; field 1 stays text.
      Value k1(std::stod(fields[r][0])), k2(fields[r][1]), v(std::stod(fields[r][2]));
      with_id.at(r, 0) = plain.at(r, 0) = k1;
      with_id.at(r, 1) = plain.at(r, 1) = k2;
      with_id.at(r, 2) = plain.at(r, 2) = v;
      with_id.at(r, 3) = Value(static_cast<double>(r));
    }
    CellArray out;
    record("sort (1M rows, two keys)", best_of(3, [&] {
             out = bx::series::sort_rows(&with_id, Value(1.0), Value(true), Value(2.0), Value(false));
           }));
    // Column 3 is the row number, so the written file records the order sort_rows produced.
    write_numbers(d + "/our_sort.txt", out, 3);
    record("sortN (1M rows, top 100)", best_of(3, [&] {
             out = bx::series::sort_n(&with_id, Value(100.0), Value(0.0), Value(1.0), Value(false), Value(), Value(true));
           }));
    write_numbers(d + "/our_sortn.txt", out, 3);
    record("unique (1M rows)", best_of(3, [&] { out = bx::series::unique_items(&plain, Value(false), Value(false)); }));
    // Kept rows come in order of first occurrence: find their row numbers.
    std::FILE* f = std::fopen((d + "/our_unique.txt").c_str(), "w");
    // i only moves forward, which depends on the kept rows coming out in input order. For example,
    // rows A, B, A, C give output A, B, C and indices 0, 1, 3.
    std::size_t i = 0;
    for (std::size_t r = 0; r < out.rows(); ++r) {
      while (!(bx::py_equal(plain.at(i, 0), out.at(r, 0)) && bx::py_equal(plain.at(i, 1), out.at(r, 1)) &&
               bx::py_equal(plain.at(i, 2), out.at(r, 2))))
        ++i;
      std::fprintf(f, "%zu\n", i++);
    }
    std::fclose(f);
  }
  times << "}";
  std::ofstream(d + "/our_times.json") << times.str();
  return 0;
}
