/*
 * Implements cellmorph's conversions as thin wrappers: each takes one text through str_arg, runs a
 * py_ helper and wraps the result in a Value. to_date instead hands whatever single value there is
 * to the host's date reader. chn_name_to_eng reorders the syllables from syllable_list.
 */
#include "cellfuncs/text/conversions.h"

#include "cellfuncs/text/pinyin.h"
#include "cellfuncs/text/py_text.h"
#include "core/status.h"

#include "host/calc/registry.h"
#include "host/services/utils.h"

namespace bx::text {

namespace {

// When single_value yields null or a non-text, raises TypeError worded like Python's
// missing-method error. A number passed to to_uppercase gives "'<type>' object has no attribute
// 'upper'".
const std::string& str_arg(const Arg& a, const char* method) {
  auto* v = single_value(a);
  if (!v || !v->is_text()) raise_type_error("'" + arg_type_name(a) + "' object has no attribute '" + method + "'");
  return v->as_text();
}

}  // namespace

Value to_uppercase(const Arg& text) { return Value(py_upper(str_arg(text, "upper"))); }
Value to_lowercase(const Arg& text) { return Value(py_lower(str_arg(text, "lower"))); }
Value capitalize_first_letter(const Arg& text) { return Value(py_capitalize(str_arg(text, "capitalize"))); }

Value capitalize_each_word(const Arg& text) {
  std::string out;
  for (const auto& word : py_split_whitespace(str_arg(text, "split"))) {
    if (!out.empty()) out += ' ';
    out += py_capitalize(word);
  }
  return Value(std::move(out));
}

Value strip_spaces(const Arg& text) { return Value(py_strip(str_arg(text, "strip"))); }

Value to_date(const Arg& value) {
  auto* v = single_value(value);
  return utils::date_str_to_dt(v ? *v : Value()).to_value();
}

Value chn_name_to_eng(const Arg& text) {
  auto items = syllable_list(str_arg(text, "upper"));
  // Syllable 0 is the surname and the rest run together before a blank. A one-syllable name such
  // as 王 therefore gives " WANG", with a leading blank.
  if (items.empty()) throw CallError(CallError::Kind::kIndex, "list index out of range");
  std::string out;
  for (std::size_t i = 1; i < items.size(); ++i) out += py_upper(items[i]);
  out += ' ';
  out += py_upper(items[0]);
  return Value(std::move(out));
}

}  // namespace bx::text
