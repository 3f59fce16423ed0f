// The tools sheet of `brivex demo`: the offline tool functions (keys and
// records, card checks, media-conversion arguments) on small inputs.
#pragma once

#include <filesystem>

#include "host/calc/registry.h"

namespace bx::tools {

// The folder this module was loaded from; its "static" folder holds the
// region codes and the demo's sample sound.
std::filesystem::path module_folder();

// `static_folder`: where the sample sound for the media row lies.
DemoSheet cellkit_demo_sheet(const std::filesystem::path& static_folder);

}  // namespace bx::tools
