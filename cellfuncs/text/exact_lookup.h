// xLookup: exact, next-larger and next-smaller lookup of `cellmatch`.
//
// Both ranges are flattened row by row and paired by position. match_mode 1
// returns the result after the last lookup value <= key (binary search),
// -1 the one before the first value >= key, anything else the first equal
// value; search_mode 2 sorts both ranges by lookup value first. Mismatched
// lengths give #N/A; any other failure prints
// "Error evaluating XLOOKUP function: <error>" through `diag` and gives
// #N/A. Host thread; no state; never throws.
#pragma once

#include "core/value.h"
#include "host/calc/diagnostics.h"
#include "host/calc/registry.h"

namespace bx::text {

CallResult x_lookup(const Value& search_key, const Arg& lookup_range, const Arg& result_range, const Arg& missing_value,
                    const Value& match_mode, const Value& search_mode, const Diagnostics& diag);

}  // namespace bx::text
