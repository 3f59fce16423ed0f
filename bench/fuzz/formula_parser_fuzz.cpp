// Feeds arbitrary bytes to the formula parser: it must answer with an
// expression or a Status, never crash, hang or read out of bounds. The same
// text is also parsed as a cell's formula (relative references kept as
// distances), through the table of shared forms, twice: at its cell and as
// a copy one row down.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/calc/formula.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = bx::parse_formula(text);
  if (r.ok()) (void)bx::formula_references(*r);
  bx::FormulaForms forms;
  for (int row : {3, 4}) {
    auto placed = forms.parse(text, row, 2);
    if (placed.ok()) (void)bx::formula_references(*placed, row, 2);
  }
  return 0;
}
