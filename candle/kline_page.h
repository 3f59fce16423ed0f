// candleplot: the K-line page. draw_kchart turns a table of dated prices into
// "professional_kline_chart.html" (candles with the 5-day moving average and
// the cross-day spans, volume bars, MACD bars with DIF and DEA lines, three
// panels under one zoom), opens it and returns "生成K线图".
//
// Host thread; no state between calls. Failures throw bx::CallError and
// write no page.
#pragma once

#include <string>

#include "candle/macd.h"
#include "core/data_table.h"
#include "host/page/echarts_page.h"
#include "host/calc/registry.h"

namespace bx::candle {

// Where the page goes and how it is opened: the page kit's target (the
// module builds it per call with page::page_target).
using page::PageTarget;

// A time cell as a category label: date values and numbers (sheet serials)
// as "YYYY-MM-DD" ("YYYY-MM-DD HH:MM:SS" with a time of day), texts as they
// are, empty as "".
std::string time_label(const Value& v);

// Width in pixels of the widest tick label the chart library writes on a
// value axis over `values` (12 px labels; an estimate that errs wide): its
// ticks follow the library's interval rule for `split_number` intervals, over
// the values' range, or the range with 0 unless `scale`. 0 for no values.
double value_axis_label_width(const std::vector<double>& values, bool scale, int split_number);

// Builds the page of `df` (MACD columns first) without writing it.
echarts::Page kline_page(const DataTable& df, const ColumnMap& col_map);

void generate_kline_chart(const PageTarget& t, const DataTable& df, const ColumnMap& col_map);

std::string draw_kchart(const PageTarget& t, const DataTable& df, const std::string& date_column,
                        const std::string& open_column, const std::string& high_column,
                        const std::string& low_column, const std::string& close_column,
                        const std::string& volume_column);

// The module's function table (bc_Kchart).
std::vector<FunctionSpec> candleplot_functions();
// The demo sheet: 40 days of prices and the K-line formula.
DemoSheet candleplot_demo_sheet();

}  // namespace bx::candle
