// The chart grid command: every shape of the active sheet placed in a
// regular grid. The column count is the number of shapes whose top lies less
// than 50 points below the highest one; every shape takes the size of the
// first (top-left) one; one common gap, taken from the first two shapes,
// separates rows and columns.
//
// Host thread. A sheet with fewer than two shapes only gets a message, and
// the command ends with nothing done (CommandContext::nothing_done).
// Failures are thrown for the command's error wrapper.
#pragma once

#include <vector>

#include "host/book/workbook.h"

namespace bx {
class CommandContext;
}

namespace bx::workbook {

// Rearranges `shapes` in place (their collection order is kept; positions
// and sizes change). REQUIRES: at least two shapes.
void arrange_in_grid(std::vector<Shape*>& shapes);

void reorganize_charts(CommandContext& ctx);

}  // namespace bx::workbook
