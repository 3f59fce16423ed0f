#include "host/calc/result_size.h"

#include "host/book/a1.h"
#include "host/settings.h"

namespace bx {

void check_result_size(std::uint64_t rows, std::uint64_t cols) {
  const std::string size = std::to_string(rows) + " rows x " + std::to_string(cols) + " columns";
  if (rows > static_cast<std::uint64_t>(kMaxRows) || cols > static_cast<std::uint64_t>(kMaxCols))
    throw ResultTooLarge("the result of " + size + " does not fit on the sheet (" + std::to_string(kMaxRows) +
                         " rows x " + std::to_string(kMaxCols) + " columns)");
  // Both within a sheet's: the product fits.
  const std::uint64_t cells = rows * cols;
  const std::uint64_t limit = max_workbook_cells(Settings::global());
  if (cells > limit)
    throw ResultTooLarge("the result of " + size + " holds " + std::to_string(cells) +
                         " cells, past the workbook's limit of " + std::to_string(limit) +
                         " (setting xlsx.max_cells)");
}

}  // namespace bx
