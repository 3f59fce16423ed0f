/*
 * Refuses a function's result before it is made when it would not fit on a sheet or in the
 * workbook's cell limit. past_cell_limit compares rows times columns with max_workbook_cells, and
 * counts a product that overflows 64 bits as past the limit. check_result_size checks the sheet's
 * bounds, then that limit, then the cells the workbook already holds. HeldCells sets that
 * per-thread count while it lives and puts back the outer value when destroyed.
 */
#include "host/calc/result_size.h"

#include "host/book/a1.h"
#include "host/settings.h"

namespace bx {

namespace {

std::string size_text(std::uint64_t rows, std::uint64_t cols) {
  return std::to_string(rows) + " rows x " + std::to_string(cols) + " columns";
}

thread_local std::uint64_t held_cells = 0;  // 0: no workbook's call

}  // namespace

HeldCells::HeldCells(std::uint64_t cells) : outer_(held_cells) { held_cells = cells; }

HeldCells::~HeldCells() { held_cells = outer_; }

std::optional<std::string> past_cell_limit(std::string_view what, std::uint64_t rows, std::uint64_t cols) {
  const std::uint64_t limit = max_workbook_cells(Settings::global());
  std::uint64_t cells = 0;
  const bool overflows = __builtin_mul_overflow(rows, cols, &cells);
  if (!overflows && cells <= limit) return std::nullopt;
  return std::string(what) + " of " + size_text(rows, cols) + " holds " +
         (overflows ? "more than " + std::to_string(UINT64_MAX) : std::to_string(cells)) +
         " cells, past the workbook's limit of " + std::to_string(limit) + " (setting xlsx.max_cells)";
}

void check_result_size(std::uint64_t rows, std::uint64_t cols) {
  if (rows > static_cast<std::uint64_t>(kMaxRows) || cols > static_cast<std::uint64_t>(kMaxCols))
    throw ResultTooLarge("the result of " + size_text(rows, cols) + " does not fit on the sheet (" +
                         std::to_string(kMaxRows) + " rows x " + std::to_string(kMaxCols) + " columns)");
  if (auto why = past_cell_limit("the result", rows, cols)) throw ResultTooLarge(*why);
  // Within the limit alone (the product fits): with the workbook's cells.
  const std::uint64_t limit = max_workbook_cells(Settings::global());
  // Cannot overflow: past_cell_limit returned nothing, so the product fit and is at most limit.
  const std::uint64_t cells = rows * cols;
  // The calling cell is counted once, hence held_cells - 1; comparing with limit - cells avoids
  // overflow. Example: limit 100, 40 cells, 62 held gives 61 > 60, so it is refused.
  if (held_cells > 1 && cells > 0 && held_cells - 1 > limit - cells)
    throw ResultTooLarge("the result of " + size_text(rows, cols) + " (" + std::to_string(cells) +
                         " cells) would take the workbook's " + std::to_string(held_cells) +
                         " cells past its limit of " + std::to_string(limit) + " (setting xlsx.max_cells)");
}

}  // namespace bx
