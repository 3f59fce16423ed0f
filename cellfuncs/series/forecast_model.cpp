#include "cellfuncs/series/forecast_model.h"

#include <LBFGSB.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <random>
#include <stdexcept>

#include "core/status.h"

namespace bx::series {

namespace {

constexpr double kEpochSerial = 25569;  // 1970-01-01, the origin of the Fourier terms
constexpr int kChangepoints = 25;
constexpr double kChangepointRange = 0.8;
constexpr double kChangepointPrior = 0.05;  // Laplace scale of the slope changes
constexpr double kSeasonalityPrior = 10;
constexpr double kTrendPrior = 5;  // k, m ~ normal(0, 5)
constexpr double kSigmaPrior = 0.5;
// At most this many evaluations of the posterior per fit: a history with
// fewer rows than parameters can have no maximum (the noise scale heads for
// 0), and the search must still end.
constexpr long kMaxEvaluations = 20000;

using Vec = Eigen::VectorXd;
using Mat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Dates compared to the microsecond, the precision of the serials.
std::int64_t micros(double serial) { return std::llround(serial * 86400e6); }

// History rows with a value, sorted by date (stable).
struct History {
  std::vector<double> ds, y;
};

History history_of(const std::vector<double>& ds, const std::vector<double>& y) {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < ds.size() && i < y.size(); ++i) {
    if (std::isinf(y[i])) raise_value_error("Found infinity in column y.");
    if (!std::isnan(y[i])) rows.push_back(i);
  }
  if (rows.size() < 2) raise_value_error("Dataframe has less than 2 non-NaN rows.");
  std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) { return ds[a] < ds[b]; });
  History h;
  for (std::size_t i : rows) {
    h.ds.push_back(ds[i]);
    h.y.push_back(y[i]);
  }
  if (micros(h.ds.front()) == micros(h.ds.back())) raise_value_error("Dataframe has less than 2 distinct dates.");
  return h;
}

std::vector<Seasonality> auto_seasonalities(const History& h) {
  const std::int64_t day = 86400LL * 1000000;
  const std::int64_t span = micros(h.ds.back()) - micros(h.ds.front());
  std::int64_t min_dt = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 1; i < h.ds.size(); ++i) {
    std::int64_t d = micros(h.ds[i]) - micros(h.ds[i - 1]);
    if (d > 0) min_dt = std::min(min_dt, d);
  }
  std::vector<Seasonality> out;
  if (span >= 730 * day) out.push_back({"yearly", 365.25, 10});
  if (span >= 14 * day && min_dt < 7 * day) out.push_back({"weekly", 7, 3});
  if (span >= 2 * day && min_dt < day) out.push_back({"daily", 1, 4});
  return out;
}

std::size_t feature_count(const std::vector<Seasonality>& s) {
  std::size_t k = 0;
  for (const auto& x : s) k += 2 * static_cast<std::size_t>(x.order);
  return std::max<std::size_t>(k, 1);  // a single zero feature stands in for none
}

// Fourier features sin, cos of 2 pi i t / period, i = 1..order, per term.
Mat features(const std::vector<Seasonality>& s, const std::vector<double>& ds) {
  Mat X = Mat::Zero(static_cast<Eigen::Index>(ds.size()), static_cast<Eigen::Index>(feature_count(s)));
  for (std::size_t r = 0; r < ds.size(); ++r) {
    const double days = ds[r] - kEpochSerial;
    Eigen::Index c = 0;
    for (const auto& term : s)
      for (int i = 1; i <= term.order; ++i) {
        const double x = 2.0 * i * std::numbers::pi * days / term.period;
        X(static_cast<Eigen::Index>(r), c++) = std::sin(x);
        X(static_cast<Eigen::Index>(r), c++) = std::cos(x);
      }
  }
  return X;
}

// The changepoints: evenly spaced rows (numpy linspace rounded half to even)
// of the first 80 % of the history, the first row left out.
std::vector<double> changepoints_of(const History& h, double start, double t_scale) {
  const auto hist_size = static_cast<std::int64_t>(std::floor(static_cast<double>(h.ds.size()) * kChangepointRange));
  std::int64_t n = kChangepoints;
  if (n + 1 > hist_size) n = hist_size - 1;
  std::vector<double> out;
  if (n > 0) {
    const double step = static_cast<double>(hist_size - 1) / static_cast<double>(n);
    for (std::int64_t i = 1; i <= n; ++i) {
      double pos = i == n ? static_cast<double>(hist_size - 1) : static_cast<double>(i) * step;
      auto idx = static_cast<std::size_t>(std::nearbyint(pos));
      out.push_back((h.ds[idx] - start) / t_scale);
    }
    std::sort(out.begin(), out.end());
  } else {
    out.push_back(0);  // a dummy changepoint
  }
  return out;
}

// Negative log posterior (constants dropped) with its gradient, over
// z = [k, m, a (S), b (S), log sigma_obs, beta (K)] where each slope change
// is delta_j = a_j - b_j with a_j, b_j >= 0. The Laplace prior's |delta_j|
// is then the linear (a_j + b_j) / scale: the objective is smooth on the
// bounded region and its minimum, where min(a_j, b_j) = 0, is the
// posterior's maximum. Keeps the best point seen, which is what a failed
// line search leaves behind.
class Posterior {
 public:
  Posterior(const Vec& t, const Vec& y, const Mat& X, const std::vector<double>& tc)
      : t_(t), y_(y), X_(X), tc_(tc), S_(static_cast<Eigen::Index>(tc.size())), K_(X.cols()) {}

  // Thrown by an evaluation past the budget.
  struct BudgetSpent {};

  double operator()(const Vec& z, Vec& g) {
    if (++evaluations_ > kMaxEvaluations) throw BudgetSpent{};
    const Eigen::Index N = t_.size();
    const double k = z[0], m = z[1], u = z[2 + 2 * S_];
    const Vec d = z.segment(2, S_) - z.segment(2 + S_, S_);
    const auto b = z.tail(K_);
    const double sigma2 = std::exp(2 * u);

    Vec pred = X_ * b;
    double slope = k, offset = m;
    for (Eigen::Index i = 0, j = 0; i < N; ++i) {
      while (j < S_ && tc_[static_cast<std::size_t>(j)] <= t_[i]) {
        slope += d[j];
        offset -= tc_[static_cast<std::size_t>(j)] * d[j];
        ++j;
      }
      pred[i] += slope * t_[i] + offset;
    }
    const Vec r = y_ - pred;
    const double ssr = r.squaredNorm();
    const double tp2 = kTrendPrior * kTrendPrior, sp2 = kSeasonalityPrior * kSeasonalityPrior;
    const double f = (k * k + m * m) / (2 * tp2) + z.segment(2, 2 * S_).sum() / kChangepointPrior +
                     sigma2 / (2 * kSigmaPrior * kSigmaPrior) + b.squaredNorm() / (2 * sp2) +
                     static_cast<double>(N) * u + ssr / (2 * sigma2);

    const Vec w = r / sigma2;
    g.resize(z.size());
    g[0] = k / tp2 - w.dot(t_);
    g[1] = m / tp2 - w.sum();
    // Slope change j acts on rows with t >= tc_j through (t - tc_j): suffix sums.
    double sw = 0, swt = 0;
    Eigen::Index i = N - 1;
    for (Eigen::Index j = S_ - 1; j >= 0; --j) {
      const double c = tc_[static_cast<std::size_t>(j)];
      for (; i >= 0 && t_[i] >= c; --i) {
        sw += w[i];
        swt += w[i] * t_[i];
      }
      const double fit = -(swt - c * sw);  // d(ssr / 2 sigma^2) / d delta_j
      g[2 + j] = 1 / kChangepointPrior + fit;
      g[2 + S_ + j] = 1 / kChangepointPrior - fit;
    }
    g[2 + 2 * S_] = sigma2 / (kSigmaPrior * kSigmaPrior) + static_cast<double>(N) - ssr / sigma2;
    g.tail(K_) = b / sp2 - X_.transpose() * w;

    if (!std::isfinite(f)) return std::numeric_limits<double>::infinity();  // the line search backs off
    if (f < best_f_) {
      best_f_ = f;
      best_z_ = z;
    }
    return f;
  }

  const Vec& best_z() const { return best_z_; }
  double best_f() const { return best_f_; }

 private:
  const Vec& t_;
  const Vec& y_;
  const Mat& X_;
  const std::vector<double>& tc_;
  Eigen::Index S_, K_;
  long evaluations_ = 0;
  Vec best_z_;
  double best_f_ = std::numeric_limits<double>::infinity();
};

struct Scaled {
  Vec t, y;
  Mat X;
};

Scaled scaled_history(const ForecastModel& model, const History& h) {
  Scaled s;
  const auto N = static_cast<Eigen::Index>(h.ds.size());
  s.t.resize(N);
  s.y.resize(N);
  for (Eigen::Index i = 0; i < N; ++i) {
    s.t[i] = (h.ds[static_cast<std::size_t>(i)] - model.start) / model.t_scale;
    s.y[i] = h.y[static_cast<std::size_t>(i)] / model.y_scale;
  }
  s.X = features(model.seasonalities, h.ds);
  return s;
}

Vec pack(const ForecastModel& model) {
  const auto S = static_cast<Eigen::Index>(model.delta.size()), K = static_cast<Eigen::Index>(model.beta.size());
  Vec z(3 + 2 * S + K);
  z[0] = model.k;
  z[1] = model.m;
  for (Eigen::Index j = 0; j < S; ++j) {
    const double d = model.delta[static_cast<std::size_t>(j)];
    z[2 + j] = std::max(d, 0.0);
    z[2 + S + j] = std::max(-d, 0.0);
  }
  z[2 + 2 * S] = std::log(model.sigma_obs);
  for (Eigen::Index j = 0; j < K; ++j) z[3 + 2 * S + j] = model.beta[static_cast<std::size_t>(j)];
  return z;
}

void unpack(const Vec& z, ForecastModel& model) {
  const auto S = static_cast<Eigen::Index>(model.delta.size()), K = static_cast<Eigen::Index>(model.beta.size());
  model.k = z[0];
  model.m = z[1];
  for (Eigen::Index j = 0; j < S; ++j) model.delta[static_cast<std::size_t>(j)] = z[2 + j] - z[2 + S + j];
  model.sigma_obs = std::exp(z[2 + 2 * S]);
  for (Eigen::Index j = 0; j < K; ++j) model.beta[static_cast<std::size_t>(j)] = z[3 + 2 * S + j];
}

// L-BFGS-B from the model's starting point, the split slope changes bounded
// below by 0, everything else free. A line search that gives up (rounding
// near the optimum) restarts the search from the best point seen, until a
// restart no longer improves it by 1e-9 of the objective or the evaluation
// budget is spent; the result is the best point seen.
void maximize_posterior(ForecastModel& model, const Scaled& s) {
  Posterior post(s.t, s.y, s.X, model.changepoints_t);
  LBFGSpp::LBFGSBParam<double> param;
  // Stops when the gradient is tiny or an iteration changes the objective
  // by less than 2e-12 of itself (about 1e4 machine epsilons).
  param.m = 10;
  param.epsilon = 1e-9;
  param.epsilon_rel = 1e-8;
  param.past = 1;
  param.delta = 2e-12;
  param.max_iterations = 10000;
  param.max_linesearch = 60;
  LBFGSpp::LBFGSBSolver<double> solver(param);

  Vec z = pack(model);
  const auto S = static_cast<Eigen::Index>(model.delta.size());
  Vec lower = Vec::Constant(z.size(), -std::numeric_limits<double>::infinity());
  const Vec upper = Vec::Constant(z.size(), std::numeric_limits<double>::infinity());
  lower.segment(2, 2 * S).setZero();
  double fz = 0, previous = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    try {
      solver.minimize(post, z, fz, lower, upper);
    } catch (const Posterior::BudgetSpent&) {
      break;
    } catch (const std::exception&) {
      // fall through: continue from the best point
    }
    if (post.best_z().size() == 0) break;
    z = post.best_z();
    if (attempt > 0 && !(post.best_f() < previous - 1e-9 * std::max(1.0, std::fabs(previous)))) break;
    previous = post.best_f();
  }
  if (post.best_z().size() == 0 || !std::isfinite(post.best_f()))
    throw CallError(CallError::Kind::kRuntime, "the forecast model could not be fitted");
  unpack(post.best_z(), model);
}

double piecewise_trend(const ForecastModel& model, double t) {
  double v = model.k * t + model.m;
  for (std::size_t j = 0; j < model.changepoints_t.size(); ++j)
    if (t >= model.changepoints_t[j]) v += model.delta[j] * (t - model.changepoints_t[j]);
  return v;
}

// Uniform on [0, 1) from 53 random bits; the distributions below are
// written out so that the draws are the same on every standard library.
double uniform01(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1.0p-53; }

class NormalSource {
 public:
  explicit NormalSource(std::uint64_t seed) : g_(seed) {}
  double next() {  // Box-Muller, two draws per pair of uniforms
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    const double u1 = 1.0 - uniform01(g_), u2 = uniform01(g_);
    const double r = std::sqrt(-2.0 * std::log(u1)), a = 2.0 * std::numbers::pi * u2;
    spare_ = r * std::sin(a);
    has_spare_ = true;
    return r * std::cos(a);
  }

 private:
  std::mt19937_64 g_;
  double spare_ = 0;
  bool has_spare_ = false;
};

double laplace(std::mt19937_64& g, double scale) {
  const double u = uniform01(g) - 0.5;
  return u < 0 ? scale * std::log(1 + 2 * u) : -scale * std::log(1 - 2 * u);
}

double exponential(std::mt19937_64& g, double rate) { return -std::log(1.0 - uniform01(g)) / rate; }

// Sample quantile with linear interpolation (numpy's default, R's type 7).
double quantile(std::vector<double>& v, double p) {
  const double h = static_cast<double>(v.size() - 1) * p;
  const auto lo = static_cast<std::size_t>(std::floor(h));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(lo), v.end());
  const double a = v[lo];
  if (lo + 1 >= v.size()) return a;
  const double b = *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(lo) + 1, v.end());
  return a + (h - static_cast<double>(lo)) * (b - a);
}

}  // namespace

ForecastModel fit_forecast_model(const std::vector<double>& ds, const std::vector<double>& y) {
  const History h = history_of(ds, y);
  ForecastModel model;
  model.start = h.ds.front();
  model.t_scale = h.ds.back() - h.ds.front();
  double ymax = 0, ymin = h.y.front(), ytop = h.y.front();
  for (double v : h.y) {
    ymax = std::max(ymax, std::fabs(v));
    ymin = std::min(ymin, v);
    ytop = std::max(ytop, v);
  }
  model.y_scale = ymax == 0 ? 1.0 : ymax;
  model.changepoints_t = changepoints_of(h, model.start, model.t_scale);
  model.seasonalities = auto_seasonalities(h);
  model.delta.assign(model.changepoints_t.size(), 0.0);
  model.beta.assign(feature_count(model.seasonalities), 0.0);

  // Start: the line through the first and the last point, sigma_obs 1.
  const std::size_t i0 = 0;
  std::size_t i1 = h.ds.size() - 1;
  while (i1 > 0 && h.ds[i1 - 1] == h.ds.back()) --i1;
  const double t1 = (h.ds[i1] - model.start) / model.t_scale;
  model.k = (h.y[i1] - h.y[i0]) / model.y_scale / t1;
  model.m = h.y[i0] / model.y_scale;
  model.sigma_obs = 1;
  if (ymin == ytop) {  // constant: the flat line, nothing to fit
    model.sigma_obs = 1e-9;
    return model;
  }
  maximize_posterior(model, scaled_history(model, h));
  return model;
}

double forecast_objective(const ForecastModel& model, const std::vector<double>& ds, const std::vector<double>& y) {
  const History h = history_of(ds, y);
  const Scaled s = scaled_history(model, h);
  Posterior post(s.t, s.y, s.X, model.changepoints_t);
  Vec g;
  return post(pack(model), g);  // a_j + b_j = |delta_j| here
}

std::vector<double> forecast_dates(const std::vector<double>& ds, std::int64_t periods) {
  if (periods < -1)
    raise_value_error("Number of samples, " + std::to_string(periods + 1) + ", must be non-negative.");
  std::vector<double> out = ds;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end(), [](double a, double b) { return micros(a) == micros(b); }), out.end());
  if (out.empty()) return out;
  const double last = out.back();
  for (std::int64_t i = 1; i <= periods; ++i) out.push_back(last + static_cast<double>(i));
  return out;
}

Forecast predict_forecast(const ForecastModel& model, const std::vector<double>& ds, std::uint64_t seed, int samples,
                          double interval_width) {
  const std::size_t n = ds.size();
  Forecast fc;
  fc.ds = ds;
  fc.trend.resize(n);
  fc.yhat.resize(n);
  fc.yhat_lower.resize(n);
  fc.yhat_upper.resize(n);
  std::vector<double> t(n);
  for (std::size_t i = 0; i < n; ++i) {
    t[i] = (ds[i] - model.start) / model.t_scale;
    fc.trend[i] = piecewise_trend(model, t[i]) * model.y_scale;
    fc.yhat[i] = fc.trend[i];
  }
  const Mat X = features(model.seasonalities, ds);
  Eigen::Index col = 0;
  for (const auto& term : model.seasonalities) {
    const Eigen::Index width = 2 * term.order;
    const Eigen::Map<const Vec> b(model.beta.data() + col, width);
    const Vec part = X.middleCols(col, width) * b * model.y_scale;
    std::vector<double> comp(part.data(), part.data() + part.size());
    for (std::size_t i = 0; i < n; ++i) fc.yhat[i] += comp[i];
    fc.seasonal.push_back(std::move(comp));
    col += width;
  }
  if (n == 0 || samples < 1) return fc;

  // Simulated paths. Within the history (t <= 1) every path follows the
  // fitted trend; beyond it each path gets changepoints of its own, arriving
  // at rate S per unit of t (a Poisson process on (1, T]) with slope changes
  // ~ Laplace(mean |delta|). Points are visited in time order so that each
  // path's changepoints are drawn as they are reached.
  const auto S = static_cast<double>(model.changepoints_t.size());
  double lambda = 1e-8;
  for (double d : model.delta) lambda += std::fabs(d) / static_cast<double>(model.delta.size());
  const double T = *std::max_element(t.begin(), t.end());
  const auto P = static_cast<std::size_t>(samples);
  std::vector<std::mt19937_64> path_rng;
  std::vector<double> next_cp, slope(P, 0.0), offset(P, 0.0);
  if (T > 1) {
    std::mt19937_64 seeder(seed ^ 0x9E3779B97F4A7C15ULL);
    path_rng.reserve(P);
    for (std::size_t p = 0; p < P; ++p) {
      path_rng.emplace_back(seeder());
      next_cp.push_back(1.0 + exponential(path_rng.back(), S));
    }
  }
  NormalSource noise(seed);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return t[a] < t[b]; });
  std::vector<double> sims(P);
  const double lo_p = (1 - interval_width) / 2, hi_p = (1 + interval_width) / 2;
  const double noise_scale = model.sigma_obs * model.y_scale;
  for (std::size_t i : order) {
    const double ti = t[i];
    for (std::size_t p = 0; p < P; ++p) {
      double shift = 0;
      if (!path_rng.empty()) {
        while (next_cp[p] <= ti) {
          const double d = laplace(path_rng[p], lambda);
          slope[p] += d;
          offset[p] -= d * next_cp[p];
          next_cp[p] += exponential(path_rng[p], S);
        }
        shift = (slope[p] * ti + offset[p]) * model.y_scale;
      }
      sims[p] = fc.yhat[i] + shift + noise_scale * noise.next();
    }
    fc.yhat_lower[i] = quantile(sims, lo_p);
    fc.yhat_upper[i] = quantile(sims, hi_p);
  }
  return fc;
}

}  // namespace bx::series
