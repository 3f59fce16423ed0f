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

// The formula text of the cell at (row, col) with every relative reference
// part written as its distance from the cell (the R1C1 idea): a formula and
// its filled or copied forms get one key ("A1*2" in B1 and "A7*2" in B7),
// and two formulas with one key differ only in where their relative parts
// point. Same tokens as shift_formula; `key` is overwritten. Returns the
// number of reference parts (a cell, or one side of a range), or -1 when
// the text cannot be keyed (it holds the key's marker byte 0x01).
int relative_formula_key(std::string_view formula, int row, int col, std::string* key);

}  // namespace bx
