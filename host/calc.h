// Workbook recalculation: evaluates every formula of a workbook in dependency
// order through the binding layer, spills array and table results, and drives
// progress streams to their end.
//
// Host thread only. Errors of single formulas become error values in their
// cells (and entries in the report); the calculation itself does not fail.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/cell_array.h"
#include "core/value.h"
#include "host/a1.h"
#include "host/context.h"
#include "host/host_context.h"

namespace bx {

struct CalcOptions {
  // Called for every value a progress stream yields (cell address, value).
  std::function<void(const std::string& cell, const Value& v)> on_progress;
  // Polled while streams run; true stops them (Ctrl-C, --seconds).
  std::function<bool()> should_stop;
};

struct CalcReport {
  int formulas = 0;
  int errors = 0;
  // "Sheet1!B2: #VALUE! TypeError: ..." for every formula that ended in an error.
  std::vector<std::string> messages;
};

// Evaluates every formula of `book` (array formulas and formulas whose result
// spills included) and stores the results in the cells.
CalcReport recalculate(Application& app, Workbook& book, const CalcOptions& options = {});

// Writes a function result into the sheet at (row, col): a value into the
// cell; an array or table spilled right and down, or #SPILL! in the anchor
// when a target cell is occupied. Cells spilled by the previous result of the
// same anchor are cleared first.
void write_result(Worksheet& sheet, int row, int col, const Value& v);
void write_array_result(Worksheet& sheet, int row, int col, const CellArray& a);

}  // namespace bx
