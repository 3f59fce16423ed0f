// Nearest-neighbour completion of a series b from a guide series a, row by
// row (a_i, b_i): a gap of b takes the plain mean of b over the k rows with
// a present b whose a lies nearest (NaN-Euclidean distance over the two
// coordinates, uniform weights); a row that shares no coordinate with any
// donor takes the mean of all present b values.
//
// Pure computation, safe from any thread. Failures raise bx::CallError.
#pragma once

#include <cstddef>
#include <vector>

namespace bx::series {

// Returns b with its gaps (NaN) filled; present values are kept bit for bit.
// REQUIRES: a.size() == b.size(), k >= 1, at least one present value in a
// and in b (callers check and raise their own errors).
std::vector<double> knn_fill(const std::vector<double>& a, const std::vector<double>& b, std::size_t k);

}  // namespace bx::series
