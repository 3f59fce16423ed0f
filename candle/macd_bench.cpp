// Timing of the K-line page for 100,000 daily rows: the MACD kernel alone
// and the whole page (MACD, spans, moving average, page text, write).
// Usage: candleplot_bench OUT_DIR; prints "kernel s", "page s", "peak_kb",
// "last_dif" and "check": the sums of dif, dea and macd in row order (%.17g)
// and the sum of each cross signal times its row. bench/candle_bench.sh runs
// the same recurrence in Python beside it and compares the check.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "candle/kline_page.h"
#include "core/cell_array.h"

using namespace bx;
using namespace bx::candle;

int main(int argc, char** argv) {
  const std::filesystem::path out = argc > 1 ? argv[1] : ".";
  const int n = 100000;
  std::vector<double> close(n);
  double x = 100;
  unsigned seed = 12345;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    x *= 1 + (static_cast<int>((seed >> 16) % 601) - 300) / 10000.0;
    close[i] = x;
  }
  auto t0 = std::chrono::steady_clock::now();
  MacdSeries s = macd_series(close);
  const double kernel = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::vector<std::vector<Value>> rows = {{"日期", "开", "高", "低", "收", "量"}};
  for (int i = 0; i < n; ++i) {
    const double open = i ? close[i - 1] : close[0];
    rows.push_back({Value::date(30000.0 + i), open, std::max(open, close[i]) * 1.01, std::min(open, close[i]) * 0.99,
                    close[i], 1000.0 + i % 977});
  }
  const DataTable df = DataTable::from_cell_array(CellArray::from_rows(rows));
  PageTarget t;
  t.dir = out;
  t.assets.npm_dir = BRIVEX_NPM_DIR_FOR_BENCH;
  t.assets.mode = echarts::AssetMode::kLink;
  t0 = std::chrono::steady_clock::now();
  draw_kchart(t, df, "日期", "开", "高", "低", "收", "量");
  const double page = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  double sum_dif = 0, sum_dea = 0, sum_macd = 0;
  long long signals = 0;
  for (int i = 0; i < n; ++i) {
    sum_dif += s.dif[i];
    sum_dea += s.dea[i];
    sum_macd += s.macd[i];
    signals += s.signal[i] * i;
  }
  std::printf("kernel %.5f\npage %.4f\npeak_kb %ld\nlast_dif %.17g\ncheck %.17g %.17g %.17g %lld\n", kernel, page,
              ru.ru_maxrss, s.dif.back(), sum_dif, sum_dea, sum_macd, signals);
  return 0;
}
