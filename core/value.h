// Cell values: what a worksheet cell holds and what worksheet functions
// exchange with the host.
//
// A Value is empty, a number (double), an integer (a Python-style int produced
// by functions; cells store it as a number), a text (UTF-8), a truth value, an
// error (#N/A, #VALUE!, ... with an optional message) or a date-time (an Excel
// serial number in the 1900 system, kept apart from plain numbers so it is
// written back with a date format).
//
// Values are plain data: copyable, comparable, safe to use from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace bx {

enum class ErrorCode { kNull, kDiv0, kValue, kRef, kName, kNum, kNA, kSpill, kCalc, kGettingData };

// "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#SPILL!", "#CALC!", "#GETTING_DATA"
std::string_view error_code_text(ErrorCode code);
// Inverse of error_code_text; false when `text` names no error.
bool parse_error_code(std::string_view text, ErrorCode* out);

struct CellError {
  ErrorCode code = ErrorCode::kNA;
  std::string message;  // why, for the log and `brivex calc`; not stored in .xlsx
  bool operator==(const CellError& o) const { return code == o.code; }
};

struct DateTime {
  double serial = 0;  // Excel 1900 date system; whole part days, fraction time
  bool operator==(const DateTime& o) const { return serial == o.serial; }
};

class Value {
 public:
  enum class Type { kEmpty, kNumber, kInt, kText, kBool, kError, kDate };

  Value() = default;
  Value(double d) : v_(d) {}                       // NOLINT
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}  // NOLINT
  Value(std::int64_t i) : v_(i) {}                 // NOLINT
  Value(const char* s) : v_(std::string(s)) {}     // NOLINT
  Value(std::string s) : v_(std::move(s)) {}       // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  Value(bool b) : v_(b) {}                         // NOLINT
  Value(CellError e) : v_(std::move(e)) {}         // NOLINT
  Value(DateTime d) : v_(d) {}                     // NOLINT

  static Value error(ErrorCode code, std::string message = {}) { return Value(CellError{code, std::move(message)}); }
  static Value date(double serial) { return Value(DateTime{serial}); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_empty() const { return type() == Type::kEmpty; }
  bool is_number() const { return type() == Type::kNumber; }
  bool is_int() const { return type() == Type::kInt; }
  // A number, an integer or a date: anything with a numeric reading.
  bool is_numeric() const { return is_number() || is_int() || is_date(); }
  bool is_text() const { return type() == Type::kText; }
  bool is_bool() const { return type() == Type::kBool; }
  bool is_error() const { return type() == Type::kError; }
  bool is_date() const { return type() == Type::kDate; }

  // REQUIRES: the matching type (is_numeric() for as_number()).
  double as_number() const {
    switch (type()) {
      case Type::kNumber: return std::get<double>(v_);
      case Type::kInt: return static_cast<double>(std::get<std::int64_t>(v_));
      case Type::kDate: return std::get<DateTime>(v_).serial;
      case Type::kBool: return std::get<bool>(v_) ? 1.0 : 0.0;
      default: throw std::bad_variant_access();
    }
  }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  const std::string& as_text() const { return std::get<std::string>(v_); }
  bool as_bool() const { return std::get<bool>(v_); }
  const CellError& as_error() const { return std::get<CellError>(v_); }
  DateTime as_date() const { return std::get<DateTime>(v_); }

  // Python truth value: empty, 0, "", False are false; errors are true.
  bool truthy() const;

  // Exact equality of type and content (1 != 1.0 here; see py_equal).
  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  std::variant<std::monostate, double, std::int64_t, std::string, bool, CellError, DateTime> v_;
};

// Python's equality across numeric kinds: 1 == 1.0 == True; NaN never equal.
// A date counts as its serial number here, as everywhere values are compared
// (equality, grouping, de-duplication, lookups, criteria, sorting): a date
// cell of 2024-02-29 equals 45351, hashes and orders as 45351.
bool py_equal(const Value& a, const Value& b);

// ---- Python-compatible text forms -------------------------------------
// One implementation, used by dialogs, the binding layer and every module, so
// that column names and texts agree everywhere.

// repr(float): shortest round-trip digits, ".0" on whole numbers, exponent
// form ("1e+16", "1e-05") outside [1e-4, 1e16); "inf", "-inf", "nan".
std::string py_float_repr(double d);
// str(value): text unchanged, int in decimal, float as py_float_repr,
// "True"/"False", "None" for empty, the error text for errors, and a date as
// Python prints a datetime ("2024-01-31 00:00:00").
std::string py_str(const Value& v);
// The text form of a header cell: what a table parameter names the column
// and what a dialog lists for it, so a name picked in a dialog is found in
// the table. Texts as they are; whole numbers without ".0" ("2024"), other
// numbers as py_float_repr ("2.5", "1e+20"); a date as "2024-01-31" (with
// " 08:30:00" when it has a time of day); "TRUE"/"FALSE"; error codes; ""
// for an empty cell.
std::string column_name(const Value& v);
// repr(value): like py_str but a text is quoted the way Python quotes it.
std::string py_repr(const Value& v);
// Python type name of the value as the binding layer sees it: "NoneType",
// "float", "int", "str", "bool", "CellError", "datetime".
std::string_view py_type_name(const Value& v);
// Python's repr of a str: single quotes unless the text contains a single
// quote and no double quote; escapes \\, \n, \r, \t, and non-printables.
std::string py_quote(std::string_view text);

}  // namespace bx
