/*
 * Answers XLOOKUP by pairing the two flattened ranges by position, optionally reordering the pairs
 * by lookup value, then either binary-searching for the next larger or next smaller entry or
 * scanning for the first equal one. Any exception inside is caught, printed through diag and
 * turned into #N/A.
 */
#include "cellfuncs/text/exact_lookup.h"

#include <algorithm>
#include <numeric>

#include "cellfuncs/text/py_text.h"
#include "core/status.h"
#include "host/calc/registry.h"

namespace bx::text {

namespace {

// Returns the missing_value argument as the call's result: a single value as itself, a cell array
// whole, and anything else as an empty Value.
CallResult as_result(const Arg& a) {
  if (auto* v = single_value(a)) return *v;
  if (auto* c = cell_array(a)) return *c;
  return Value();
}

}  // namespace

CallResult x_lookup(const Value& key, const Arg& lookup_range, const Arg& result_range, const Arg& missing_value,
                    const Value& match_mode, const Value& search_mode, const Diagnostics& diag) {
  try {
    auto* lookup_cells = cell_array(lookup_range);
    auto* result_cells = cell_array(result_range);
    if (!lookup_cells || !result_cells) {
      // Names whichever argument lacks a cell array; when neither has one, the lookup range is the
      // one named.
      const Arg& single = lookup_cells ? result_range : lookup_range;
      raise_type_error("object of type '" + arg_type_name(single) + "' has no len()");
    }
    std::vector<Value> lookup = lookup_cells->cells();
    std::vector<Value> result = result_cells->cells();
    if (lookup.size() != result.size()) return Value::error(ErrorCode::kNA);

    if (py_equal(search_mode, Value(2))) {
      std::vector<std::size_t> order(lookup.size());
      std::iota(order.begin(), order.end(), 0);
      // Sorts an index permutation rather than the pairs, so each result stays with its lookup
      // value. The sort is stable, so equal lookup values keep input order, and py_less throws on
      // mixed kinds.
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return py_less(lookup[a], lookup[b]); });
      std::vector<Value> l2, r2;
      l2.reserve(order.size());
      r2.reserve(order.size());
      for (auto i : order) {
        l2.push_back(std::move(lookup[i]));
        r2.push_back(std::move(result[i]));
      }
      lookup.swap(l2);
      result.swap(r2);
    }

    if (py_equal(match_mode, Value(1)) || py_equal(match_mode, Value(-1))) {
      bool upper = py_equal(match_mode, Value(1));
      // bisect_right (upper) or bisect_left, with Python's `<` only.
      std::size_t lo = 0, hi = lookup.size();
      while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        // With lookup 10, 20, 30 and key 20, mode 1 ends at lo 2 and returns the third result;
        // mode -1 ends at lo 1 and returns the first.
        bool go_left = upper ? py_less(key, lookup[mid]) : !py_less(lookup[mid], key);
        if (go_left) hi = mid;
        else lo = mid + 1;
      }
      if (upper) {
        if (lo >= result.size()) throw CallError(CallError::Kind::kIndex, "list index out of range");
        return result[lo];
      }
      if (lo == 0) return as_result(missing_value);
      return result[lo - 1];
    }

    for (std::size_t i = 0; i < lookup.size(); ++i) {
      if (py_equal(lookup[i], key)) return result[i];
    }
    return as_result(missing_value);
  } catch (const std::exception& e) {
    diag.print(std::string("Error evaluating XLOOKUP function: ") + e.what());
    return Value::error(ErrorCode::kNA);
  }
}

}  // namespace bx::text
