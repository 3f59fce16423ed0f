// `unique` of cellsieve: the distinct rows (or columns) of a range in order
// of first occurrence, or only those that occur exactly once.
//
// Pure, safe from any thread. Failures raise bx::CallError(kAssertion) with
// the fixed Chinese texts.
#pragma once

#include "core/cell_array.h"
#include "core/value.h"

namespace bx::series {

// `range` is nullptr when the argument was no two-dimensional array. Working
// on columns, the kept columns are turned back into rows (one result row per
// range row). An empty result is a 0 x 0 array.
CellArray unique_items(const CellArray* range, const Value& by_column, const Value& exactly_once);

}  // namespace bx::series
