/*
 * Counts CPUs in the process's affinity mask, else hardware threads, and returns at least 1.
 */
#include "host/processors.h"

#include <sched.h>

#include <thread>

namespace bx {

int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                      : static_cast<int>(std::thread::hardware_concurrency());
  return n > 0 ? n : 1;
}

}  // namespace bx
