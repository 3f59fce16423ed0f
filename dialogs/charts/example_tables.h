// The sample tables of the chart dialogs that are generated or too long to
// stand inside their row of the dialog table: each is header row first,
// every row as long as the header; texts stay texts, whole numbers are
// integers and other numbers doubles.
//
// Pure functions (the random ones draw from the engine they are given); any
// thread.
#pragma once

#include <random>

#include "dialogs/charts/chart_dialog_template.h"

namespace bx::plot {

// Rows written as lines of blank-separated cells: a cell of digits (with an
// optional sign) is a whole number, one with a "." a decimal, anything else
// a text (so "0.94%" and "2023-01-01" stay texts).
ExampleTable parse_rows(const char* text);

// 3-D surface: X and Y from -3 to 2.9 in steps of 0.1 (3600 points), Z =
// sin(x² + y²)·x / 3.14.
ExampleTable surface3d_example_table();
// 3-D bars: a 24 × 24 grid of X, Y with heights drawn from 0..12.
ExampleTable bar3d_example_table(std::mt19937& rng);
// Calendar heat map: "日期" as "%Y/%m/%d" texts for every day from
// 2024/01/01 to 2025/06/04 (521 rows) and "北京最高气温" drawn from 10..30.
ExampleTable heatmap_example_table(std::mt19937& rng);
// Ranking in the second style: GDP of 31 regions over seven year-end dates.
ExampleTable rank_wind_example_table();
// K-line: thirty rising days of open, high, low, close and volume.
ExampleTable kline_example_table();
// Income Sankey: the node table (A:B), an empty separator column (C) and the
// link table (D:G) side by side, 24 rows; the node table's short end and
// the separator hold empty texts.
ExampleTable income_sankey_example_table();

}  // namespace bx::plot
