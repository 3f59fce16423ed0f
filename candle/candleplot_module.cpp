// candleplot registration: bc_Kchart, the K-line page.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "candle/kline_page.h"
#include "host/calc/context.h"
#include "host/services/services.h"
#include "host/settings.h"

namespace bx::candle {

// Builds the one spec, bc_Kchart, whose call hands the table and six column names to draw_kchart
// and returns its status text as the cell's value.
std::vector<FunctionSpec> candleplot_functions() {
  using P = ParamKind;
  std::vector<FunctionSpec> functions = {
      {"bc_Kchart",
       {req("df", P::kTable), req("date_column", P::kStr), req("open_column", P::kStr), req("high_column", P::kStr),
        req("low_column", P::kStr), req("close_column", P::kStr), req("volume_column", P::kStr)},
       "K-line page (professional_kline_chart.html): candles, MA5, volume and MACD",
       "=bc_Kchart($A$1:$F$31, \"日期\", \"开盘价\", \"最高价\", \"最低价\", \"收盘价\", \"成交量\")",
       [](CallContext& c, const Args& a) -> CallResult {
         const PageTarget t = page::page_target(c);
         return Value(draw_kchart(t, a.table(0), a.str(1), a.str(2), a.str(3), a.str(4), a.str(5), a.str(6)));
       }},
  };
  // The list holds this one spec, so front() is bc_Kchart.
  functions.front().tables_need_rows = true;  // a table with nothing to draw is no page
  functions.front().acts = true;              // writes its page and opens it
  functions.front().one_value = true;         // its status text
  return functions;
}

// Forty trading days of made-up candles under the same headers the demo formula names.
DemoSheet candleplot_demo_sheet() {
  DemoSheet sheet;
  sheet.name = "K线";
  sheet.rows.push_back({"日期", "开盘价", "最高价", "最低价", "收盘价", "成交量"});
  double close = 12.0;
  for (int i = 0; i < 40; ++i) {
    const double open = close;
    // Each day moves by ((i*37)%11-5)/120, from -5/120 to +5/120, rounded to cents: day 0 gives 12
    // * (1 - 5/120) = 11.50.
    close = std::round(open * (1 + ((i * 37) % 11 - 5) / 120.0) * 100) / 100;
    sheet.rows.push_back({Value::date(45292.0 + i), open, std::round(std::max(open, close) * 101) / 100,
                          std::round(std::min(open, close) * 99) / 100, close, 100000.0 + (i * 7919) % 50000});
  }
  // A1:F41 spans the header row and the 40 generated rows.
  sheet.formulas.push_back({0, 7, "=bc_Kchart($A$1:$F$41, \"日期\", \"开盘价\", \"最高价\", \"最低价\", \"收盘价\", \"成交量\")"});
  return sheet;
}

}  // namespace bx::candle

// Registers each function before the demo sheet that calls it.
BRIVEX_MODULE(candleplot) {
  for (auto& f : bx::candle::candleplot_functions()) registry.add_function(f);
  registry.add_demo_sheet(bx::candle::candleplot_demo_sheet());
}
