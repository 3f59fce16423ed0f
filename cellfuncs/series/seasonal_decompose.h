// Classical additive decomposition by moving averages: a centred moving
// average for the trend, phase means of the detrended values (centred to sum
// to zero) for the seasonal part, and the rest as residual.
//
// Pure computation, safe from any thread. Failures raise bx::CallError(kValue)
// with the statistics library's wording.
#pragma once

#include <cstddef>
#include <vector>

namespace bx::series {

struct Decomposition {
  std::vector<double> trend;     // NaN for the first and last period/2 rows
  std::vector<double> seasonal;  // every row has one
  std::vector<double> resid;     // NaN where the trend is
};

// REQUIRES: period >= 1. Raises when a value is not finite or when x holds
// fewer than 2 * period values.
Decomposition seasonal_decompose(const std::vector<double>& x, std::size_t period);

}  // namespace bx::series
