// Loads plug-in modules by name: finds lib<name>.so in its layout folder under
// the module directory ($BRIVEX_MODULE_PATH, else the build's modules/ folder),
// dlopens it and runs its registration once. Host thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/status.h"

namespace bx {

// Every deliverable and the folder the layout puts it in, in load order.
struct ModuleInfo {
  const char* name;
  const char* folder;
};
const std::vector<ModuleInfo>& known_modules();

std::filesystem::path module_dir();

// Loads one module (once; later calls return Ok). NotFound when its library
// is not built/installed, IOError with dlerror() when it fails to load,
// InvalidArgument when the library lacks the entry point.
Status load_module(const std::string& name);
// Loads every known module that is present; returns the names loaded and
// logs the ones that failed (a missing library is not an error here).
std::vector<std::string> load_all_modules(std::vector<std::string>* failures = nullptr);

}  // namespace bx
