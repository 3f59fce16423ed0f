// Small readers of converted arguments shared by the series modules' tables.
#pragma once

#include <cstddef>
#include <string>

#include "core/cell_array.h"
#include "core/status.h"
#include "host/registry.h"

namespace bx::series {

// A kAny argument that must be a single value; a multi-cell range raises
// TypeError naming the parameter.
inline const Value& scalar_arg(const Args& args, std::size_t i, const char* name) {
  if (args.is_array(i))
    raise_type_error(std::string("Argument '") + name + "' has incorrect type (expected a single value, got a range)");
  return args.value(i);
}

// A kAny argument read as a cell array (a single value as 1 x 1).
inline CellArray array_arg(const Args& args, std::size_t i) {
  if (args.is_array(i)) return args.array(i);
  return CellArray::from_rows({{args.value(i)}});
}

}  // namespace bx::series
