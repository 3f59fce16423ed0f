// How many processors this process may run on: its affinity mask (as set
// by taskset or a container), not the machine's count. Thread-safe.
#pragma once

namespace bx {

// At least 1.
int usable_processors();

}  // namespace bx
