// Helpers shared by the text function tests: fixture loading and argument
// building.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cell_array.h"
#include "core/value.h"
#include "host/calc/registry.h"

namespace bx::text::testing {

// Parses testdata/<name>.
nlohmann::json load_fixture(const std::string& name);

inline Arg V(Value v) { return Arg(std::move(v)); }
inline Arg A(std::vector<std::vector<Value>> rows) { return Arg(CellArray::from_rows(rows)); }

// Values of a one-row (or empty) array as texts (py_str).
std::vector<std::string> row_texts(const CallResult& r);

}  // namespace bx::text::testing
