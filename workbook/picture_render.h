// Pictures of sheet content for the capture command, drawn with cairo: a
// block of cells as the sheet shows it (column widths, row heights, grid
// lines, fills, bold and italic text, font colours, numbers right-aligned),
// or drawing objects at their positions (a chart as its frame with its
// title, a picture or shape as a labelled box). Also the PNG encoding of a
// picture and its atomic write to a file.
//
// Pure drawing; host thread (reads the sheet). Rendering does not fail
// (huge areas are cut to kMaxPixels per side); PNG writing returns a Status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/status.h"
#include "host/services/services.h"
#include "host/book/workbook.h"

namespace bx::workbook {

// Largest side of a rendered picture in pixels.
inline constexpr int kMaxPixels = 16000;

// Screen pixels: columns as the spreadsheet sizes them at 96 dpi (7-pixel
// digits plus 5 pixels padding per column), points at 96/72.
int column_pixels(double width_chars);
int points_to_pixels(double points);

// The text a cell shows (dates as yyyy/m/d, numbers in General form or with
// the format's decimals).
std::string shown_text(const Value& v, const std::string& number_format);

// The cells of `area` (whole columns or rows cut to the sheet's used range).
Picture render_cells(const Worksheet& sheet, const RangeRef& area);

// The given drawing objects inside their common bounding box.
Picture render_shapes(const Worksheet& sheet, const std::vector<const Shape*>& shapes);

// The title of a chart object as its chart part gives it; the shape's name
// when the part has no title (or the shape is no chart).
std::string chart_title(const Worksheet& sheet, const Shape& shape);

// PNG bytes of `p`.
std::string encode_png(const Picture& p);
// Writes `p` as PNG to a temporary name beside `path`, then renames it over
// `path`. IOError naming the path when the folder cannot be written.
Status write_png(const Picture& p, const std::filesystem::path& path);

}  // namespace bx::workbook
