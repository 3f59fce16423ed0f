// cellmorph: the conversion module's worksheet functions (case, spacing,
// dates, pinyin names, Chinese numeral amounts), registered as one table
// when the host loads the module.
#include "cellfuncs/text/amounts.h"
#include "cellfuncs/text/arg_util.h"
#include "cellfuncs/text/conversions.h"
#include "cellfuncs/text/pinyin.h"
#include "host/registry.h"

namespace bx::text {
namespace {

const std::vector<FunctionSpec>& cellmorph_table() {
  using K = ParamKind;
  static const std::vector<FunctionSpec> table = {
      {"to_uppercase", {req("text")}, "The text in upper case (full Unicode mapping)", "=to_uppercase(\"straße\")",
       [](CallContext&, const Args& a) -> CallResult { return to_uppercase(a.raw(0)); }},
      {"to_lowercase", {req("text")}, "The text in lower case", "=to_lowercase(\"ABC\")",
       [](CallContext&, const Args& a) -> CallResult { return to_lowercase(a.raw(0)); }},
      {"capitalize_first_letter", {req("text")}, "First character capitalised, the rest in lower case",
       "=capitalize_first_letter(\"hELLO wORLD\")",
       [](CallContext&, const Args& a) -> CallResult { return capitalize_first_letter(a.raw(0)); }},
      {"capitalize_each_word", {req("text")}, "Every word capitalised, words joined with single blanks",
       "=capitalize_each_word(\"hello big WORLD\")",
       [](CallContext&, const Args& a) -> CallResult { return capitalize_each_word(a.raw(0)); }},
      {"strip_spaces", {req("text")}, "The text without leading and trailing whitespace",
       "=strip_spaces(\"  a b  \")",
       [](CallContext&, const Args& a) -> CallResult { return strip_spaces(a.raw(0)); }},
      {"to_date", {req("text")}, "The date a text or date number stands for", "=to_date(\"2024-01-31\")",
       [](CallContext&, const Args& a) -> CallResult { return to_date(a.raw(0)); }},
      {"chn_name_to_eng", {req("text")}, "A Chinese name in pinyin capitals, given names first",
       "=chn_name_to_eng(\"张三丰\")",
       [](CallContext&, const Args& a) -> CallResult { return chn_name_to_eng(a.raw(0)); }},
      {"num_to_upper_amount", {req("n", K::kInt)}, "A whole number read in Chinese numerals",
       "=num_to_upper_amount(123456789)",
       [](CallContext&, const Args& a) -> CallResult { return Value(num_to_upper_amount(a.integer(0))); }},
  };
  return table;
}

}  // namespace
}  // namespace bx::text

BRIVEX_MODULE(cellmorph) {
  for (const auto& f : bx::text::cellmorph_table()) registry.add_function(f);
}
