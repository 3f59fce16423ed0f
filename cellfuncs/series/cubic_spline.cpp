#include "cellfuncs/series/cubic_spline.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/status.h"

namespace bx::series {

void solve_tridiagonal(std::vector<double> dl, std::vector<double> d, std::vector<double> du,
                       std::vector<double>& b) {
  // LAPACK dgtsv's elimination: row interchanges bring the larger of the
  // diagonal and sub-diagonal entry up; a second super-diagonal takes the fill.
  const std::size_t n = d.size();
  if (n == 0) return;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (std::fabs(d[i]) >= std::fabs(dl[i])) {
      if (d[i] == 0) raise_value_error("singular matrix");
      double fact = dl[i] / d[i];
      d[i + 1] -= fact * du[i];
      b[i + 1] -= fact * b[i];
      dl[i] = 0;
    } else {
      double fact = d[i] / dl[i];
      d[i] = dl[i];
      double temp = d[i + 1];
      d[i + 1] = du[i] - fact * temp;
      if (i + 2 < n) {
        dl[i] = du[i + 1];
        du[i + 1] = -fact * dl[i];
      }
      du[i] = temp;
      std::swap(b[i], b[i + 1]);
      b[i + 1] -= fact * b[i];
    }
  }
  if (d[n - 1] == 0) raise_value_error("singular matrix");
  // Back substitution with the two super-diagonals (dl now holds du2 fill).
  b[n - 1] /= d[n - 1];
  if (n > 1) b[n - 2] = (b[n - 2] - du[n - 2] * b[n - 1]) / d[n - 2];
  for (std::size_t k = n - 2; k-- > 0;) b[k] = (b[k] - du[k] * b[k + 1] - dl[k] * b[k + 2]) / d[k];
}

CubicSpline::CubicSpline(std::vector<double> x, const std::vector<double>& y) : x_(std::move(x)) {
  const std::size_t n = x_.size();
  if (n < 2) raise_value_error("`x` must contain at least 2 elements.");
  for (double v : x_)
    if (!std::isfinite(v)) raise_value_error("`x` must contain only finite values.");
  for (double v : y)
    if (!std::isfinite(v)) raise_value_error("`y` must contain only finite values.");
  std::vector<double> dx(n - 1), slope(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    dx[i] = x_[i + 1] - x_[i];
    if (dx[i] <= 0) raise_value_error("`x` must be strictly increasing sequence.");
    slope[i] = (y[i + 1] - y[i]) / dx[i];
  }

  // First derivatives at the knots.
  std::vector<double> s(n);
  if (n == 2) {
    s[0] = s[1] = slope[0];
  } else if (n == 3) {
    Eigen::Matrix3d A = Eigen::Matrix3d::Zero();
    Eigen::Vector3d b;
    A(0, 0) = 1;
    A(0, 1) = 1;
    A(1, 0) = dx[1];
    A(1, 1) = 2 * (dx[0] + dx[1]);
    A(1, 2) = dx[0];
    A(2, 1) = 1;
    A(2, 2) = 1;
    b(0) = 2 * slope[0];
    b(1) = 3 * (dx[0] * slope[1] + dx[1] * slope[0]);
    b(2) = 2 * slope[1];
    Eigen::Vector3d sol = A.partialPivLu().solve(b);
    for (int i = 0; i < 3; ++i) s[i] = sol(i);
  } else {
    std::vector<double> lower(n - 1), diag(n), upper(n - 1);
    for (std::size_t i = 1; i + 1 < n; ++i) {
      diag[i] = 2 * (dx[i - 1] + dx[i]);
      upper[i] = dx[i - 1];
      lower[i - 1] = dx[i];
      s[i] = 3 * (dx[i] * slope[i - 1] + dx[i - 1] * slope[i]);
    }
    // Not-a-knot: the third derivative is continuous across x[1] and x[n-2].
    double d0 = x_[2] - x_[0];
    diag[0] = dx[1];
    upper[0] = d0;
    s[0] = ((dx[0] + 2 * d0) * dx[1] * slope[0] + dx[0] * dx[0] * slope[1]) / d0;
    double d1 = x_[n - 1] - x_[n - 3];
    diag[n - 1] = dx[n - 3];
    lower[n - 2] = d1;
    s[n - 1] = (dx[n - 2] * dx[n - 2] * slope[n - 3] + (2 * d1 + dx[n - 2]) * dx[n - 3] * slope[n - 2]) / d1;
    solve_tridiagonal(std::move(lower), std::move(diag), std::move(upper), s);
  }

  // Hermite form of each piece.
  c0_.resize(n - 1);
  c1_.resize(n - 1);
  c2_.resize(n - 1);
  c3_.resize(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    double t = (s[i] + s[i + 1] - 2 * slope[i]) / dx[i];
    c0_[i] = t / dx[i];
    c1_[i] = (slope[i] - s[i]) / dx[i] - t;
    c2_[i] = s[i];
    c3_[i] = y[i];
  }
}

std::size_t CubicSpline::interval(double t) const {
  // The piece i with x[i] <= t < x[i+1]; the first piece below the range,
  // the last one at and above its end.
  const std::size_t last = x_.size() - 2;
  if (t < x_[1]) return 0;
  if (t >= x_[last]) return last;
  auto it = std::upper_bound(x_.begin(), x_.end(), t);
  return static_cast<std::size_t>(it - x_.begin()) - 1;
}

double CubicSpline::eval_in(std::size_t i, double t) const {
  double s = t - x_[i];
  // Ascending powers, as the reference evaluates them.
  double res = c3_[i];
  double z = s;
  res += c2_[i] * z;
  z *= s;
  res += c1_[i] * z;
  z *= s;
  res += c0_[i] * z;
  return res;
}

double CubicSpline::operator()(double t) const { return eval_in(interval(t), t); }

std::vector<double> CubicSpline::evaluate_positions(std::size_t n) const {
  std::vector<double> out(n);
  std::size_t i = 0;
  const std::size_t last = x_.size() - 2;
  for (std::size_t p = 0; p < n; ++p) {
    double t = static_cast<double>(p);
    while (i < last && t >= x_[i + 1]) ++i;  // positions rise, so the piece only moves right
    out[p] = eval_in(i, t);
  }
  return out;
}

}  // namespace bx::series
