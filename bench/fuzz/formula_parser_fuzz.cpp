// Feeds arbitrary bytes to the formula parser: it must answer with an
// expression or a Status, never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/formula.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = bx::parse_formula(text);
  if (r.ok()) (void)bx::formula_references(*r);
  return 0;
}
