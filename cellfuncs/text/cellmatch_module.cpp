// cellmatch: the lookup module's worksheet functions (similarity lookup and
// exact lookup), registered as one table when the host loads the module.
#include "cellfuncs/text/exact_lookup.h"
#include "cellfuncs/text/segmenter.h"
#include "cellfuncs/text/similarity_lookup.h"
#include "host/calc/context.h"
#include "host/calc/registry.h"
#include "host/settings.h"

namespace bx::text {
namespace {

// Built once, on first call, as a function-local static and returned by reference, so the module
// body iterates it without copying the specs.
const std::vector<FunctionSpec>& cellmatch_table() {
  using K = ParamKind;
  static const std::vector<FunctionSpec> table = {
      {"nlp_vlookup",
       {req("lookup_value", K::kValue), req("table_array", K::kArray), opt("col_index_num", K::kInt, Value(1)),
        opt("include_score", K::kAny, Value(false)), opt("all_matches", K::kAny, Value(false)),
        opt("threshold", K::kAny, Value(0.3)), opt("tokenizer_type", K::kAny, Value(std::string()))},
       "Looks up the rows whose first column is most similar in wording (TF-IDF / term-count cosine)",
       "=nlp_vlookup(\"apple pie\",A1:B3,2,TRUE)",
       [](CallContext&, const Args& a) -> CallResult {
         // Argument indices follow the spec order: 2 col_index_num, 3 include_score, 4
         // all_matches, 5 threshold, 6 tokenizer_type. The two flags go through arg_truthy and the
         // last two through value_or_none.
         SimilarityOptions o;
         o.col_index_num = a.integer(2);
         o.include_score = arg_truthy(a.raw(3));
         o.all_matches = arg_truthy(a.raw(4));
         o.threshold = value_or_none(a.raw(5));
         o.tokenizer_type = value_or_none(a.raw(6));
         return nlp_vlookup(a.value(0), &a.array(1), o);
       }},
      {"xLookup",
       {req("search_key", K::kValue), req("lookup_range"), req("result_range"),
        opt("missing_value", K::kAny, Value()), opt("match_mode", K::kAny, Value(0)),
        opt("search_mode", K::kAny, Value(1))},
       "Exact, next-larger (1) or next-smaller (-1) lookup; search_mode 2 sorts first",
       "=xLookup(20,A1:A3,B1:B3)",
       [](CallContext& ctx, const Args& a) -> CallResult {
         // The ranges and the missing value are passed raw. This is the only entry here that uses
         // the CallContext, for its diagnostics.
         return x_lookup(a.value(0), a.raw(1), a.raw(2), a.raw(3), value_or_none(a.raw(4)), value_or_none(a.raw(5)),
                         ctx.diagnostics());
       }},
  };
  return table;
}

}  // namespace
}  // namespace bx::text

BRIVEX_MODULE(cellmatch) {
  // The Segmenter's folder is set before any function of the module is registered.
  bx::text::Segmenter::set_npm_dir(bx::Settings::npm_dir());
  for (const auto& f : bx::text::cellmatch_table()) registry.add_function(f);
  // The last company row has no lookup or result cell, so the xLookup formulas read only C2:C4 and
  // D2:D4, while nlp_vlookup sees all four company rows in A2:B5.
  bx::DemoSheet demo{"查找",
                     {{"公司", "代码", "lookup", "result"},
                      {"中国工商银行股份有限公司", "ICBC", 10.0, "a"},
                      {"中国建设银行股份有限公司", "CCB", 20.0, "b"},
                      {"招商银行股份有限公司", "CMB", 30.0, "c"},
                      {"腾讯控股有限公司", "TCEHY"}},
                     {}};
  // 25 sits between 20 and 30. With missing value 无, match_mode -1 and 1 ask for the next-smaller
  // and next-larger neighbour, per the spec's description.
  demo.formulas = {
      {1, 5, "=nlp_vlookup(\"中国工商银行\",A2:B5,2,TRUE)"},
      {3, 5, "=nlp_vlookup(\"银行\",A2:B5,2,TRUE,TRUE,0.1)"},
      {7, 5, "=xLookup(20,C2:C4,D2:D4)"},
      {8, 5, "=xLookup(25,C2:C4,D2:D4,\"无\",-1)"},
      {9, 5, "=xLookup(25,C2:C4,D2:D4,\"无\",1)"},
  };
  registry.add_demo_sheet(std::move(demo));
}
