// Drawing parts of an .xlsx package (xl/drawings/drawingN.xml): the anchors
// of a sheet's charts, pictures and shapes, read into the model's Shape list
// (position in points) and written back. Anchors the model loaded are copied
// from the original XML with only what changed rewritten (position, size,
// name), so chart references and picture data stay intact; objects made in
// the model are written as plain rectangles.
// Host thread only. Malformed drawing XML gives no shapes (the part is then
// carried through unchanged by the package).
#pragma once

#include <string>
#include <vector>

#include "host/book/workbook.h"
#include "host/xlsx/package.h"

namespace bx::xlsx {

// Reads the anchors of `xml` (the drawing part `part`, whose relationships
// are `rels`) into ws.shapes() and st.shape_sources. False when the XML does
// not parse.
bool read_drawing(Worksheet& ws, XlsxSheetState& st, const std::string& part, const std::string& xml,
                  const std::vector<XlsxRel>& rels);

// The drawing XML for ws.shapes(); `st` (may be null) holds the original XML.
// `picture_rels` (may be null) gives, by shape index, the relationship id of
// a picture made here (its media part); such shapes are written as pictures,
// other new shapes as rectangles.
std::string write_drawing(const Worksheet& ws, const XlsxSheetState* st,
                          const std::vector<std::string>* picture_rels = nullptr);

}  // namespace bx::xlsx
