// Cubic spline through known points with not-a-knot ends, evaluated inside
// and beyond the known range (the end pieces are extended). Two points give
// the straight line through them, three the parabola through them.
//
// Pure computation, safe from any thread. Bad input (fewer than two points,
// non-finite ordinates, abscissas not strictly increasing) raises
// bx::CallError(kValue) with the interpolation library's wording.
#pragma once

#include <cstddef>
#include <vector>

namespace bx::series {

class CubicSpline {
 public:
  // REQUIRES: x.size() == y.size().
  CubicSpline(std::vector<double> x, const std::vector<double>& y);

  double operator()(double t) const;
  // Evaluates at 0, 1, ..., n-1.
  std::vector<double> evaluate_positions(std::size_t n) const;

 private:
  std::size_t interval(double t) const;
  double eval_in(std::size_t i, double t) const;

  std::vector<double> x_;
  // Per interval i, the polynomial c3 + c2 s + c1 s^2 + c0 s^3 in s = t - x_i.
  std::vector<double> c0_, c1_, c2_, c3_;
};

// Solves a tridiagonal system by Gaussian elimination with partial pivoting.
// `lower` holds the n-1 entries below the diagonal, `diag` the n diagonal
// entries, `upper` the n-1 entries above it; `rhs` is overwritten with the
// solution. Raises CallError(kValue) when the matrix is singular.
void solve_tridiagonal(std::vector<double> lower, std::vector<double> diag, std::vector<double> upper,
                       std::vector<double>& rhs);

}  // namespace bx::series
