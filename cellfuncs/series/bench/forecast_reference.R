#!/usr/bin/Rscript
# The reference side of the forecast benchmark (run by run_forecast_bench.sh):
#   forecast_reference.R gen DIR   writes daily2.csv and daily10.csv (2 and 10
#                                  years of daily data: trend with a turn,
#                                  weekly and yearly waves, noise)
#   forecast_reference.R run DIR   fits R's prophet with its defaults and
#                                  predicts the history plus 365 days, timed
#                                  (fit + predict); writes r_<name>.csv (ds
#                                  serial, yhat, yhat_lower, yhat_upper) and
#                                  r_times.txt
suppressMessages(library(prophet))
args <- commandArgs(TRUE)
dir <- args[2]
sets <- c(daily2 = 2, daily10 = 10)

if (args[1] == "gen") {
  set.seed(7)
  for (name in names(sets)) {
    ds <- seq(as.Date("2014-01-01"), by = "day", length.out = round(365.25 * sets[[name]]))
    n <- length(ds)
    i <- seq_len(n) - 1
    trend <- 200 + cumsum(ifelse(i < n * 0.6, 0.04, -0.01))
    doy <- as.numeric(format(ds, "%j"))
    wday <- as.numeric(format(ds, "%u"))
    y <- trend + 15 * sin(2 * pi * doy / 365.25) + ifelse(wday >= 6, 6, -2.4) + rnorm(n, sd = 3)
    serial <- as.numeric(as.POSIXct(ds, tz = "UTC")) / 86400 + 25569
    write.csv(data.frame(ds = serial, y = round(y, 4)), file.path(dir, paste0(name, ".csv")), row.names = FALSE)
  }
  quit(save = "no")
}

# One small fit first, so that loading the packages and the model is not timed.
invisible(suppressMessages(predict(prophet(data.frame(ds = seq(as.Date("2020-01-01"), by = "day", length.out = 30),
                                                       y = rnorm(30))))))
times <- c()
for (name in names(sets)) {
  d <- read.csv(file.path(dir, paste0(name, ".csv")))
  df <- data.frame(ds = as.Date(d$ds - 25569, origin = "1970-01-01"), y = d$y)
  t0 <- Sys.time()
  m <- suppressMessages(prophet(df))
  fc <- predict(m, make_future_dataframe(m, periods = 365))
  times[name] <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  out <- data.frame(ds = as.numeric(as.POSIXct(fc$ds, tz = "UTC")) / 86400 + 25569,
                    yhat = fc$yhat, yhat_lower = fc$yhat_lower, yhat_upper = fc$yhat_upper)
  write.csv(out, file.path(dir, paste0("r_", name, ".csv")), row.names = FALSE)
}
writeLines(paste(names(times), format(times, digits = 6)), file.path(dir, "r_times.txt"))
