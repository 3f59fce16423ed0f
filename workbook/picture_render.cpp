/*
 * Draws sheet cells or sheet shapes into an RGBA Picture with cairo, and writes Pictures as PNG.
 * render_cells measures cell edges from column widths and row heights, paints white, then draws
 * fills, grid lines and text in that order. render_shapes fits the shapes' bounding box within the
 * pixel limit and draws each shape as a box, charts getting a plot frame and a title read from the
 * chart part. Both draw on a cairo ARGB32 surface and convert it with to_picture, while encode_png
 * converts back with from_picture, since cairo keeps premultiplied alpha and Picture straight
 * RGBA.
 */
#include "workbook/picture_render.h"

#include <cairo.h>
#include <fcntl.h>
#include <pugixml.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/excel_date.h"
#include "host/files/atomic_file.h"
#include "host/xlsx/package.h"
#include "host/xlsx/xml_tree.h"

namespace bx::workbook {

namespace {

constexpr const char* kFont = "Noto Sans CJK SC";
// 11 × 96 / 72 ≈ 14.67 pixels at 96 dots per inch.
constexpr double kFontPixels = 11.0 * 96.0 / 72.0;  // 11 points

// The deleters let unique_ptr release cairo surfaces and contexts on every return path.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// Treats the low byte as red and the third byte as blue, so 0x0000FF paints red and 0xFF0000
// paints blue.
void set_rgb(cairo_t* cr, long excel_color) {
  cairo_set_source_rgb(cr, (excel_color & 0xFF) / 255.0, ((excel_color >> 8) & 0xFF) / 255.0,
                       ((excel_color >> 16) & 0xFF) / 255.0);
}

// Plain 0xRRGGBB order.
void set_hex(cairo_t* cr, unsigned rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// Cairo's premultiplied native-endian ARGB to straight RGBA bytes.
Picture to_picture(cairo_surface_t* surface) {
  // Flushing puts any pending cairo drawing into the pixel data before it is read.
  cairo_surface_flush(surface);
  Picture p;
  p.width = cairo_image_surface_get_width(surface);
  p.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  p.rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
  for (int y = 0; y < p.height; ++y) {
    // Rows are stride bytes apart, which can exceed width × 4, so each row starts from its own
    // offset.
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < p.width; ++x) {
      uint32_t px = row[x];
      unsigned a = px >> 24, r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
      // Undoes premultiplication: a = 128 with stored r = 64 gives 64 × 255 / 128 = 127; alpha 0
      // is skipped to avoid dividing by zero, and 255 needs no change.
      if (a != 0 && a != 255) {
        r = r * 255 / a;
        g = g * 255 / a;
        b = b * 255 / a;
      }
      unsigned char* out = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
      out[0] = static_cast<unsigned char>(r);
      out[1] = static_cast<unsigned char>(g);
      out[2] = static_cast<unsigned char>(b);
      out[3] = static_cast<unsigned char>(a);
    }
  }
  return p;
}

SurfacePtr from_picture(const Picture& p) {
  // A zero-sized picture still gets a 1 × 1 surface, left as created since the loops do not run.
  SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(p.width, 1), std::max(p.height, 1)));
  // Flush before writing pixels directly and mark_dirty afterwards, so cairo's view of the surface
  // matches the new data.
  cairo_surface_flush(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  for (int y = 0; y < p.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < p.width; ++x) {
      const unsigned char* in = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
      unsigned a = in[3];
      // Premultiplies, the inverse of to_picture up to rounding: r = 255 with a = 128 stores 128.
      unsigned r = in[0] * a / 255, g = in[1] * a / 255, b = in[2] * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

void select_font(cairo_t* cr, bool bold, bool italic, double size) {
  cairo_select_font_face(cr, kFont, italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

// Text centred in a box, clipped to it.
void centred_text(cairo_t* cr, const std::string& text, double x, double y, double w, double h) {
  if (text.empty()) return;
  cairo_save(cr);
  cairo_rectangle(cr, x, y, w, h);
  cairo_clip(cr);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text.c_str(), &ext);
  // Centred horizontally by the advance width; the baseline sits about 0.35 of the font size below
  // the box's middle.
  cairo_move_to(cr, x + (w - ext.x_advance) / 2, y + (h + kFontPixels * 0.7) / 2);
  cairo_show_text(cr, text.c_str());
  cairo_restore(cr);
}

std::string general_number(double d) {
  // Whole numbers under 1e11 print with no decimals, so 90 gives "90".
  if (d == std::floor(d) && std::fabs(d) < 1e11) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  // General shows up to 11 characters; ten significant digits is close.
  char buf[40];
  // %.10G gives ten significant digits and switches to exponent form for large or small values:
  // 1.5e12, whole but too large for the first branch, gives "1.5E+12".
  std::snprintf(buf, sizeof buf, "%.10G", d);
  std::string s = buf;
  auto e = s.find('E');
  std::string mant = e == std::string::npos ? s : s.substr(0, e);
  if (mant.find('.') != std::string::npos) {
    while (!mant.empty() && mant.back() == '0') mant.pop_back();
    if (!mant.empty() && mant.back() == '.') mant.pop_back();
  }
  // Zeros are trimmed from the mantissa only, and the exponent is appended unchanged.
  return e == std::string::npos ? mant : mant + s.substr(e);
}

}  // namespace

// 7 pixels per character plus 5 of padding, so a width of 8.43 gives 64.
int column_pixels(double width_chars) { return static_cast<int>(std::lround(width_chars * 7.0 + 5.0)); }

// 96 pixels per 72 points, so 15 points gives 20.
int points_to_pixels(double points) { return static_cast<int>(std::lround(points * 96.0 / 72.0)); }

std::string shown_text(const Value& v, const std::string& fmt) {
  // A value stored as a date, or a number under a date format, prints as year/month/day without
  // zero padding, e.g. "2024/3/1"; hours and minutes appear only when the time is not midnight,
  // and seconds never do.
  if (v.is_date() || (v.is_numeric() && is_date_format(fmt))) {
    CalendarDateTime d = excel_serial_to_date(v.as_number());
    char buf[48];
    if (d.hour || d.minute || d.second)
      std::snprintf(buf, sizeof buf, "%d/%d/%d %d:%02d", d.year, d.month, d.day, d.hour, d.minute);
    else
      std::snprintf(buf, sizeof buf, "%d/%d/%d", d.year, d.month, d.day);
    return buf;
  }
  // Numbers under the General or an empty format use general_number; every other value and format
  // goes to display_text.
  if (v.is_numeric() && (fmt == "General" || fmt.empty())) return general_number(v.as_number());
  return display_text(v, fmt);
}

Picture render_cells(const Worksheet& sheet, const RangeRef& area) {
  RangeRef a = area;
  auto used = sheet.used_range();
  // Whole columns or rows stop at the used range's last row or column, never before the area's
  // start; with no used range they shrink to the start row or column.
  if (a.whole_columns() || a.whole_rows()) {
    if (a.whole_columns()) a.r1 = used ? std::max(a.r0, used->r1) : a.r0;
    if (a.whole_rows()) a.c1 = used ? std::max(a.c0, used->c1) : a.c0;
  }
  std::vector<int> xs{0}, ys{0};  // cell edges in pixels
  // Edges stop once past kMaxPixels, so a huge area is cut off; xs[k] and xs[k + 1] bound column
  // k.
  for (int c = a.c0; c <= a.c1 && xs.back() < kMaxPixels; ++c) {
    double w = sheet.column_width(c);
    // A negative width falls back to the sheet's default column width; heights below do the same.
    xs.push_back(xs.back() + column_pixels(w < 0 ? sheet.default_column_width() : w));
  }
  for (int r = a.r0; r <= a.r1 && ys.back() < kMaxPixels; ++r) {
    double h = sheet.row_height(r);
    ys.push_back(ys.back() + points_to_pixels(h < 0 ? sheet.default_row_height() : h));
  }
  // The extra pixel holds the last grid line, which is drawn at x + 0.5.
  const int width = std::min(xs.back(), kMaxPixels) + 1, height = std::min(ys.back(), kMaxPixels) + 1;
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  ContextPtr cr(cairo_create(surface.get()));
  cairo_t* c = cr.get();
  set_hex(c, 0xFFFFFF);
  cairo_paint(c);

  // ncols and nrows count only the columns and rows that got edges, which may be fewer than the
  // area after the pixel cut.
  const int ncols = static_cast<int>(xs.size()) - 1, nrows = static_cast<int>(ys.size()) - 1;
  // Fills first, then grid lines, then text on top.
  for (int r = 0; r < nrows; ++r)
    for (int k = 0; k < ncols; ++k) {
      const CellStyle& st = sheet.style(a.r0 + r, a.c0 + k);
      // A negative fill colour skips the fill, leaving the white background.
      if (st.fill_color < 0) continue;
      set_rgb(c, st.fill_color);
      cairo_rectangle(c, xs[k], ys[r], xs[k + 1] - xs[k], ys[r + 1] - ys[r]);
      cairo_fill(c);
    }
  set_hex(c, 0xD4D4D4);
  cairo_set_line_width(c, 1.0);
  for (int x : xs) {
    // Half-pixel offsets put each 1-pixel line on a single pixel column instead of spreading it
    // over two.
    cairo_move_to(c, x + 0.5, 0);
    cairo_line_to(c, x + 0.5, ys.back() + 1);
  }
  for (int y : ys) {
    cairo_move_to(c, 0, y + 0.5);
    cairo_line_to(c, xs.back() + 1, y + 0.5);
  }
  cairo_stroke(c);

  for (int r = 0; r < nrows; ++r)
    for (int k = 0; k < ncols; ++k) {
      const Value& v = sheet.value(a.r0 + r, a.c0 + k);
      if (v.is_empty()) continue;
      const CellStyle& st = sheet.style(a.r0 + r, a.c0 + k);
      std::string text = shown_text(v, st.number_format);
      if (text.empty()) continue;
      select_font(c, st.bold, st.italic, kFontPixels);
      cairo_text_extents_t ext;
      cairo_text_extents(c, text.c_str(), &ext);
      const double x0 = xs[k], x1 = xs[k + 1], y1 = ys[r + 1];
      double x = x0 + 3;
      // Numbers align right and booleans and errors centre, each 3 pixels inside the cell; other
      // text aligns left.
      if (v.is_numeric()) x = x1 - 3 - ext.x_advance;
      else if (v.is_bool() || v.is_error()) x = (x0 + x1 - ext.x_advance) / 2;
      cairo_save(c);
      // The clip starts one pixel in so text never covers the grid lines, and overflowing text is
      // cut at the cell edge.
      cairo_rectangle(c, x0 + 1, ys[r] + 1, x1 - x0 - 1, y1 - ys[r] - 1);
      cairo_clip(c);
      if (st.font_color >= 0) set_rgb(c, st.font_color);
      else set_hex(c, 0x000000);
      // The baseline sits 5 pixels above the cell's bottom edge; the underline runs 2.5 pixels
      // below it, as long as the text's advance.
      const double baseline = y1 - 5;
      cairo_move_to(c, x, baseline);
      cairo_show_text(c, text.c_str());
      if (st.underline) {
        cairo_move_to(c, x, baseline + 2.5);
        cairo_line_to(c, x + ext.x_advance, baseline + 2.5);
        cairo_stroke(c);
      }
      cairo_restore(c);
    }
  return to_picture(surface.get());
}

std::string chart_title(const Worksheet& sheet, const Shape& shape) {
  // The shape's name is the result for anything that is not a chart with a chart part, and for
  // every failure below.
  if (shape.kind != Shape::Kind::kChart || shape.chart_part.empty()) return shape.name;
  const auto& pkg = sheet.workbook() ? sheet.workbook()->package() : nullptr;
  if (!pkg) return shape.name;
  // A chart part takes kilobytes; one past a few megabytes is not read.
  auto chart = pkg->part_bytes(shape.chart_part, std::size_t{8} << 20);
  if (!chart.ok()) return shape.name;
  pugi::xml_document doc;
  if (!xml::load_checked(doc, *chart)) return shape.name;
  // Accepts both namespaces the chart elements may use.
  auto chart_ns = [](std::string_view ns) {
    return ns == "http://schemas.openxmlformats.org/drawingml/2006/chart" || ns == "http://purl.oclc.org/ooxml/drawingml/chart";
  };
  auto child = [&](const pugi::xml_node& parent, std::string_view want) {
    for (auto n : parent.children())
      if (xml::is_element(n, want, chart_ns)) return n;
    return pugi::xml_node();
  };
  // Looks for chart, then title, as direct children of the root element; child() of an empty node
  // finds nothing, so a missing level falls back to the name.
  pugi::xml_node title = child(child(doc.document_element(), "chart"), "title");
  if (!title) return shape.name;
  std::string text;
  // Rich text runs (a:t); for a title taken from a cell, its cached value (c:v).
  for (const char* want : {"t", "v"}) {
    // Every matching element under title is appended in document order; the outer loop stops after
    // the first kind that yields any text.
    for (auto n : title.select_nodes(".//*")) {
      const pugi::xml_node e = n.node();
      const bool of_ns = std::string_view(want) == "t" ? xlsx::is_drawingml_ns(xml::ns_of(e)) : chart_ns(xml::ns_of(e));
      if (of_ns && xml::local_name(e.name()) == want) text += xml::text_of(e);
    }
    if (!text.empty()) break;
  }
  return text.empty() ? shape.name : text;
}

Picture render_shapes(const Worksheet& sheet, const std::vector<const Shape*>& shapes) {
  // Bounding box of all shapes in points; with no shapes it is reset to 0, giving a 1 × 1 white
  // picture.
  double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
  for (const Shape* s : shapes) {
    left = std::min(left, s->left);
    top = std::min(top, s->top);
    right = std::max(right, s->left + s->width);
    bottom = std::max(bottom, s->top + s->height);
  }
  if (shapes.empty()) left = top = right = bottom = 0;
  double scale = 96.0 / 72.0;
  const double span = std::max(right - left, bottom - top) * scale;
  // Shrinks the scale so the longer side fits within kMaxPixels, keeping the aspect ratio.
  if (span > kMaxPixels) scale *= kMaxPixels / span;
  // A box 100 points wide is 133.3 pixels at 96/72, ceil gives 134, and the extra pixel for the
  // outline makes 135.
  const int width = std::max(1, static_cast<int>(std::ceil((right - left) * scale)) + 1);
  const int height = std::max(1, static_cast<int>(std::ceil((bottom - top) * scale)) + 1);
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  ContextPtr cr(cairo_create(surface.get()));
  cairo_t* c = cr.get();
  set_hex(c, 0xFFFFFF);
  cairo_paint(c);
  cairo_set_line_width(c, 1.0);
  for (const Shape* s : shapes) {
    // Positions are floored and offset by half a pixel for crisp 1-pixel outlines; sizes lose one
    // pixel and never drop below one.
    const double x = std::floor((s->left - left) * scale) + 0.5, y = std::floor((s->top - top) * scale) + 0.5;
    const double w = std::max(1.0, std::floor(s->width * scale) - 1), h = std::max(1.0, std::floor(s->height * scale) - 1);
    // Other shapes are light blue with a blue edge, charts white with a grey edge, and pictures
    // light grey with a grey edge.
    unsigned fill = 0xDDEBF7, edge = 0x5B9BD5;
    if (s->kind == Shape::Kind::kChart) fill = 0xFFFFFF, edge = 0xBFBFBF;
    else if (s->kind == Shape::Kind::kPicture) fill = 0xF2F2F2, edge = 0xA6A6A6;
    cairo_rectangle(c, x, y, w, h);
    set_hex(c, fill);
    // fill_preserve keeps the rectangle path so the edge stroke follows it.
    cairo_fill_preserve(c);
    set_hex(c, edge);
    cairo_stroke(c);
    if (s->kind == Shape::Kind::kChart) {
      // Plot area: a frame with a few value lines below the title.
      const double px = x + w * 0.1, py = y + h * 0.22, pw = w * 0.8, ph = h * 0.68;
      set_hex(c, 0xE0E0E0);
      // Five evenly spaced horizontal lines, from 22% to 90% of the box height.
      for (int i = 0; i <= 4; ++i) {
        cairo_move_to(c, px, std::floor(py + ph * i / 4) + 0.5);
        cairo_line_to(c, px + pw, std::floor(py + ph * i / 4) + 0.5);
      }
      cairo_stroke(c);
      set_hex(c, 0x404040);
      // Chart titles are bold at 14 points' worth of pixels, centred in the top fifth of the box;
      // other shapes show their name centred in the whole box.
      select_font(c, true, false, kFontPixels * 14.0 / 11.0);
      centred_text(c, chart_title(sheet, *s), x, y, w, h * 0.2);
    } else {
      set_hex(c, 0x404040);
      select_font(c, false, false, kFontPixels);
      centred_text(c, s->name, x, y, w, h);
    }
  }
  return to_picture(surface.get());
}

std::string encode_png(const Picture& p) {
  SurfacePtr s = from_picture(p);
  std::string out;
  // The callback appends each PNG chunk to `out` and always reports success.
  cairo_surface_write_to_png_stream(
      s.get(),
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  return out;
}

Status write_png(const Picture& p, const std::filesystem::path& path) {
  // The whole PNG is encoded in memory first, then handed to write_file_atomic, whose status is
  // returned.
  return write_file_atomic(path, encode_png(p));
}

}  // namespace bx::workbook
