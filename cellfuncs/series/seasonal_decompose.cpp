#include "cellfuncs/series/seasonal_decompose.h"

#include <cmath>
#include <limits>
#include <string>

#include "core/status.h"

namespace bx::series {

Decomposition seasonal_decompose(const std::vector<double>& x, std::size_t period) {
  const std::size_t n = x.size();
  for (double v : x)
    if (!std::isfinite(v)) raise_value_error("This function does not handle missing values");
  if (n < 2 * period)
    raise_value_error("x must have 2 complete cycles requires " + std::to_string(2 * period) +
                      " observations. x only has " + std::to_string(n) + " observation(s)");
  const double nan = std::numeric_limits<double>::quiet_NaN();

  // Centred moving average: p weights of 1/p for odd p; p+1 weights with
  // halves at both ends for even p. A running sum of the full-weight inner
  // window, summed afresh every kRefresh rows so rounding cannot drift.
  const double p = static_cast<double>(period);
  const std::size_t half = period / 2;
  const bool even = period % 2 == 0;
  const std::size_t inner = even ? half - 1 : half;  // full-weight values each side
  constexpr std::size_t kRefresh = 64;
  Decomposition d;
  d.trend.assign(n, nan);
  double inner_sum = 0;
  for (std::size_t i = half; i + half < n; ++i) {
    if ((i - half) % kRefresh == 0) {
      inner_sum = 0;
      for (std::size_t j = i - inner; j <= i + inner; ++j) inner_sum += x[j];
    } else {
      inner_sum += x[i + inner] - x[i - inner - 1];
    }
    d.trend[i] = even ? (inner_sum + 0.5 * (x[i - half] + x[i + half])) / p : inner_sum / p;
  }

  // Phase means of the detrended values, rows without trend left out.
  std::vector<double> figure(period, 0.0);
  for (std::size_t ph = 0; ph < period; ++ph) {
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = ph; i < n; i += period) {
      if (std::isnan(d.trend[i])) continue;
      sum += x[i] - d.trend[i];
      ++count;
    }
    figure[ph] = count ? sum / static_cast<double>(count) : nan;
  }
  double mean = 0;
  for (double f : figure) mean += f;
  mean /= static_cast<double>(period);
  for (double& f : figure) f -= mean;

  d.seasonal.resize(n);
  d.resid.resize(n);
  for (std::size_t i = 0, ph = 0; i < n; ++i) {
    d.seasonal[i] = figure[ph];
    d.resid[i] = (x[i] - d.trend[i]) - d.seasonal[i];
    if (++ph == period) ph = 0;  // i % period, without a division per row
  }
  return d;
}

}  // namespace bx::series
