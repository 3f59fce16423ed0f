// `brivex demo`: builds the example workbook from the demo sheets of every
// loaded module, calculates it inside the output folder and saves it there.
#pragma once

#include <filesystem>
#include <iosfwd>

namespace bx {

// Returns the process exit code; prints what it made to `out`.
int run_demo(const std::filesystem::path& dir, std::ostream& out);

}  // namespace bx
