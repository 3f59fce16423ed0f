#include "core/table_hash.h"

#include <chrono>
#include <random>

namespace bx {

std::uint64_t hash_seed() noexcept {
  static const std::uint64_t seed = [] {
    std::uint64_t s = 0;
    try {
      std::random_device rd;
      s = static_cast<std::uint64_t>(rd()) << 32 ^ rd();
    } catch (...) {
      // No random source: the clock and an address still differ between runs.
      s = mix_hash(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   reinterpret_cast<std::uintptr_t>(&s));
    }
    return s != 0 ? s : 0x9e3779b97f4a7c15ULL;
  }();
  return seed;
}

}  // namespace bx
