/*
 * Captures the current selection as a PNG. It classifies the selection by a type name and renders
 * either a block of cells or a set of shapes onto the clipboard. It then reads the picture back
 * from the clipboard, asks for a save path and writes the file. A single-cell selection captures
 * every shape on the sheet, while an unusable selection or an empty picture ends the run through
 * nothing_done.
 */
#include "workbook/capture.h"

#include <algorithm>
#include <stdexcept>

#include "host/application.h"
#include "host/calc/context.h"
#include "host/services/services.h"
#include "host/services/utils.h"
#include "host/book/workbook.h"
#include "host/log.h"
#include "workbook/picture_render.h"

namespace bx::workbook {

namespace {

// The selection as the command sees it: when the host has recorded none (a
// workbook just opened), the active sheet's saved selection or active cell.
Selection current_selection(const Application& app, const Worksheet& sheet) {
  Selection sel = app.selection();
  // A shapes or chart-area selection is kept only when it names a shape, so later code may take
  // the first shape name.
  if (sel.kind == Selection::Kind::kCells && !sel.areas.empty()) return sel;
  if (sel.kind == Selection::Kind::kShapes && !sel.shapes.empty()) return sel;
  if (sel.kind == Selection::Kind::kChartArea && !sel.shapes.empty()) return sel;
  sel.kind = Selection::Kind::kCells;
  sel.shapes.clear();
  sel.areas = sheet.selected();
  // With neither a recorded nor a saved selection, the active cell alone is used.
  if (sel.areas.empty()) {
    CellRef c = sheet.active_cell();
    sel.areas = {RangeRef{c.row, c.col, c.row, c.col}};
  }
  return sel;
}

std::string shape_type_name(const Shape& s) {
  switch (s.kind) {
    case Shape::Kind::kChart: return "ChartObject";
    case Shape::Kind::kPicture: return "Picture";
    case Shape::Kind::kGroup: return "GroupObject";
    case Shape::Kind::kShape: return "Rectangle";
    default: return "Shape";
  }
}

std::vector<const Shape*> shapes_named(Worksheet& sheet, const std::vector<std::string>& names) {
  std::vector<const Shape*> out;
  for (const auto& n : names) {
    const Shape* s = sheet.shape(n);
    if (!s) throw std::runtime_error("no drawing object named " + n + " on sheet " + sheet.name());
    out.push_back(s);
  }
  return out;
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

constexpr const char* kNoShapes = "没有发现本页有图形可截";

}  // namespace

// 14 digits (year through second) fit the 32-byte buffer.
std::string capture_default_name(const std::tm& t) {
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &t);
  return std::string("excel截图") + buf;
}

std::string selection_type_name(const Application& app) {
  Worksheet* sheet = app.active_sheet();
  if (!sheet) return "Nothing";
  Selection sel = current_selection(app, *sheet);
  switch (sel.kind) {
    case Selection::Kind::kCells: return "Range";
    case Selection::Kind::kChartArea: return "ChartArea";
    case Selection::Kind::kShapes: {
      if (sel.shapes.size() > 1) return "DrawingObjects";
      // current_selection keeps kShapes only with at least one name, so index 0 exists.
      const Shape* s = sheet->shape(sel.shapes[0]);
      return s ? shape_type_name(*s) : "Shape";
    }
    default: return "Nothing";
  }
}

void capture(CommandContext& ctx) {
  Application& app = ctx.app();
  Services& services = ctx.services();
  Worksheet* sheet = app.active_sheet();
  if (!sheet) throw std::runtime_error("no active worksheet to capture");
  const Selection sel = current_selection(app, *sheet);
  // Derived from a second call to current_selection, with the same sources as sel.
  const std::string type = selection_type_name(app);

  // Nothing captured: told to the user, and to the caller (no save).
  auto nothing = [&](const std::string& why) {
    utils::MsgBox(why);
    // Reported to the caller, so the run counts as having done nothing.
    ctx.nothing_done(why);
  };
  auto put_on_clipboard = [&](Picture p) {
    services.clipboard_clear();
    services.clipboard_set_picture(std::move(p));
  };

  if (contains(type, "Range")) {
    const std::string address = SheetRange{sheet, sel.areas}.address();
    const auto dollars = std::count(address.begin(), address.end(), '$');
    // Exactly two '$', as a lone absolute cell like $A$1 has, is taken as no real choice: every
    // shape on the sheet is selected and captured.
    if (dollars == 2) {
      if (sheet->shapes().empty()) return nothing(kNoShapes);
      std::vector<std::string> names;
      for (const Shape& s : sheet->shapes()) names.push_back(s.name);
      app.set_selection(Selection{Selection::Kind::kShapes, {}, names});
      put_on_clipboard(render_shapes(*sheet, shapes_named(*sheet, names)));
      utils::MsgBox("您没选择任务图表，因此截取整个sheet" + std::to_string(sheet->shapes().size()) + "个图表。");
    } else {
      // Several areas: their common bounding block.
      RangeRef box = sel.areas.front();
      for (const RangeRef& r : sel.areas) {
        box.r0 = std::min(box.r0, r.r0);
        box.c0 = std::min(box.c0, r.c0);
        box.r1 = std::max(box.r1, r.r1);
        box.c1 = std::max(box.c1, r.c1);
      }
      put_on_clipboard(render_cells(*sheet, box));
    }
  } else if (contains(type, "DrawingObjects")) {
    put_on_clipboard(render_shapes(*sheet, shapes_named(*sheet, sel.shapes)));
    utils::MsgBox("您选取了" + std::to_string(sel.shapes.size()) + "个图表，开始截图");
  } else if (contains(type, "ChartArea")) {
    put_on_clipboard(render_shapes(*sheet, shapes_named(*sheet, {sel.shapes.front()})));
    utils::MsgBox("您选取一个图,正在开始截图");
  } else {
    // Any other type is refused; a sheet without shapes gets the no-shapes message instead.
    if (sheet->shapes().empty()) return nothing(kNoShapes);
    return nothing("您选取的对象类型是" + type + ",无法截图，请重新选择");
  }

  // The picture is read back from the clipboard, not taken from the render, and a missing or
  // zero-sized one ends the run.
  std::optional<Picture> picture = services.clipboard_picture();
  if (!picture || picture->width <= 0 || picture->height <= 0) return nothing("剪贴板上没有图片。");

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  auto chosen = services.pick_save_file("保存图片", capture_default_name(local),
                                        {"PNG files (*.png)|*.png", "All Files (*.*)|*.*"});
  // A cancelled dialog ends the run with no message.
  if (!chosen) return;
  std::filesystem::path path = *chosen;
  // The dialog's default extension.
  if (!path.has_extension()) path += ".png";
  std::string ext = path.extension().string();
  // Lowercased, so ".PNG" is accepted; ".jpg" throws.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext != ".png") throw std::runtime_error("unknown image format for " + path.string() + " (only .png is written)");
  // A write failure is logged and shown in an error box, and the command returns without throwing.
  if (Status s = write_png(*picture, path); !s.ok()) {
    // A failure: the command's caller reports it as one.
    log::warning("capture: " + s.message());
    services.error_box("无法保存图片到文件 '" + path.string() + "'。");
    return;
  }
  utils::MsgBox("图片已保存到：" + path.string());
}

}  // namespace bx::workbook
