/*
 * Lines shapes up in a grid. arrange_in_grid sorts pointers by top and takes as columns the shapes
 * whose top lies within 50 points of the highest. It sizes and spaces every shape from the first
 * one and writes the new positions through the pointers. reorganize_charts passes it every shape
 * of the active sheet, or reports that there are fewer than two.
 */
#include "workbook/chart_grid.h"

#include <algorithm>
#include <stdexcept>

#include "host/application.h"
#include "host/calc/context.h"
#include "host/services/utils.h"

namespace bx::workbook {

void arrange_in_grid(std::vector<Shape*>& shapes) {
  std::vector<Shape*> order = shapes;
  // Stable sorts keep shapes with equal tops in their given order.
  std::stable_sort(order.begin(), order.end(), [](const Shape* a, const Shape* b) { return a->top < b->top; });

  // Shapes of the top row: less than 50 points below the first.
  std::size_t cols = 1;
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (order[i]->top - order[0]->top < 50) ++cols;
    else break;
  }
  // Levelling the top row lets the next sort treat it as one row ordered by left.
  for (std::size_t i = 0; i < cols; ++i) order[i]->top = order[0]->top;

  std::stable_sort(order.begin(), order.end(), [](const Shape* a, const Shape* b) {
    if (a->top != b->top) return a->top < b->top;
    return a->left < b->left;
  });

  const double height = order[0]->height, width = order[0]->width;
  const double top = order[0]->top, left = order[0]->left;
  // With one column the gap is the vertical space under the first shape; otherwise it is the
  // horizontal space after it. For example, lefts 0 and 150 with width 100 give a gap of 50.
  double gap = cols == 1 ? order[1]->top - (order[0]->top + order[0]->height)
                         : order[1]->left - (order[0]->left + order[0]->width);
  if (gap < 0) gap = 0;

  for (std::size_t i = 0; i < order.size(); ++i) {
    double row = static_cast<double>(i / cols), col = static_cast<double>(i % cols);
    Shape* s = order[i];
    s->top = top + row * height + row * gap;
    s->left = left + col * width + col * gap;
    s->height = height;
    s->width = width;
  }
}

void reorganize_charts(CommandContext& ctx) {
  Worksheet* sheet = ctx.app().active_sheet();
  if (!sheet) throw std::runtime_error("no active worksheet");
  if (sheet->shapes().size() < 2) {
    // Nothing to arrange: told to the user, and to the caller (no save).
    const std::string why = "本工作表中，多于1个以上的图表才会看到重排效果";
    utils::MsgBox(why);
    ctx.nothing_done(why);
    return;
  }
  std::vector<Shape*> shapes;
  for (Shape& s : sheet->shapes()) shapes.push_back(&s);
  arrange_in_grid(shapes);
}

}  // namespace bx::workbook
