// candleplot registration: bc_Kchart, the K-line page.
#include <filesystem>

#include "candle/kline_page.h"
#include "host/context.h"
#include "host/services.h"
#include "host/settings.h"

namespace bx::candle {

std::vector<FunctionSpec> candleplot_functions() {
  using P = ParamKind;
  return {
      {"bc_Kchart",
       {req("df", P::kTable), req("date_column", P::kStr), req("open_column", P::kStr), req("high_column", P::kStr),
        req("low_column", P::kStr), req("close_column", P::kStr), req("volume_column", P::kStr)},
       "K-line page (professional_kline_chart.html): candles, MA5, volume and MACD",
       "=bc_Kchart($A$1:$F$31, \"日期\", \"开盘价\", \"最高价\", \"最低价\", \"收盘价\", \"成交量\")",
       [](CallContext& c, const Args& a) -> CallResult {
         KlineTarget t;
         t.dir = std::filesystem::current_path();
         Services* services = &c.services();
         t.open = [services](const std::string& name) { services->open_in_browser(name); };
         t.assets.npm_dir = Settings::npm_dir();
         t.assets.mode = c.settings().get_or("charts.assets", "inline") == "link" ? echarts::AssetMode::kLink
                                                                                  : echarts::AssetMode::kInline;
         return Value(draw_kchart(t, a.table(0), a.str(1), a.str(2), a.str(3), a.str(4), a.str(5), a.str(6)));
       }},
  };
}

}  // namespace bx::candle

BRIVEX_MODULE(candleplot) {
  for (auto& f : bx::candle::candleplot_functions()) registry.add_function(f);
}
