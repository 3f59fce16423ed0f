// Test helper: LibreOffice, headless, on files a test wrote, started through
// tests/libreoffice.sh, the one start every test shares (scripts and C++
// tests alike). That script gives LibreOffice a profile of its own and, when
// LibreOffice dies by a signal before it has read a file (an abort while it
// starts on a busy machine), starts it once more with a fresh profile and
// says so on standard error. Header-only; tests only.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/testing/files.h"
#include "host/testing/process.h"

namespace bx::testing {

inline bool have_libreoffice() { return ::access("/usr/bin/soffice", X_OK) == 0; }

// Runs LibreOffice with `args` (e.g. "--convert-to", "csv", "--outdir", DIR,
// FILE...), its profile and HOME in the folder `profile` (made when missing).
// `out` holds what it printed, both streams; the script's notice of a second
// start goes to the test's standard error.
inline RunResult run_libreoffice(const std::filesystem::path& profile, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/bin/bash", (source_dir() / "tests" / "libreoffice.sh").string(), profile.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv);
}

}  // namespace bx::testing
