// The formula engine: parses the formulas the dialogs write and users type,
// and evaluates them against a workbook through the binding layer.
//
// Grammar (what Excel accepts for these formulas): "=" expression, where an
// expression is a call NAME(arg, ...) (nested), a cell or range reference
// (A1, $A$1, A1:B9, A:C, 1:3, Sheet1!A1, 'My Sheet'!A1:B2), a text in double
// quotes with "" for a quote, a decimal number (1, .5, 1.5E3; no hexadecimal), TRUE/FALSE, an error literal (#N/A),
// an array constant {1,2;3,4}, or an empty argument; plus unary minus, & concatenation and the four
// arithmetic operators and comparisons for the simple sums users type.
// Thread-safe parse; evaluation on the host thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "core/value.h"
#include "host/a1.h"
#include "host/registry.h"

namespace bx {

struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;

struct Expr {
  enum class Kind { kNumber, kText, kBool, kError, kEmpty, kRef, kCall, kUnary, kBinary, kArray } kind;
  Value literal;              // kNumber/kText/kBool/kError
  Reference ref;              // kRef
  std::string name;           // kCall: function name; kUnary/kBinary: operator
  std::vector<ExprPtr> args;  // kCall args; operands; kArray: literals row-major
  int array_cols = 0;         // kArray: columns per row

  Expr() = default;
  Expr(const Expr&) = default;
  Expr& operator=(const Expr&) = default;
  ~Expr();  // iterative: long chains do not recurse
};

// Parses a formula with or without its leading "=". Fails with
// InvalidArgument describing the first problem (unbalanced quotes or
// parentheses, a stray "=", a malformed reference, trailing text, more than
// 64 levels of nesting). Operator chains of any length parse, evaluate and
// are released without deep recursion.
Result<ExprPtr> parse_formula(std::string_view text);

// A text used as a number, read as the spreadsheet reads it: surrounding
// spaces, a sign, decimal digits with "," between groups of three, a
// fraction, an exponent ("1E3") and a trailing "%" (hundredths). nullopt for
// anything else ("0x1A", "inf", "", "1 2") and beyond the double range.
std::optional<double> spreadsheet_number(std::string_view text);

// Evaluates a formula in `ctx` (its caller's sheet resolves unqualified
// references; without a caller only constant arguments work).
CallResult evaluate_formula(CallContext& ctx, std::string_view text);
CallResult evaluate(CallContext& ctx, const ExprPtr& expr);

// Every reference the formula reads (for dependency order).
std::vector<Reference> formula_references(const ExprPtr& expr);

}  // namespace bx
