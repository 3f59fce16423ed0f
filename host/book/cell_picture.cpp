/*
 * Places a function's returned picture over its calling cell as a two-cell-anchored picture shape,
 * and reads back a progress text for a cell from the shape named after it. place_cell_picture
 * sizes the picture in points by one of four modes, measured against the cell's column and row
 * edges. It then refuses a picture reaching past the sheet's last column or row, and erases any
 * shape with the cell's name before adding the new one.
 */
#include "host/book/cell_picture.h"

#include <algorithm>
#include <cmath>

#include "host/book/a1.h"
#include "host/book/workbook.h"

namespace bx {

namespace {
// Converts pixels to points: a 100-pixel side becomes 75 points.
constexpr double kPointsPerPixel = 0.75;  // 96 dpi
}  // namespace

std::string cell_picture_name(int row, int col) { return "BxPicture " + column_name(col) + std::to_string(row + 1); }

std::string cell_picture_text(Worksheet& ws, int row, int col) {
  const Shape* s = ws.shape(cell_picture_name(row, col));
  return s && s->kind == Shape::Kind::kPicture ? "图片 " + s->picture_format : "";
}

Status place_cell_picture(Worksheet& ws, int row, int col, const CellPicture& picture, const PictureSize& size) {
  const double cell_w = ws.column_left(col + 1) - ws.column_left(col);
  const double cell_h = ws.row_top(row + 1) - ws.row_top(row);
  // A width or height of zero or less counts as one pixel, so the fit ratios in mode 1 never
  // divide by zero.
  const double pic_w = std::max(1, picture.width_px) * kPointsPerPixel;
  const double pic_h = std::max(1, picture.height_px) * kPointsPerPixel;
  double w = 0, h = 0;
  switch (size.mode) {
    case 1: {
      // Scales both sides by the smaller ratio. For example, a 64x48-point cell and a 128x64-point
      // picture give k = min(0.5, 0.75) = 0.5, which yields 64x32 points.
      const double k = std::min(cell_w / pic_w, cell_h / pic_h);
      w = pic_w * k;
      h = pic_h * k;
      break;
    }
    case 2:
      w = cell_w;
      h = cell_h;
      break;
    case 3:
      w = pic_w;
      h = pic_h;
      break;
    case 4:
      // The comparisons are negated so that a NaN size is refused as well.
      if (!(size.width_px > 0) || !(size.height_px > 0))
        return Status::InvalidArgument("a custom picture size needs a positive height and width");
      w = size.width_px * kPointsPerPixel;
      h = size.height_px * kPointsPerPixel;
      break;
    default:
      return Status::InvalidArgument("unknown picture size mode " + std::to_string(size.mode) + " (1 to 4)");
  }
  // A picture reaching past the sheet's last column or row is refused (a
  // custom size of 1e12 pixels would place nothing anyone can see).
  if (!(ws.column_left(col) + w <= ws.column_left(kMaxCols)) || !(ws.row_top(row) + h <= ws.row_top(kMaxRows)))
    return Status::InvalidArgument("a picture of " + std::to_string(std::lround(std::min(w, 1e15) / kPointsPerPixel)) +
                                   "x" + std::to_string(std::lround(std::min(h, 1e15) / kPointsPerPixel)) +
                                   " pixels (width x height) reaches past the sheet's last column or row");
  // Erasing by name before adding means that calculating the cell again replaces its picture
  // rather than stacking another.
  const std::string name = cell_picture_name(row, col);
  auto& shapes = ws.shapes();
  shapes.erase(std::remove_if(shapes.begin(), shapes.end(), [&](const Shape& s) { return s.name == name; }),
               shapes.end());
  Shape s;
  s.kind = Shape::Kind::kPicture;
  s.anchor = Shape::Anchor::kTwoCell;
  s.name = name;
  s.left = ws.column_left(col);
  s.top = ws.row_top(row);
  s.width = w;
  s.height = h;
  s.picture_data = picture.data;
  // An empty format is stored as png.
  s.picture_format = picture.format.empty() ? "png" : picture.format;
  ws.add_shape(std::move(s));
  return Status::Ok();
}

}  // namespace bx
