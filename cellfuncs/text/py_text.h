// Python str semantics shared by the text, lookup and conversion functions:
// UTF-8 walking, Python's whitespace set (str.isspace / str.split / strip),
// full Unicode case mapping through ICU (str.upper / lower / capitalize),
// float() of a text, round(x, 2), and Python's ordering of cell values.
//
// Pure functions, safe from any thread. Failures come back as bx::CallError
// in the style of the Python exception they mirror.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/py_number.h"
#include "core/utf8.h"
#include "core/value.h"

namespace bx::text {

// Decodes the code point at `s[*i]` and advances `*i`; invalid bytes decode
// as U+FFFD one byte at a time.
using bx::next_code_point;
using bx::append_utf8;
std::vector<char32_t> code_points(std::string_view s);
std::size_t code_point_count(std::string_view s);

// str.isspace() for one code point.
using bx::is_py_space;
// str.strip() with no argument.
std::string py_strip(std::string_view s);
// str.split() with no argument: runs of whitespace separate, no empty parts.
std::vector<std::string> py_split_whitespace(std::string_view s);

// str.upper() / str.lower() / str.capitalize(): full Unicode mappings (one
// character may become several), no locale rules.
std::string py_upper(std::string_view s);
std::string py_lower(std::string_view s);
std::string py_capitalize(std::string_view s);

// float(x) for a cell value: numbers keep their value, a truth value counts
// as 0 or 1, a date as its serial; a text is read by bx::parse_py_float.
// Throws ValueError "could not convert string to float: '...'" or TypeError
// "float() argument must be a string or a real number, not '...'".
double py_float(const Value& v);

// round(x, 2) on the exact binary value, ties to even.
double py_round2(double x);

// Python's truth test for "counts as empty": "", None, 0, 0.0, False.
inline bool counts_as_empty(const Value& v) { return !v.truthy() && !v.is_error(); }

// Python's `a < b` for cell values: numbers (ints, floats, bools, dates as
// their serial) by value, texts by code point. Throws TypeError
// "'<' not supported between instances of 'str' and 'float'" otherwise.
bool py_less(const Value& a, const Value& b);

// Message text for TypeError on a non-text argument to a str-only call:
// "expected string or bytes-like object, got 'float'".
std::string expected_string_message(const Value& v);

}  // namespace bx::text
