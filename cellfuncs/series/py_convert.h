// Python-style conversions of cell values used by the series, filter and
// statistics functions: float(x), int(x) and the ordering and equality rules
// their sorts and de-duplication follow.
//
// Pure functions, safe from any thread. Failures raise bx::CallError with the
// kind and text Python gives ("ValueError: could not convert string to float:
// 'abc'"), which the binding layer turns into the cell's error value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/py_number.h"  // parse_py_float, parse_py_int: number texts
#include "core/value.h"

namespace bx::series {

// Python float(value): numbers, integers, dates (their serial) and truth
// values convert; texts are parsed as above (ValueError when no number);
// empty and error values raise TypeError.
double py_float(const Value& v);

// Python int(value): truncates a number toward zero (ValueError for NaN,
// OverflowError-like ValueError for infinities); a text must hold an integer
// ("3", " -7 ", "1_000", full-width "３"); truth values are 0 and 1; empty and error values
// raise TypeError.
std::int64_t py_int(const Value& v);

// Whether the value is a Python int or float as the binding layer delivers
// them (numbers, integers, dates, and truth values, which Python counts as
// integers).
inline bool is_py_number(const Value& v) { return v.is_numeric() || v.is_bool(); }

// Hash consistent with py_equal: values that compare equal hash alike
// (1, 1.0 and TRUE; -0.0 and 0.0).
std::size_t py_hash(const Value& v);

// Python's ordering for sort keys. Numbers (with truth values and dates)
// compare by value and texts by code points; empty cells are not ordered here
// (callers place them). Raises TypeError "'<' not supported between
// instances of 'str' and 'float'" for a text against a number or any error
// value.
bool py_less(const Value& a, const Value& b);

}  // namespace bx::series
