// Row sorting and top-N of cellsieve: `sort` orders the rows of a range by
// one key column and optionally a second; `sortN` orders the same way and
// then takes the first n rows, the first n with the rows tied to the n-th,
// the distinct rows, or all rows.
//
// Keys combine lexicographically (first key decides, the second orders rows
// equal in the first) and the sort is stable: rows equal in every key keep
// their range order, in either direction. Numbers (with truth values and
// dates) order by value, texts by code points; empty cells go last whatever
// the direction. Pure, safe from any thread. Failures raise bx::CallError:
// AssertionError with the fixed Chinese texts, IndexError for a column past
// the range, TypeError for a key column mixing texts and numbers. Over many
// rows both give up with Stopped once a stop is asked (core/stop.h).
#pragma once

#include "core/cell_array.h"
#include "core/value.h"

namespace bx::series {

// `range` is nullptr when the argument was no two-dimensional array.
CellArray sort_rows(const CellArray* range, const Value& sort_column, const Value& ascending,
                    const Value& sort_column2, const Value& ascending2);

CellArray sort_n(const CellArray* range, const Value& n, const Value& mode, const Value& sort_column1,
                 const Value& ascending1, const Value& sort_column2, const Value& ascending2);

}  // namespace bx::series
