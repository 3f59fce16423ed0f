// minIfs / maxIfs of cellagg: the smallest or largest value of a range at
// the positions where every criterion holds on its criteria range.
//
// Criteria are cell values: a text starting with ">", "<", ">=", "<=", "="
// compares with the number after it; "<>" means "not equal to" what follows
// (a number, a text, or nothing: not empty); any other value must be equal
// (Python equality: 5 == 5.0, a number never equals a text).
//
// Pure apart from the one line printed through `diag` on failure. A failure
// never throws: it prints "Error evaluating MINIFS function: <text>"
// (MAXIFS) and comes back as a #VALUE! error value.
#pragma once

#include <optional>
#include <vector>

#include "core/value.h"
#include "host/calc/diagnostics.h"

namespace bx::series {

// One argument as the function sees it: a range's cells in sheet order (a
// single value is a one-cell range), or nothing when it was not given.
struct Operand {
  bool given = false;
  std::vector<Value> cells;
  bool single = true;  // a single value rather than a multi-cell range
  const Value& value() const { return cells.front(); }
};

enum class Extreme { kMin, kMax };

// `more` holds the further arguments in order: criteria range, criterion, ...
Value conditional_extreme(Extreme which, const Operand& values, const Operand& range1, const Operand& criterion1,
                          const Operand& range2, const Operand& criterion2, const std::vector<Operand>& more,
                          const Diagnostics& diag);

}  // namespace bx::series
