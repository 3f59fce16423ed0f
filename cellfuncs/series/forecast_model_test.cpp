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

    // Both fits are L-BFGS optima of an objective with kinks (the Laplace
    // prior at delta = 0), neither exact: ours is as good as R's to 2e-4.
    ForecastModel theirs = model;
    theirs.k = p["k"].get<double>();
    theirs.m = p["m"].get<double>();
    theirs.delta = numbers(p["delta"]);
    theirs.beta = numbers(p["beta"]);
    theirs.sigma_obs = p["sigma_obs"].get<double>();
    if (theirs.sigma_obs > 0) {
      const double ours = forecast_objective(model, ds, y), ref = forecast_objective(theirs, ds, y);
      EXPECT_LE(ours, ref + 2e-4 * std::fabs(ref)) << "ours " << ours << " R " << ref;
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

}  // namespace
}  // namespace bx::series
