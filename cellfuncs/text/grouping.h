// Grouping and pivoting worksheet functions of `cellwords`: group_by and
// pivot_by over a data table (a range whose first row holds the column
// names).
//
// Both return the result as rows, header first (the binding layer spills
// them). Group keys compare the way Python tuples do: numbers by value
// (1 == 1.0 == True), texts by code point, and a text against a number is a
// TypeError. Aggregates are rounded to 2 places, ties to even on the stored
// value; a count stays a whole number. Host thread; no state. Every failure
// is a CallError and no partial table is returned, but for a result no sheet
// could take, refused from the counts of its keys before it is made
// (ResultTooLarge, host/calc/result_size.h).
#pragma once

#include "core/cell_array.h"
#include "core/data_table.h"
#include "core/value.h"
#include "host/calc/registry.h"

namespace bx::text {

// group_cols: "a, b"; agg_cols: "amount:sum, qty:count" (sum, count,
// average, max). Header: group columns, then "<column>_<operation>".
CellArray group_by(const DataTable& data, const Arg& group_cols, const Arg& agg_cols);

// rows / cols: comma-separated field names, empty for none; value_col the
// value column; aggregation: sum, count, average or max. Header: row fields,
// then one entry per column key ("总计" without column fields).
CellArray pivot_by(const DataTable& data, const Arg& rows, const Arg& cols, const Arg& value_col,
                   const Arg& aggregation);

}  // namespace bx::text
