#!/usr/bin/Rscript
# Writes forecast.json, the reference forecasts that the forecasting model is
# checked against, from R's prophet package (Debian r-cran-prophet) with its
# default settings:
#     TZ=UTC Rscript cellfuncs/series/testdata/make_forecast_fixtures.R
# Each case holds the input (dates as Excel serial numbers, y with null for an
# empty value), the number of future days, the fitted parameters and the
# prediction's columns (trend, each seasonal component, yhat and its interval).
suppressMessages({
  library(prophet)
  library(jsonlite)
})

here <- local({
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(arg)) dirname(normalizePath(sub("^--file=", "", arg))) else "."
})
set.seed(20240611)

serial_of <- function(ds) as.numeric(as.POSIXct(ds, tz = "UTC")) / 86400 + 25569

run_case <- function(name, ds, y, periods) {
  df <- data.frame(ds = ds, y = y)
  m <- suppressMessages(prophet(df))
  future <- make_future_dataframe(m, periods = periods, freq = "day")
  fc <- predict(m, future)
  col <- function(n) if (n %in% names(fc)) fc[[n]] else NULL
  list(
    name = name,
    ds = serial_of(ds),
    y = y,
    periods = periods,
    params = list(k = m$params$k[1], m = m$params$m[1], delta = as.numeric(m$params$delta[1, ]),
                  sigma_obs = m$params$sigma_obs[1], beta = as.numeric(m$params$beta[1, ]),
                  changepoints_t = m$changepoints.t, y_scale = m$y.scale),
    expected = Filter(Negate(is.null), list(
      ds = serial_of(fc$ds), trend = col("trend"), yearly = col("yearly"), weekly = col("weekly"),
      daily = col("daily"), yhat = col("yhat"), yhat_lower = col("yhat_lower"),
      yhat_upper = col("yhat_upper")))
  )
}

# Three years of daily data: a slope that turns at mid-2022, weekly and yearly
# waves, noise; 40 days missing from the table and 6 rows with an empty y.
daily <- local({
  ds <- seq(as.Date("2021-01-01"), as.Date("2023-12-31"), by = "day")
  n <- length(ds)
  i <- seq_len(n) - 1
  slope <- ifelse(i < 540, 0.05, -0.02)
  trend <- 100 + cumsum(slope)
  doy <- as.numeric(format(ds, "%j"))
  wday <- as.numeric(format(ds, "%u"))
  y <- trend + 8 * sin(2 * pi * doy / 365.25) + 3 * cos(4 * pi * doy / 365.25) +
    ifelse(wday >= 6, 4, -1.6) + rnorm(n, sd = 1.5)
  keep <- sort(sample(seq_len(n), n - 40))
  ds <- ds[keep]
  y <- round(y[keep], 3)
  y[sample(seq_along(y), 6)] <- NA
  run_case("daily, three years, gaps and a change of slope", ds, y, 30)
})

# Ten weeks of daily data: weekly term only (no yearly term under two years).
short <- local({
  ds <- seq(as.Date("2024-03-01"), by = "day", length.out = 70)
  i <- seq_along(ds) - 1
  wday <- as.numeric(format(ds, "%u"))
  y <- round(20 + 0.1 * i + c(0, 1, 2, 1, 0, -3, -4)[wday] + rnorm(70, sd = 0.5), 3)
  run_case("short history, weekly only", ds, y, 14)
})

# Ten days of hourly data: daily term of order 4 (and no weekly term).
hourly <- local({
  ds <- seq(as.POSIXct("2024-05-01 00:00:00", tz = "UTC"), by = "hour", length.out = 240)
  h <- as.numeric(format(ds, "%H"))
  y <- round(50 + 0.02 * seq_along(ds) + 6 * sin(2 * pi * h / 24) + rnorm(240, sd = 0.8), 3)
  run_case("hourly, ten days", ds, y, 2)
})

# A constant series: no fit, the flat line with no noise.
constant <- run_case("constant", seq(as.Date("2024-01-01"), by = "day", length.out = 20), rep(5, 20), 7)

# Monthly data over four years: yearly term only (spacing of a month).
monthly <- local({
  ds <- seq(as.Date("2019-01-01"), by = "month", length.out = 48)
  i <- seq_along(ds) - 1
  y <- round(500 + 4 * i + 60 * sin(2 * pi * i / 12) + rnorm(48, sd = 10), 2)
  run_case("monthly, four years", ds, y, 10)
})

cases <- list(daily, short, hourly, constant, monthly)
writeLines(toJSON(cases, auto_unbox = TRUE, digits = NA, na = "null", null = "null"),
           file.path(here, "forecast.json"))
