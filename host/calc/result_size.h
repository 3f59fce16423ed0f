// How large a function's result may be, checked before it is made.
//
// A function whose result can be far larger than its input (a pivot's row
// keys times its column keys, a field named thousands of times over, a
// forecast's horizon, a long table spread wide) counts the rows and columns
// of its result from what it has read, and calls check_result_size before
// it makes any cell of it. A
// result that no sheet could take -- more rows or columns than a sheet has,
// or more cells (rows x columns, empty ones too) than a workbook may hold
// (`xlsx.max_cells`, the limit the result writer keeps) -- is refused there:
// ResultTooLarge ends the call, and the cell shows it as #SPILL! with its
// text (cell_error.h), as the writer would have refused the result once
// made, but without the memory and time of making it. Where the result
// would land is not known here (the result may be handed to another
// function): the writer still checks the place and the cells the workbook
// already holds. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bx {

// A result refused for its size; what() is the #SPILL! text, naming the
// limit and its setting.
class ResultTooLarge : public std::runtime_error {
 public:
  explicit ResultTooLarge(const std::string& why) : std::runtime_error(why) {}
};

// The cells the workbook of the call being made holds (its calling cell
// among them), set by the binding layer around each call, for as long as
// this lives; on the calling thread, nested calls seeing the innermost.
// A result is written beside those cells (or over the calling cell's), so
// one that would take the workbook past its limit is refused before it is
// made, as the writer would refuse it once made.
class HeldCells {
 public:
  explicit HeldCells(std::uint64_t cells);
  ~HeldCells();
  HeldCells(const HeldCells&) = delete;
  HeldCells& operator=(const HeldCells&) = delete;

 private:
  std::uint64_t outer_;
};

// Throws ResultTooLarge when a result of `rows` x `cols` has more rows or
// columns than a sheet, or more cells than `xlsx.max_cells` (read from the
// process's settings, as the writer reads it), or, inside a call of a
// workbook (HeldCells), more than that workbook can still take: its cells,
// the calling cell's but counted once, and the result's together past the
// limit.
void check_result_size(std::uint64_t rows, std::uint64_t cols);

// The cell limit alone, for a grid a function makes on the way to what it
// returns (the wide table a chart page is drawn from, a page's values per
// step): why `what` of `rows` x `cols` is past `xlsx.max_cells` ("<what> of
// R rows x C columns holds N cells, past the workbook's limit of M (setting
// xlsx.max_cells)"), nullopt when it is within. The caller raises it in the
// function's own style.
std::optional<std::string> past_cell_limit(std::string_view what, std::uint64_t rows, std::uint64_t cols);

}  // namespace bx
