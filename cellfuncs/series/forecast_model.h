// The additive forecasting model behind `prophet`: a piecewise-linear trend
// plus Fourier seasonalities, fitted by its maximum a posteriori estimate and
// predicted with an uncertainty interval from simulated trend paths.
//
// Default settings of the published model, all fixed here:
//  - y scaled by its largest absolute value (1 when that is 0);
//  - time t scaled to [0, 1] over the history (rows with a value);
//  - 25 potential changepoints at evenly spaced history rows within the
//    first 80 % of the history (fewer for short histories), Laplace prior of
//    scale 0.05 on the slope changes; k, m ~ normal(0, 5);
//  - yearly seasonality (period 365.25 days, order 10) when the history
//    spans 730 days or more; weekly (7 days, order 3) when it spans 14 days
//    or more and the smallest nonzero spacing is under a week; daily (1 day,
//    order 4) when it spans 2 days or more and the spacing is under a day;
//    each coefficient ~ normal(0, 10);
//  - noise sigma_obs ~ half-normal(0, 0.5);
//  - interval of width 0.8 from 1,000 simulated paths: new changepoints on
//    (1, T] at the rate of the fitted ones with Laplace slope changes of the
//    fitted changes' mean magnitude, plus normal noise of sigma_obs.
// A constant history is not fitted: the flat line with sigma_obs 1e-9.
//
// Dates are Excel serial numbers (days, fraction = time of day), as
// normalize_excel_serial() gives them. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bx::series {

struct Seasonality {
  std::string name;  // "yearly", "weekly", "daily"
  double period;     // days
  int order;         // Fourier order: 2 * order features
};

struct ForecastModel {
  double start = 0;       // serial of the first history date
  double t_scale = 1;     // days from the first to the last history date
  double y_scale = 1;
  std::vector<double> changepoints_t;  // scaled times, ascending (one dummy at 0 when there are none)
  std::vector<Seasonality> seasonalities;
  // Fitted parameters, on the scaled data.
  double k = 0, m = 0, sigma_obs = 0;
  std::vector<double> delta;  // one per changepoint
  std::vector<double> beta;   // one per feature (a single zero feature when there is no seasonality)
};

struct Forecast {
  std::vector<double> ds;
  std::vector<double> trend;
  std::vector<std::vector<double>> seasonal;  // one column per model seasonality, in model order
  std::vector<double> yhat, yhat_lower, yhat_upper;
};

// Fits the model to the rows (ds[i], y[i]); a NaN y is a row without a value
// and takes no part. Rows need not be sorted. Raises ValueError (CallError)
// for fewer than 2 rows with a value ("Dataframe has less than 2 non-NaN
// rows."), an infinite y, or values that all share one date.
ForecastModel fit_forecast_model(const std::vector<double>& ds, const std::vector<double>& y);

// The dates to predict: the distinct values of `ds` ascending, then
// `periods` more, one day apart after the last. periods == -1 adds none (as
// 0); below -1 raises ValueError.
std::vector<double> forecast_dates(const std::vector<double>& ds, std::int64_t periods);

inline constexpr std::uint64_t kForecastSeed = 20240611;

// Trend, seasonal components and yhat at each date of `ds` (any order), with
// the interval of width `interval_width` from `samples` simulated paths
// drawn from a generator seeded with `seed` (same seed, same bounds).
Forecast predict_forecast(const ForecastModel& model, const std::vector<double>& ds, std::uint64_t seed = kForecastSeed,
                          int samples = 1000, double interval_width = 0.8);

// Negative log posterior (constants dropped) of the fitted parameters on the
// model's own history rows, for comparing fits. Same inputs as the fit.
double forecast_objective(const ForecastModel& model, const std::vector<double>& ds, const std::vector<double>& y);

}  // namespace bx::series
