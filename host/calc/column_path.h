// A path of columns as the treemap and sunburst figures take it (their
// `path` argument): the column names, separated by commas or semicolons
// (full-width ones too), each with the blanks and tabs around it dropped and
// empty ones skipped ("大类,子类,子子类"); or, written without such a mark,
// the address of cells holding the names, one area ("$A$1:$C$1", "$1:$1",
// "层级!$A:$C"). A text without "$", ":" or "!" is always a list of names.
//
// The figures read the path this way and the dialogs that write it check it
// this way, so a path a dialog lets through is one the figure finds.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/book/a1.h"

namespace bx {

struct ColumnPath {
  std::optional<Reference> address;  // the cells that hold the names
  std::vector<std::string> names;    // the names written out (no address)
};

ColumnPath read_column_path(const std::string& text);

}  // namespace bx
