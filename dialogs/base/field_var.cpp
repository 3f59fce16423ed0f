/*
 * Writes a MemoryVar's text, then runs each write trace from a snapshot, reporting a throwing
 * trace without undoing the write.
 */
#include "dialogs/base/field_var.h"

#include <cstdio>
#include <exception>

namespace bx::panel {

void MemoryVar::set(const std::string& value) {
  value_ = value;
  // Copy: a trace may add traces.
  auto traces = traces_;
  for (auto& t : traces) {
    try {
      t();
    } catch (const std::exception& e) {
      if (on_error_) on_error_(e.what());
      else std::fprintf(stderr, "brivex: error in a field trace: %s\n", e.what());
    }
  }
}

}  // namespace bx::panel
