// The tools sheet of `brivex demo`: the offline tool functions (keys and
// records, card checks, media-conversion arguments) on small inputs.
#pragma once

#include "host/registry.h"

namespace bx::tools {

DemoSheet cellkit_demo_sheet();

}  // namespace bx::tools
