// A diagnostics sink for tests: keeps every line a function prints, in
// order, as the terminal's status channel would show them.
#pragma once

#include <string>
#include <vector>

#include "host/calc/diagnostics.h"

namespace bx::testing {

struct RecordingDiagnostics {
  std::vector<std::string> lines;
  Diagnostics sink{[this](const std::string& line) { lines.push_back(line); }};

  RecordingDiagnostics() = default;
  RecordingDiagnostics(const RecordingDiagnostics&) = delete;
  RecordingDiagnostics& operator=(const RecordingDiagnostics&) = delete;

  // Every line followed by "\n", as it would have been printed.
  std::string text() const {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
  operator const Diagnostics&() const { return sink; }
};

}  // namespace bx::testing
