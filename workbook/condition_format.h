// The fixed set of sixteen formula conditional formats for the active sheet's
// range A1:ZZ100000: marker texts in column B choose fills (digits 1 to 6,
// "t", "tt") and font styles (u, i, b, d); month-end columns of quarter
// months (by the dates in row 3) get a thin right border. Earlier copies of
// the same sixteen formulas are removed first, so running it again leaves
// one copy of each.
//
// Host thread. Not a command: nothing registers it. Throws std::runtime_error
// when there is no active sheet; rules removed or added before stay so.
#pragma once

#include <string>
#include <vector>

#include "host/book/workbook.h"

namespace bx {
class Application;
}

namespace bx::workbook {

// The range the formats apply to: A1:ZZ100000.
RangeRef condition_format_range();

// The sixteen rules in the order they are added (priority order after the
// sheet's existing rules).
std::vector<ConditionalFormat> condition_format_rules();

// Applies the set to `sheet`.
void create_condition_format(Worksheet& sheet);
// Applies the set to the active sheet of `app`.
void create_condition_format(Application& app);
// Applies the set to the active sheet of the process's application.
void create_condition_format();

}  // namespace bx::workbook
