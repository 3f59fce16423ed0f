/*
 * Evaluates the conditional minimum or maximum. It first checks that every range taking part
 * matches the size of the values, then parses each criterion into an operator and operand. It then
 * keeps, among positions where all criteria hold, the least or greatest value by py_less. Type and
 * value errors use Python-style wording. A CallError from any step is printed to the diagnostics
 * and returned as a #VALUE error.
 */
#include "cellfuncs/series/conditional_extremes.h"

#include <string>
#include <string_view>

#include "cellfuncs/series/py_convert.h"
#include "core/status.h"

namespace bx::series {

namespace {

enum class Op { kEq, kGt, kLt, kGe, kLe, kNe };

struct Criterion {
  Op op = Op::kEq;
  Value operand;  // the number or value compared with
};

// Non-text criteria match by equality. Two-character prefixes are tested before one-character
// ones, so ">=100" gives kGe 100 rather than ">" applied to "=100". Plain text such as "华东"
// matches by equality, and ">abc" raises ValueError.
Criterion parse_criterion(const Value& c) {
  if (!c.is_text()) return {Op::kEq, c};
  std::string_view t = c.as_text();
  auto number = [](std::string_view rest) {
    auto d = parse_py_float(rest);
    if (!d) raise_value_error("could not convert string to float: " + py_quote(rest));
    return Value(*d);
  };
  if (t.starts_with(">=")) return {Op::kGe, number(t.substr(2))};
  if (t.starts_with("<=")) return {Op::kLe, number(t.substr(2))};
  if (t.starts_with("<>")) {
    std::string_view rest = t.substr(2);
    if (auto d = parse_py_float(rest)) return {Op::kNe, Value(*d)};
    // "<>" accepts a number, text, or nothing. "<>华南" compares with the text 华南, and a bare "<>"
    // keeps an empty operand, which holds() reads as "not blank".
    return {Op::kNe, rest.empty() ? Value() : Value(std::string(rest))};
  }
  if (t.starts_with(">")) return {Op::kGt, number(t.substr(1))};
  if (t.starts_with("<")) return {Op::kLt, number(t.substr(1))};
  // A leading "=" must be followed by a number; "=abc" raises ValueError.
  if (t.starts_with("=")) return {Op::kEq, number(t.substr(1))};
  return {Op::kEq, c};
}

[[noreturn]] void not_supported(const char* op, const Value& a, const Value& b) {
  raise_type_error(std::string("'") + op + "' not supported between instances of '" + std::string(py_type_name(a)) +
                   "' and '" + std::string(py_type_name(b)) + "'");
}

// Equality and inequality accept any cell through py_equal. The ordered operators need a numeric
// cell, or they raise TypeError. Their operand is already a number, since parse_criterion raised
// otherwise.
bool holds(const Criterion& c, const Value& v) {
  static const char* kNames[] = {"==", ">", "<", ">=", "<=", "!="};
  switch (c.op) {
    case Op::kEq: return py_equal(v, c.operand);
    case Op::kNe:
      // Empty cells and empty text both fail a bare "<>".
      if (c.operand.is_empty()) return !(v.is_empty() || (v.is_text() && v.as_text().empty()));
      return !py_equal(v, c.operand);
    default: break;
  }
  // kNames follows the order of Op, so the two must stay aligned.
  if (!is_py_number(v)) not_supported(kNames[static_cast<int>(c.op)], v, c.operand);
  double x = v.as_number(), y = c.operand.as_number();
  switch (c.op) {
    case Op::kGt: return x > y;
    case Op::kLt: return x < y;
    case Op::kGe: return x >= y;
    case Op::kLe: return x <= y;
    default: return false;
  }
}

// A range that takes part: given and holding at least one non-empty cell.
bool present(const Operand& r) { return r.given && !(r.single && r.value().is_empty()); }

}  // namespace

Value conditional_extreme(Extreme which, const Operand& values, const Operand& range1, const Operand& criterion1,
                          const Operand& range2, const Operand& criterion2, const std::vector<Operand>& more,
                          const Diagnostics& diag) {
  try {
    const std::size_t n = values.cells.size();
    static const char* kSize = "#VALUE 错误: 范围和所有条件范围必须是相同大小";
    if (range1.cells.size() != n) raise_value_error(kSize);
    // range2 is checked only when present. In more, only the even positions are ranges; odd
    // positions are criteria.
    if (present(range2) && range2.cells.size() != n) raise_value_error(kSize);
    for (std::size_t i = 0; i < more.size(); i += 2)
      if (more[i].cells.size() != n) raise_value_error(kSize);

    struct Pair {
      const std::vector<Value>* range;
      Criterion criterion;
    };
    std::vector<Pair> pairs;
    auto criterion_of = [](const Operand& c) {
      if (!c.single) raise_type_error("a criterion must be a single value, not a range");
      return parse_criterion(c.value());
    };
    pairs.push_back({&range1.cells, criterion_of(criterion1)});
    // The second pair needs criterion2 as well; a range2 given without it adds no criterion.
    if (present(range2) && criterion2.given) pairs.push_back({&range2.cells, criterion_of(criterion2)});
    for (std::size_t i = 0; i < more.size(); i += 2) {
      // An odd count of extra arguments leaves a range without a criterion and raises an index
      // error.
      if (i + 1 >= more.size())
        throw CallError(CallError::Kind::kIndex, "tuple index out of range (a criteria range without its criterion)");
      pairs.push_back({&more[i].cells, criterion_of(more[i + 1])});
    }

    // Points into values.cells, which outlives the loop since values is held for the whole call.
    const Value* best = nullptr;
    for (std::size_t i = 0; i < n; ++i) {
      bool match = true;
      for (const Pair& p : pairs)
        if (!holds(p.criterion, (*p.range)[i])) {
          match = false;
          break;
        }
      if (!match) continue;
      const Value& v = values.cells[i];
      if (best == nullptr) best = &v;
      else if (which == Extreme::kMin ? py_less(v, *best) : py_less(*best, v)) best = &v;
    }
    // When no row matches, the result is 0, not an error.
    return best ? *best : Value(0);
  } catch (const CallError& e) {
    diag.print(std::string(which == Extreme::kMin ? "Error evaluating MINIFS function: "
                                                  : "Error evaluating MAXIFS function: ") +
               e.what());
    return Value::error(ErrorCode::kValue, e.what());
  }
}

}  // namespace bx::series
