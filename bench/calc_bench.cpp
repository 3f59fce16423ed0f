// Formula engine figures: parsing formula texts, and recalculating a sheet of
// 100,000 formulas that call a simple registered function.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "host/application.h"
#include "host/calc/recalc.h"
#include "host/calc/formula.h"
#include "host/calc/registry.h"
#include "host/book/workbook.h"

namespace {

// The flag makes later calls return at once, so b_add, which adds its two number arguments, enters
// the global registry only once per process.
void register_add() {
  static bool done = false;
  if (done) return;
  done = true;
  bx::Registry::global().add_function(
      {"b_add",
       {bx::req("a", bx::ParamKind::kFloat), bx::req("b", bx::ParamKind::kFloat)},
       "sum of two numbers",
       "=b_add(1,2)",
       [](bx::CallContext&, const bx::Args& a) -> bx::CallResult { return bx::Value(a.number(0) + a.number(1)); }});
}

std::vector<std::string> formula_texts() {
  return {
      "=bc_sankey(A1:D8,\"Source\",\"Target\",\"Value\",\"Color\",\"桑基图\")",
      "=regexExtract(A2,\"\\d+\")",
      "=b_add($A$1, 'My Sheet'!B2)",
      "=xLookup(A2,Sheet2!A:A,Sheet2!B:B,\"not found\",0,1)",
      "=bc_WordCloud($A$1:$B$11, \"词语\", \"权重\", \"词云图\")",
  };
}

void BM_Parse(benchmark::State& state) {
  auto texts = formula_texts();
  std::size_t i = 0;
  for (auto _ : state) {
    // The index wraps over the five texts, so the fixed million iterations parse each text 200,000
    // times.
    auto r = bx::parse_formula(texts[i++ % texts.size()]);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Parse)->Iterations(1000000);

void BM_Recalculate100k(benchmark::State& state) {
  register_add();
  const int n = 100000;
  for (auto _ : state) {
    // Building a fresh application and book is untimed, so only recalculate is measured and no
    // earlier iteration's results carry over.
    state.PauseTiming();
    bx::Application app;
    auto book = bx::Workbook::create();
    bx::Worksheet* ws = book->sheet(std::size_t{0});
    for (int r = 0; r < n; ++r) {
      ws->set_value(r, 0, bx::Value(static_cast<double>(r)));
      // Row r is zero-based but A1 references are one-based: row 0 gets b_add(A1,1).
      ws->set_formula(r, 1, "b_add(A" + std::to_string(r + 1) + ",1)");
    }
    bx::Workbook* wb = app.add(std::move(book));
    state.ResumeTiming();
    auto report = bx::recalculate(app, *wb);
    benchmark::DoNotOptimize(report);
  }
  // Counting one item per formula makes the reported rate formulas per second.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Recalculate100k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
