// The text modules' own argument rule on top of the binding's readers
// (single_value, cell_array, arg_type_name, arg_truthy, value_or_none and
// arg_counts_as_empty live in host/calc/registry.h): a str-only argument refused
// with the wording of the Python call it mirrors.
#pragma once

#include <string>

#include "host/calc/registry.h"

namespace bx::text {

// The text of a str-only argument; throws TypeError naming what arrived.
const std::string& require_text(const Arg& a, const char* message_prefix);

}  // namespace bx::text
