// cellmorph: the conversion module's worksheet functions (case, spacing,
// dates, pinyin names, Chinese numeral amounts), registered as one table
// when the host loads the module.
#include "cellfuncs/text/amounts.h"
#include "cellfuncs/text/conversions.h"
#include "cellfuncs/text/pinyin.h"
#include "host/calc/registry.h"

namespace bx::text {
namespace {

// A static table built on first use. The text functions pass their argument raw, so the callee can
// name the wrong type in its error.
const std::vector<FunctionSpec>& cellmorph_table() {
  using K = ParamKind;
  // num_to_upper_amount is the only entry typed kInt. Its result string is wrapped into a Value
  // here, while the other entries return the Value their callee builds.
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
  // The inputs match the tests. A2 has leading, repeated and tab whitespace, and A3 exercises the
  // ß to SS mapping. B3 has a two-character surname, yet the pinyin split still takes only its
  // first character as surname, giving YANGXIU OU.
  bx::DemoSheet demo{"转换",
                     {{"text", "name", "amount"},
                      {"  hello   big\tWORLD ", "张三丰", 123456789.0},
                      {"straße", "欧阳修", 100001000.0},
                      {"hELLO wORLD", "吕布", 10.0}},
                     {}};
  // Worked readings for column C: 123456789 gives 一亿二千三百四十五万六千七百八十九, 100001000 gives 一亿零一千 and 10
  // gives 一十. capitalize_each_word(A2) gives Hello Big World, while strip_spaces(A2) keeps the
  // inner spaces and the tab.
  demo.formulas = {
      {1, 4, "=capitalize_each_word(A2)"}, {2, 4, "=to_uppercase(A3)"},   {3, 4, "=capitalize_first_letter(A4)"},
      {4, 4, "=strip_spaces(A2)"},         {1, 5, "=chn_name_to_eng(B2)"}, {2, 5, "=chn_name_to_eng(B3)"},
      {3, 5, "=chn_name_to_eng(B4)"},      {1, 6, "=num_to_upper_amount(C2)"},
      {2, 6, "=num_to_upper_amount(C3)"},  {3, 6, "=num_to_upper_amount(C4)"},
      {5, 4, "=to_date(\"2024-01-31\")"},
  };
  registry.add_demo_sheet(std::move(demo));
}
