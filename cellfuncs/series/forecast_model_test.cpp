// The forecasting model against R's prophet package (testdata/forecast.json,
// written by testdata/make_forecast_fixtures.R): fitted parameters, trend,
// each seasonal component, yhat and the interval.
#include "cellfuncs/series/forecast_model.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cellfuncs/series/fixture_test_util.h"
#include "core/status.h"

namespace bx::series {
namespace {

using testing::load_fixture;

std::vector<double> numbers(const nlohmann::json& j) {
  std::vector<double> v;
  for (const auto& x : j) v.push_back(x.is_null() ? std::nan("") : x.get<double>());
  return v;
}

double max_abs(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

const std::vector<double>* component(const Forecast& fc, const ForecastModel& model, const std::string& name) {
  for (std::size_t i = 0; i < model.seasonalities.size(); ++i)
    if (model.seasonalities[i].name == name) return &fc.seasonal[i];
  return nullptr;
}

// Reference forecasts: every column within 1 % (trend and yhat of each
// value, a seasonal component of its own amplitude); the fitted objective
// no worse than R's; the interval as wide as R's within the sampling noise.
TEST(ForecastModel, MatchesReferenceForecasts) {
  const auto cases = load_fixture("forecast.json");
  ASSERT_GE(cases.size(), 5u);
  for (const auto& c : cases) {
    const std::string name = c["name"].get<std::string>();
    SCOPED_TRACE(name);
    const auto ds = numbers(c["ds"]), y = numbers(c["y"]);
    const auto& e = c["expected"];
    const ForecastModel model = fit_forecast_model(ds, y);
    const auto& p = c["params"];
    EXPECT_NEAR(model.y_scale, p["y_scale"].get<double>(), 1e-12);
    const auto cps = numbers(p["changepoints_t"]);
    ASSERT_EQ(model.changepoints_t.size(), cps.size());
    for (std::size_t j = 0; j < cps.size(); ++j) EXPECT_NEAR(model.changepoints_t[j], cps[j], 1e-9);
    ASSERT_EQ(model.beta.size(), p["beta"].size());

    // Our optimum is at least as good as R's (compared in our objective).
    ForecastModel theirs = model;
    theirs.k = p["k"].get<double>();
    theirs.m = p["m"].get<double>();
    theirs.delta = numbers(p["delta"]);
    theirs.beta = numbers(p["beta"]);
    theirs.sigma_obs = p["sigma_obs"].get<double>();
    if (theirs.sigma_obs > 0) {
      const double ours = forecast_objective(model, ds, y), ref = forecast_objective(theirs, ds, y);
      EXPECT_LE(ours, ref + 1e-9 * std::fabs(ref)) << "ours " << ours << " R " << ref;
    }

    const auto fds = numbers(e["ds"]);
    const std::vector<double> dates = forecast_dates(ds, c["periods"].get<std::int64_t>());
    ASSERT_EQ(dates.size(), fds.size());
    for (std::size_t i = 0; i < dates.size(); ++i) ASSERT_NEAR(dates[i], fds[i], 1e-9) << i;
    const Forecast fc = predict_forecast(model, dates);

    const auto trend = numbers(e["trend"]), yhat = numbers(e["yhat"]);
    const auto lower = numbers(e["yhat_lower"]), upper = numbers(e["yhat_upper"]);
    double worst_yhat = 0, worst_trend = 0;
    for (std::size_t i = 0; i < dates.size(); ++i) {
      worst_yhat = std::max(worst_yhat, std::fabs(fc.yhat[i] - yhat[i]) / std::fabs(yhat[i]));
      worst_trend = std::max(worst_trend, std::fabs(fc.trend[i] - trend[i]) / std::fabs(trend[i]));
      EXPECT_LE(fc.yhat_lower[i], fc.yhat[i] + 1e-9 * std::fabs(yhat[i])) << i;
      EXPECT_GE(fc.yhat_upper[i], fc.yhat[i] - 1e-9 * std::fabs(yhat[i])) << i;
    }
    EXPECT_LT(worst_yhat, 0.01);
    EXPECT_LT(worst_trend, 0.01);
    for (const char* term : {"yearly", "weekly", "daily"}) {
      const auto* ours = component(fc, model, term);
      if (!e.contains(term)) {
        EXPECT_EQ(ours, nullptr) << term;
        continue;
      }
      ASSERT_NE(ours, nullptr) << term;
      const auto want = numbers(e[term]);
      const double amp = std::max(max_abs(want), 1e-12 * max_abs(yhat));
      double worst = 0;
      for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::fabs((*ours)[i] - want[i]) / amp);
      EXPECT_LT(worst, 0.01) << term;
    }
    // Interval widths: the mean width within 10 % of R's, with and without the future.
    double w_ours = 0, w_ref = 0;
    for (std::size_t i = 0; i < dates.size(); ++i) {
      w_ours += fc.yhat_upper[i] - fc.yhat_lower[i];
      w_ref += upper[i] - lower[i];
    }
    if (w_ref > 1e-6 * max_abs(yhat)) EXPECT_NEAR(w_ours / w_ref, 1.0, 0.1) << w_ours << " vs " << w_ref;
    else EXPECT_LT(w_ours, 1e-6 * max_abs(yhat));
  }
}

// Held out: fitted on the three-year series less its last 90 days, the
// interval covers about 80 % of those days, and of the history.
TEST(ForecastModel, IntervalCoversHeldOutPoints) {
  const auto cases = load_fixture("forecast.json");
  const auto& c = cases[0];
  const auto ds = numbers(c["ds"]), y = numbers(c["y"]);
  const double cut = ds.back() - 90;
  std::vector<double> fit_ds, fit_y, out_ds, out_y;
  for (std::size_t i = 0; i < ds.size(); ++i) {
    if (std::isnan(y[i])) continue;
    (ds[i] <= cut ? fit_ds : out_ds).push_back(ds[i]);
    (ds[i] <= cut ? fit_y : out_y).push_back(y[i]);
  }
  const ForecastModel model = fit_forecast_model(fit_ds, fit_y);
  auto coverage = [&](const std::vector<double>& d, const std::vector<double>& v) {
    const Forecast fc = predict_forecast(model, d);
    int inside = 0;
    for (std::size_t i = 0; i < d.size(); ++i) inside += fc.yhat_lower[i] <= v[i] && v[i] <= fc.yhat_upper[i];
    return static_cast<double>(inside) / static_cast<double>(d.size());
  };
  const double held_out = coverage(out_ds, out_y), in_sample = coverage(fit_ds, fit_y);
  EXPECT_GT(held_out, 0.65);
  EXPECT_LT(held_out, 0.95);
  EXPECT_NEAR(in_sample, 0.8, 0.04);
}

// The same seed gives the same interval; another seed another one, of about
// the same width. yhat does not depend on the seed.
TEST(ForecastModel, SeededInterval) {
  const auto cases = load_fixture("forecast.json");
  const auto& c = cases[0];  // three years with a change of slope
  const auto ds = numbers(c["ds"]), y = numbers(c["y"]);
  const ForecastModel model = fit_forecast_model(ds, y);
  const auto dates = forecast_dates(ds, 365);
  const Forecast a = predict_forecast(model, dates), b = predict_forecast(model, dates);
  const Forecast other = predict_forecast(model, dates, kForecastSeed + 1);
  EXPECT_EQ(a.yhat_lower, b.yhat_lower);
  EXPECT_EQ(a.yhat_upper, b.yhat_upper);
  EXPECT_EQ(a.yhat, other.yhat);
  EXPECT_NE(a.yhat_upper, other.yhat_upper);
  const std::size_t last = dates.size() - 1;
  EXPECT_NEAR(other.yhat_upper[last] - other.yhat_lower[last], a.yhat_upper[last] - a.yhat_lower[last],
              0.15 * (a.yhat_upper[last] - a.yhat_lower[last]));
  // Beyond the history the interval widens with the horizon: the last 30
  // days against the first 30.
  double first = 0, end = 0;
  for (std::size_t i = 0; i < 30; ++i) {
    first += a.yhat_upper[i] - a.yhat_lower[i];
    end += a.yhat_upper[last - i] - a.yhat_lower[last - i];
  }
  EXPECT_GT(end, 1.2 * first) << end / first;
}

// Which seasonal terms a history switches on, and how many changepoints it gets.
TEST(ForecastModel, TermsAndChangepointsFollowTheHistory) {
  struct Case {
    const char* name;
    int rows;
    double step;  // days
    std::vector<std::string> terms;
    std::size_t changepoints;
  };
  const Case cases[] = {
      {"two years daily", 731, 1, {"yearly", "weekly"}, 25},
      {"a day short of two years", 730, 1, {"weekly"}, 25},
      {"two weeks daily", 15, 1, {"weekly"}, 11},
      {"13 days daily", 14, 1, {}, 10},
      {"weekly spacing, three years", 157, 7, {"yearly"}, 25},
      {"hourly for two days", 49, 1.0 / 24, {"daily"}, 25},
      {"two rows", 2, 1, {}, 1},  // the dummy changepoint at 0
      {"three rows", 3, 1, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> ds, y;
    for (int i = 0; i < c.rows; ++i) {
      ds.push_back(45000 + i * c.step);
      y.push_back(10 + std::sin(i * 0.7) + 0.01 * i);
    }
    const ForecastModel model = fit_forecast_model(ds, y);
    std::vector<std::string> terms;
    for (const auto& s : model.seasonalities) terms.push_back(s.name);
    EXPECT_EQ(terms, c.terms);
    EXPECT_EQ(model.changepoints_t.size(), c.changepoints);
    EXPECT_EQ(model.beta.size(), std::max<std::size_t>(1, 2 * (terms.empty() ? 0 : [&] {
                                                             std::size_t n = 0;
                                                             for (const auto& s : model.seasonalities) n += s.order;
                                                             return n;
                                                           }())));
  }
}

// 30 rows over three years: more parameters than rows, so the posterior
// has no maximum (the noise scale can shrink without end). The fit still
// ends, with finite values and an ordered interval.
TEST(ForecastModel, MoreParametersThanRows) {
  std::vector<double> ds, y;
  for (int i = 0; i < 30; ++i) {
    ds.push_back(45000 + (i * 37) % 1100);
    y.push_back(i % 3 == 0 ? 7 : std::sin(i * 1.3) * 50);
  }
  const ForecastModel model = fit_forecast_model(ds, y);
  ASSERT_GT(model.beta.size() + model.delta.size(), ds.size());
  const Forecast fc = predict_forecast(model, forecast_dates(ds, 20));
  for (std::size_t i = 0; i < fc.ds.size(); ++i) {
    ASSERT_TRUE(std::isfinite(fc.yhat[i]) && std::isfinite(fc.yhat_lower[i]) && std::isfinite(fc.yhat_upper[i]));
    EXPECT_LE(fc.yhat_lower[i], fc.yhat_upper[i]);
  }
}

TEST(ForecastModel, ForecastDates) {
  EXPECT_EQ(forecast_dates({45003, 45001, 45003, 45002.5}, 2),
            (std::vector<double>{45001, 45002.5, 45003, 45004, 45005}));
  EXPECT_EQ(forecast_dates({45001, 45000}, 0), (std::vector<double>{45000, 45001}));
  EXPECT_EQ(forecast_dates({45001, 45000}, -1), (std::vector<double>{45000, 45001}));
  EXPECT_THROW(forecast_dates({45001}, -2), CallError);
}

TEST(ForecastModel, RefusesHistoriesItCannotFit) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    std::vector<double> ds, y;
    const char* message;
  };
  const Case cases[] = {
      {"one value", {45000, 45001, 45002}, {1, nan, nan}, "Dataframe has less than 2 non-NaN rows."},
      {"nothing", {}, {}, "Dataframe has less than 2 non-NaN rows."},
      {"infinite", {45000, 45001, 45002}, {1, 2, INFINITY}, "Found infinity in column y."},
      {"one date", {45000, 45000, 45001}, {1, 2, nan}, "Dataframe has less than 2 distinct dates."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      fit_forecast_model(c.ds, c.y);
      ADD_FAILURE() << "no error";
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind(), CallError::Kind::kValue);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// A constant series is the flat line, all zeros included, with no spread.
TEST(ForecastModel, ConstantSeries) {
  for (double level : {0.0, -4.0}) {
    const ForecastModel model = fit_forecast_model({45000, 45001, 45002, 45003}, {level, level, level, level});
    const Forecast fc = predict_forecast(model, forecast_dates({45000, 45003}, 10));
    for (std::size_t i = 0; i < fc.ds.size(); ++i) {
      EXPECT_DOUBLE_EQ(fc.yhat[i], level);
      EXPECT_NEAR(fc.yhat_upper[i] - fc.yhat_lower[i], 0, 1e-6);
    }
  }
}

}  // namespace
}  // namespace bx::series
