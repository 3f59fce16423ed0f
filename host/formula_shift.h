// Moving the relative references of a formula text by a number of rows and
// columns, as the spreadsheet does when a formula is filled or shared
// ("A1*2" shared from A1 to B3 reads "B3*2"). Used to expand the shared
// formulas of .xlsx files. Absolute parts ($A$1) stay; a reference moved
// off the sheet becomes #REF!. Texts in quotes, function names and sheet
// names are left alone. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace bx {

std::string shift_formula(std::string_view formula, int rows, int cols);

}  // namespace bx
