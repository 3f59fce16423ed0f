#include "cellfuncs/series/knn_impute.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace bx::series {

std::vector<double> knn_fill(const std::vector<double>& a, const std::vector<double>& b, std::size_t k) {
  const std::size_t n = b.size();
  std::vector<double> out = b;

  // Donors with both coordinates present, sorted by a; those with a gap in
  // a have no defined distance to a receiver whose b is the gap.
  std::vector<std::pair<double, std::size_t>> donors;  // (a, row)
  double b_sum = 0;
  std::size_t b_count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(b[i])) continue;
    b_sum += b[i];
    ++b_count;
    if (!std::isnan(a[i])) donors.emplace_back(a[i], i);
  }
  const double b_mean = b_count ? b_sum / static_cast<double>(b_count) : std::nan("");
  std::sort(donors.begin(), donors.end());

  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isnan(b[i])) continue;
    if (std::isnan(a[i]) || donors.empty()) {
      out[i] = b_mean;
      continue;
    }
    const double x = a[i];
    const std::size_t want = std::min(k, donors.size());
    // Two-pointer walk outward from the insertion point; on equal distance
    // the lower row (in a order) goes first.
    auto it = std::lower_bound(donors.begin(), donors.end(), std::make_pair(x, std::size_t{0}));
    std::ptrdiff_t lo = (it - donors.begin()) - 1, hi = it - donors.begin();
    const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(donors.size());
    double sum = 0;
    for (std::size_t taken = 0; taken < want; ++taken) {
      bool take_lo;
      if (lo < 0) take_lo = false;
      else if (hi >= m) take_lo = true;
      else take_lo = (x - donors[lo].first) <= (donors[hi].first - x);
      if (take_lo) sum += b[donors[lo--].second];
      else sum += b[donors[hi++].second];
    }
    out[i] = sum / static_cast<double>(want);
  }
  return out;
}

}  // namespace bx::series
