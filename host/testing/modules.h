// Test helper: registers a module linked into the test program into the
// global registry the way the host's loader does (under the module's name,
// so module_of() answers), once per program however many fixtures ask.
// Header-only; tests only; call from the test thread.
#pragma once

#include <set>
#include <string>

#include "host/calc/registry.h"

namespace bx::testing {

// Runs `init` (a module's registration function) on Registry::global() with
// `name` as the current module, unless a fixture already registered `name`.
inline void register_module_once(const std::string& name, void (*init)(Registry&)) {
  static std::set<std::string> registered;
  if (!registered.insert(name).second) return;
  Registry& r = Registry::global();
  r.set_current_module(name);
  init(r);
  r.set_current_module("");
}

}  // namespace bx::testing
