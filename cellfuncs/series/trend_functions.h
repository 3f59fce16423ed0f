// The series worksheet functions of celltrend: gap filling by cubic spline
// (fill_with_cs) and by nearest neighbours (fill_with_knn), and the additive
// seasonal decomposition of a dated table (seasonal_decom) and the forecast
// of one (prophet).
//
// Each function reads its cell arrays row by row, works on plain doubles and
// hands back a new CellArray; nothing is kept between calls. Host thread
// (pure, so any thread in tests). Failures raise bx::CallError, which the
// binding layer shows in the calling cell.
#pragma once

#include <cstddef>
#include <vector>

#include "core/cell_array.h"
#include "core/value.h"

namespace bx::series {

// The cells of `arr` row by row as reals: an empty cell becomes a gap (NaN),
// anything else goes through Python's float() (numeric texts count; other
// texts raise ValueError, error cells TypeError).
std::vector<double> read_series(const CellArray& arr);

// A single value seen as a 1 x 1 array, so that a one-cell range or a
// literal argument reads like any other range.
CellArray as_array(const Value& v);

// The series of `arr` with every position taken from the not-a-knot cubic
// spline through its known points; laid out in the shape of `arr`.
// Raises ValueError with fewer than two known points.
CellArray fill_with_cs(const CellArray& arr);

// `arr2` completed from `arr1` by k-nearest-neighbour imputation, k =
// int(n_neighbors); laid out in the shape of `arr2`. Raises ValueError when
// the two ranges differ in cell count or k < 1, IndexError when either series
// has no present value, and int()'s errors for a bad n_neighbors.
CellArray fill_with_knn(const CellArray& arr1, const CellArray& arr2, const Value& n_neighbors);

// Decomposition of the table `arr` (header row first) by the column named
// `ds` (Excel date serials, 1900 system: serial 60, the phantom 29 February
// 1900, and serials below 1 are no dates) and the value column named `y`, with period
// int(period). Result: header row (ds, y, "趋势", "季节性", "残差") then one
// row per record: its date, its value, trend, seasonal part, residual (trend
// and residual empty where the moving average has no value).
// Raises KeyError for a missing column, ValueError/TypeError for unreadable
// dates or values, fewer than three rows, fewer than 2 * period rows, or a
// period below 1.
CellArray seasonal_decom(const CellArray& arr, const Value& ds, const Value& y, const Value& period);

// Forecast of the table `arr` (header row first) by the date column named
// `ds` (Excel serials) and the value column named `y` with the additive
// model of forecast_model.h, for every distinct date of the table and
// int(periods) further days. Result: header row "ds", "y", "yhat",
// "yhat_lower", "yhat_upper", then one row per forecast date ascending with
// the y of each record of that date (one row per record, in table order;
// empty for a date without a record).
// Raises AssertionError "Missing columns in DataFrame. Required: {...}" when
// a non-empty `ds` or `y` names no column, KeyError for an empty `ds`
// (an empty `y` reads the column "y", ValueError when there is none),
// TypeError/ValueError for unreadable dates, values or periods, ValueError
// for fewer than 2 values ("Dataframe has less than 2 non-NaN rows."), an
// infinite value, values on a single date, or a forecast longer than a sheet
// (1,048,576 rows) or past 9999-12-31; ResultTooLarge
// (host/calc/result_size.h) for a result of more cells than a workbook may
// hold, before the forecast is made.
CellArray prophet(const CellArray& arr, const Value& ds, const Value& y, const Value& periods);

}  // namespace bx::series
