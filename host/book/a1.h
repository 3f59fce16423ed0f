// A1 references: cell and range addresses in both directions.
//
// Rows and columns are 0-based here; the texts are Excel's 1-based A1 forms.
// "A1", "$A$1", "A1:C9", "$A:$C" (whole columns), "$1:$3" (whole rows),
// sheet-qualified "Sheet1!A1" and "'My Sheet'!$A$1:$B$2", and multi-area
// "$A$1:$B$2,$D$4". Thread-safe (pure functions).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace bx {

inline constexpr int kMaxRows = 1048576;
inline constexpr int kMaxCols = 16384;

struct CellRef {
  int row = 0;
  int col = 0;
  bool operator==(const CellRef&) const = default;
};

// Inclusive 0-based corners. Whole columns span rows 0..kMaxRows-1, whole rows
// span columns 0..kMaxCols-1.
struct RangeRef {
  int r0 = 0, c0 = 0, r1 = 0, c1 = 0;
  int rows() const { return r1 - r0 + 1; }
  int cols() const { return c1 - c0 + 1; }
  long long count() const { return static_cast<long long>(rows()) * cols(); }
  bool single_cell() const { return r0 == r1 && c0 == c1; }
  bool contains(int r, int c) const { return r >= r0 && r <= r1 && c >= c0 && c <= c1; }
  bool whole_columns() const { return r0 == 0 && r1 == kMaxRows - 1; }
  bool whole_rows() const { return c0 == 0 && c1 == kMaxCols - 1; }
  bool operator==(const RangeRef&) const = default;
};

// A reference as written: optional sheet, one or more areas.
struct Reference {
  std::string sheet;  // empty: the sheet of the context
  std::vector<RangeRef> areas;
};

// "A", ..., "Z", "AA", ... for 0, ..., 25, 26, ...
std::string column_name(int col);
// Inverse of column_name for upper- or lower-case letters; -1 when invalid.
int column_index(std::string_view letters);

// Parses one reference text. Fails with InvalidArgument naming the text.
Result<Reference> parse_reference(std::string_view text);
// Parses a single area without sheet ("A1", "$A$1:$B$2", "A:C", "1:3").
Result<RangeRef> parse_area(std::string_view text);

// Excel's default absolute form without sheet: "$A$1", "$A$1:$C$9",
// "$A:$C", "$1:$3".
std::string area_address(const RangeRef& r, bool absolute = true);
// Sheet name as it appears in a formula: quoted with doubled single quotes
// when it holds anything but letters, digits, underscores and dots, or starts
// with a digit, or looks like a cell reference.
std::string quote_sheet_name(std::string_view sheet);
// "'Sheet 2'!$A$1:$B$5" (sheet omitted when empty).
std::string qualified_address(std::string_view sheet, const RangeRef& r, bool absolute = true);

// Whether Excel accepts `name` as a sheet name: 1..31 characters, none of
// : \ / ? * [ ], not starting or ending with an apostrophe, not "History".
Status check_sheet_name(std::string_view name);

}  // namespace bx
