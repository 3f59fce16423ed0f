// Timing main for prophet, run by run_forecast_bench.sh beside R's prophet
// on the same data (forecast_reference.R gen): the worksheet-level function
// (cell array in, table out: fit, 365 future days, interval), best of 3, and
// its agreement with R's yhat and interval.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cellfuncs/series/trend_functions.h"

using bx::CellArray;
using bx::Value;

namespace {

// Skips the header line, then splits each line on commas. A field "NA" becomes NaN, and any other
// field goes through std::stod, which throws on text that does not start with a number. A file
// that cannot be opened yields no rows.
std::vector<std::vector<double>> read_csv(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::vector<double>> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<double> r;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, ',')) r.push_back(f == "NA" ? std::nan("") : std::stod(f));
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: forecast_bench DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  // Reference timings keyed by data set name. A name missing from r_times.txt later prints as NaN,
  // and so does its speed-up.
  std::map<std::string, double> r_times;
  {
    std::ifstream in(dir + "/r_times.txt");
    std::string name;
    double t;
    while (in >> name >> t) r_times[name] = t;
  }
  int status = 0;
  std::printf("%-34s %10s %10s %8s %16s %16s\n", "fit + predict (365 days ahead)", "ours (s)", "R (s)", "speed-up",
              "max |dyhat|/|y|", "interval width");
  for (const std::string name : {"daily2", "daily10"}) {
    const auto data = read_csv(dir + "/" + name + ".csv");
    std::vector<std::vector<Value>> rows{{Value("ds"), Value("y")}};
    for (const auto& r : data) rows.push_back({Value(r[0]), Value(r[1])});
    const CellArray table = CellArray::from_rows(rows);
    CellArray out;
    double best = 1e300;
    // Each of the three runs replaces out, so the checks below look at the last run's table, while
    // best keeps the fastest time.
    for (int i = 0; i < 3; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      out = bx::series::prophet(table, Value("ds"), Value("y"), Value(365));
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const auto ref = read_csv(dir + "/r_" + name + ".csv");
    // The output has one header row, so its row count must be the reference's plus one. On a
    // mismatch the set is reported, marked failing and skipped.
    if (ref.size() + 1 != out.rows()) {
      std::fprintf(stderr, "%s: %zu rows, R has %zu\n", name.c_str(), out.rows() - 1, ref.size());
      status = 1;
      continue;
    }
    double worst = 0, w_ours = 0, w_ref = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
      // Output columns 2, 3 and 4 are compared with reference columns 1, 2 and 3: the forecast
      // value and the lower and upper bounds.
      const double yhat = out.at(i + 1, 2).as_number();
      worst = std::max(worst, std::fabs(yhat - ref[i][1]) / std::fabs(ref[i][1]));
      w_ours += out.at(i + 1, 4).as_number() - out.at(i + 1, 3).as_number();
      w_ref += ref[i][3] - ref[i][2];
    }
    const std::string label = name == "daily2" ? "2 years daily (730 rows)" : "10 years daily (3652 rows)";
    const double rt = r_times.count(name) ? r_times[name] : std::nan("");
    char ratio[64];
    // Mean interval widths per row, ours before the reference's, printed as "ours / R".
    std::snprintf(ratio, sizeof ratio, "%.3f / %.3f", w_ours / ref.size(), w_ref / ref.size());
    std::printf("%-34s %10.3f %10.3f %7.1fx %16.2e %16s\n", label.c_str(), best, rt, rt / best, worst, ratio);
    // A worst relative error above 1%, for example 0.012, makes the exit status 1, though the row
    // has already been printed.
    if (worst > 0.01) status = 1;
  }
  return status;
}
