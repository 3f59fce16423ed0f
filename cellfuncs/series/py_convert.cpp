/*
 * Python-style float(), int(), hashing and < for cell values. Numbers and truth values go through
 * as_number, and texts through the parse_py_float and parse_py_int grammars. Every refusal ends in
 * raise_type_error or raise_value_error with the text Python would print.
 */
#include "cellfuncs/series/py_convert.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "core/py_number.h"
#include "core/status.h"
#include "core/table_hash.h"

namespace bx::series {

namespace {

// Builds Python's wording, e.g. "float() argument must be a string or a real number, not
// 'NoneType'" for an empty cell; int() adds "bytes-like object or a". Being noreturn lets py_float
// and py_int end on it without a return.
[[noreturn]] void type_error_for(const char* func, const Value& v) {
  raise_type_error(std::string(func) + "() argument must be a string or a " +
                   (std::strcmp(func, "int") == 0 ? "bytes-like object or a " : "") + "real number, not '" +
                   std::string(py_type_name(v)) + "'");
}

}  // namespace

double py_float(const Value& v) {
  if (is_py_number(v)) return v.as_number();
  if (v.is_text()) {
    auto d = parse_py_float(v.as_text());
    if (!d) raise_value_error("could not convert string to float: " + py_quote(v.as_text()));
    return *d;
  }
  type_error_for("float", v);
}

std::int64_t py_int(const Value& v) {
  // Integers are taken before the generic numeric branch, so a large integer is returned without
  // passing through a double.
  if (v.is_int()) return v.as_int();
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  if (v.is_numeric()) {
    double d = v.as_number();
    if (std::isnan(d)) raise_value_error("cannot convert float NaN to integer");
    if (std::isinf(d)) raise_value_error("cannot convert float infinity to integer");
    double t = std::trunc(d);
    // 9.2233720368547758e18 is 2^63: a truncated value at or above it does not fit int64, while
    // -2^63 itself still converts.
    if (t >= 9.2233720368547758e18 || t < -9.2233720368547758e18) raise_value_error("integer too large: " + py_float_repr(d));
    return static_cast<std::int64_t>(t);
  }
  if (v.is_text()) {
    bool overflow = false;
    // The overflow flag tells a text holding a too-large integer from one holding no integer at
    // all.
    if (auto n = parse_py_int(v.as_text(), &overflow)) return *n;
    if (overflow) raise_value_error("integer too large: " + v.as_text());
    raise_value_error("invalid literal for int() with base 10: " + py_quote(v.as_text()));
  }
  type_error_for("int", v);
}

std::size_t py_hash(const Value& v) {
  if (is_py_number(v)) {
    double d = v.as_number();
    // -0.0 == 0 is true, so this turns -0.0 into +0.0 and both reach the mix with the same bits;
    // ints and TRUE take this path too, so 1, 1.0 and TRUE hash alike.
    if (d == 0) d = 0;  // -0.0 and 0.0 alike
    // A cheap full-avalanche mix of the bits (splitmix64's finaliser), keyed
    // by the process's seed so that numbers cannot be chosen to collide.
    std::uint64_t x = std::bit_cast<std::uint64_t>(d) ^ hash_seed();
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(x ^ (x >> 31));
  }
  switch (v.type()) {
    case Value::Type::kText: return mix_hash(v.text_hash());
    case Value::Type::kError: return static_cast<std::size_t>(v.as_error().code) * 0x2545f4914f6cdd1dULL + 7;
    case Value::Type::kEmpty: return 0x7f4a7c15;
    default: return 0;
  }
}

bool py_less(const Value& a, const Value& b) {
  bool an = is_py_number(a), bn = is_py_number(b);
  if (an && bn) {
    // Two integers compare as int64, so values above 2^53 that would round to the same double
    // still order correctly.
    if (a.is_int() && b.is_int()) return a.as_int() < b.as_int();
    return a.as_number() < b.as_number();
  }
  if (a.is_text() && b.is_text()) return a.as_text() < b.as_text();  // UTF-8 bytes order as code points
  raise_type_error("'<' not supported between instances of '" + std::string(py_type_name(a)) + "' and '" +
                   std::string(py_type_name(b)) + "'");
}

}  // namespace bx::series
