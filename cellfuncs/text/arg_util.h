// Small helpers for handlers of parameters without annotation (ParamKind::kAny):
// such an argument is a single Value or, for a multi-cell range, a CellArray.
#pragma once

#include <string>
#include <variant>

#include "core/value.h"
#include "host/registry.h"

namespace bx::text {

// The single value, or nullptr when a range (CellArray or other) was passed.
inline const Value* single_value(const Arg& a) { return std::get_if<Value>(&a); }
inline const CellArray* cell_array(const Arg& a) { return std::get_if<CellArray>(&a); }

// Python's type name of an argument: a range arrives as a list of rows.
inline std::string arg_type_name(const Arg& a) {
  if (auto* v = single_value(a)) return std::string(py_type_name(*v));
  return "list";
}

// "Counts as empty": "", None, 0, False, and an empty list.
inline bool arg_counts_as_empty(const Arg& a) {
  if (auto* v = single_value(a)) return !v->truthy() && !v->is_error();
  if (auto* c = cell_array(a)) return c->empty();
  return false;
}

// The text of a str-only argument; throws TypeError naming what arrived.
const std::string& require_text(const Arg& a, const char* message_prefix);

}  // namespace bx::text

namespace bx::text {

// Python truth value of an argument (a range is a non-empty list: true).
inline bool arg_truthy(const Arg& a) {
  if (auto* v = single_value(a)) return v->truthy();
  if (auto* c = cell_array(a)) return !c->empty();
  return true;
}

// The single value of an argument, or an empty value for a range.
inline Value value_or_none(const Arg& a) {
  if (auto* v = single_value(a)) return *v;
  return Value();
}

}  // namespace bx::text
