// Pictures returned by worksheet functions, placed over their calling cell
// (what the spreadsheet does with a function that returns an image).
//
// The picture becomes a Shape of kind kPicture named "BxPicture <cell>"
// (e.g. "BxPicture K11"), anchored at the cell's top-left corner and moving
// and sizing with the cells; calculating the cell again replaces it. The
// .xlsx writer saves it as a real picture (xl/media) of the sheet's drawing.
//
// Size modes (the picture dialogs' choices):
//   1  fit within the cell, keeping the aspect ratio
//   2  stretch or shrink to the cell
//   3  the picture's own size (pixels at 96 dpi)
//   4  `width_px` x `height_px` as given (pixels at 96 dpi)
// Host thread only.
#pragma once

#include <string>

#include "core/status.h"

namespace bx {

class Worksheet;

struct CellPicture {
  std::string data;    // the encoded file
  std::string format;  // "png", "jpeg", "gif", "bmp"
  int width_px = 0, height_px = 0;
};

struct PictureSize {
  int mode = 3;
  double height_px = 0, width_px = 0;  // mode 4
};

// The shape's name for the cell at row, col (0-based).
std::string cell_picture_name(int row, int col);

// What a progress line shows for the cell at row, col once a function left
// it empty under its picture: "图片 png" (the picture's format); "" when no
// picture of the cell is there.
std::string cell_picture_text(Worksheet& ws, int row, int col);

// Places `picture` over the cell, replacing the picture placed there before.
// InvalidArgument for an unknown mode, or a custom size that is not positive.
Status place_cell_picture(Worksheet& ws, int row, int col, const CellPicture& picture, const PictureSize& size);

}  // namespace bx
