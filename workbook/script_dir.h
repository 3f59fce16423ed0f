// The folder that holds the brivexpy module's own library file (SCRIPT_DIR),
// found from the loaded library itself. Any thread; empty when unknown.
#pragma once

#include <string>

namespace bx::workbook {

std::string script_dir();

}  // namespace bx::workbook
