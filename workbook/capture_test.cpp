/*
 * Tests the capture command end to end through a scripted Harness. Each test presets a save-file
 * answer, opens a workbook copy and runs the command. It then reads back the message boxes, the
 * scripted clipboard and dialog events, the selection left behind and the PNG on disk. read_png
 * decodes the written file with cairo so that pixel sizes and colours can be checked, and
 * count_rgb and count_dark count matching pixels. Other tests cover the default file name, the 8
 * MB limit on reading a chart part for its title, each selection kind with its message, and each
 * outcome of the save dialog.
 */
#include "workbook/capture.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include "host/xlsx/package.h"
#include "host/xlsx/reader.h"
#include "host/xlsx/workbook_file.h"
#include "host/xlsx/writer.h"
#include "workbook/picture_render.h"
#include "workbook/test_support.h"

namespace bx::workbook {
namespace {

using namespace testing;

// A decoded picture holds one 32-bit ARGB word per pixel, row after row, with no stride padding.
struct Png {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;
};

// Reads a PNG through cairo. A file that cannot be read leaves width and height at 0 and no
// pixels, so a test then fails on the size instead of crashing. The surface is destroyed on both
// paths.
Png read_png(const fs::path& p) {
  Png out;
  cairo_surface_t* s = cairo_image_surface_create_from_png(p.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    out.width = cairo_image_surface_get_width(s);
    out.height = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    // Rows are stride bytes apart in cairo's buffer, so each row start is computed before its
    // pixels are indexed. cairo keeps each pixel as a native 32-bit word with alpha in the top
    // byte.
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) out.argb.push_back(reinterpret_cast<uint32_t*>(data + y * stride)[x]);
  }
  cairo_surface_destroy(s);
  return out;
}

// Pixels of an exact colour (0xRRGGBB) and of dark ink.
int count_rgb(const Png& p, uint32_t rgb) {
  int n = 0;
  // Only the low 24 bits are compared, so alpha is ignored and 0xFFC7CE matches only that exact
  // colour.
  for (uint32_t px : p.argb) n += (px & 0xFFFFFF) == rgb;
  return n;
}
int count_dark(const Png& p) {
  int n = 0;
  // A pixel counts as dark when all three channels are below 100 out of 255. That counts text and
  // title ink but not light fills.
  for (uint32_t px : p.argb) n += ((px >> 16) & 0xFF) < 100 && ((px >> 8) & 0xFF) < 100 && (px & 0xFF) < 100;
  return n;
}

// scripted() is reached through const_cast because the harness is held const. The result lists the
// clipboard texts in order, such as "clear".
std::vector<std::string> clipboard_events(const Harness& h) { return const_cast<Harness&>(h).scripted().texts("clipboard"); }

TEST(Capture, DefaultNameIsTheLocalTimeStamp) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so this is 31 January 2025 at 09:30:05, giving the
  // 14 digits 20250131093005.
  t.tm_year = 125, t.tm_mon = 0, t.tm_mday = 31, t.tm_hour = 9, t.tm_min = 30, t.tm_sec = 5;
  EXPECT_EQ(capture_default_name(t), "excel截图20250131093005");
}

TEST(Capture, SingleCellOrWholeColumnTakesEveryShape) {
  struct Case {
    const char* what;
    bool whole_column;
  } cases[] = {{"active cell from the file", false}, {"whole column $A:$A", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Harness h(nlohmann::json{{"pick_save_file", {(dir / "shot").string()}}});
    Workbook* book = h.open_copy("charts.xlsx", dir.path());
    ASSERT_NE(book, nullptr);
    // Only the whole-column case replaces the selection; the other case runs with the active cell
    // stored in charts.xlsx.
    if (c.whole_column) h.app().set_selection({Selection::Kind::kCells, {*parse_area("A:A")}, {}});
    h.run("capture");
    const std::string png = (dir / "shot.png").string();
    EXPECT_EQ(h.messages(),
              (std::vector<std::string>{"您没选择任务图表，因此截取整个sheet5个图表。", "图片已保存到：" + png}));
    // The command leaves every shape of the sheet selected, which is five in charts.xlsx.
    EXPECT_EQ(h.app().selection().kind, Selection::Kind::kShapes);
    EXPECT_EQ(h.app().selection().shapes.size(), 5u);
    // Emptied only just before the copy; the picture stays afterwards.
    auto clip = clipboard_events(h);
    // Two clipboard events are expected: the clear, then the picture copy.
    ASSERT_EQ(clip.size(), 2u);
    EXPECT_EQ(clip[0], "clear");
    ASSERT_TRUE(h.services().clipboard_picture().has_value());
    auto save = h.scripted().events();
    auto it = std::find_if(save.begin(), save.end(), [](const auto& e) { return e.kind == "pick_save_file"; });
    ASSERT_NE(it, save.end());
    // rfind at position 0 checks that the offered name starts with the prefix. The 14 extra bytes
    // are the yyyymmddHHMMSS stamp.
    EXPECT_EQ(it->text.rfind("excel截图", 0), 0u);
    EXPECT_EQ(it->text.size(), std::string("excel截图").size() + 14);

    Png p = read_png(png);
    // The charts' bounding box at 96 dpi.
    double right = 0, bottom = 0;
    for (const Shape& s : book->sheet(0)->shapes()) {
      right = std::max(right, s.left + s.width);
      bottom = std::max(bottom, s.top + s.height);
    }
    EXPECT_NEAR(p.width, right * 96 / 72, 2);
    EXPECT_NEAR(p.height, bottom * 96 / 72, 2);
    EXPECT_GT(count_dark(p), 50);  // the titles
  }
}

// A chart's title is read from its part, which takes kilobytes: a part
// past 8 MB is not read (the chart shows its name), whether the part is
// left in the file read or held in memory.
TEST(Capture, AChartTitleIsReadFromAPartOfAtMost8Mb) {
  TempDir dir;
  auto fixture = read_xlsx(testdata("charts.xlsx"));
  ASSERT_TRUE(fixture.ok()) << fixture.status().message();
  auto parts = build_xlsx_parts(**fixture);
  ASSERT_TRUE(parts.ok()) << parts.status().message();
  const std::string chart = "xl/charts/chart1.xml", end = "</chartSpace>";
  // The book with chart1's part padded with blanks to `size` bytes.
  auto padded = [&](std::size_t size) {
    std::map<std::string, std::string> p(parts->begin(), parts->end());
    std::string& x = p[chart];
    // The blanks go just before the last closing tag, so the XML stays well formed and the part
    // becomes exactly `size` bytes. For example, a 3000-byte part padded to 8 MB gets 8388608 -
    // 3000 blanks.
    x.insert(x.rfind(end), size - x.size(), ' ');
    return p;
  };
  const struct {
    const char* what;
    std::size_t size;
    const char* title;
  } cases[] = {{"8 MB", std::size_t{8} << 20, "二"}, {"a byte more", (std::size_t{8} << 20) + 1, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // held keeps every part in memory. Saving it and reading the file back gives left, whose chart
    // part stays in the package's archived set.
    auto held = read_xlsx_parts(padded(c.size), "book.xlsx");
    ASSERT_TRUE(held.ok()) << held.status().message();
    const fs::path file = dir.path() / "padded.xlsx";
    ASSERT_TRUE(save_workbook_as(**held, file).ok());
    auto left = read_xlsx(file);
    ASSERT_TRUE(left.ok()) << left.status().message();
    for (const Workbook* book : {held->get(), left->get()}) {
      // The archived count tells the two read paths apart: 1 for the book read from the file, 0
      // for the one built from parts.
      ASSERT_EQ(book->package()->archived.count(chart), book == left->get() ? 1u : 0u);
      const Worksheet* sheet = nullptr;
      const Shape* shape = nullptr;
      // This finds the sheet and shape whose chart_part is chart1; if several match, the last one
      // wins.
      for (std::size_t i = 0; i < book->sheet_count(); ++i)
        for (const Shape& s : book->sheet(i)->shapes())
          if (s.chart_part == chart) sheet = book->sheet(i), shape = &s;
      ASSERT_NE(shape, nullptr);
      EXPECT_EQ(chart_title(*sheet, *shape), *c.title ? std::string(c.title) : shape->name);
    }
  }
}

TEST(Capture, CellBlockRendersAtColumnWidthsAndRowHeights) {
  TempDir dir;
  Harness h(nlohmann::json{{"pick_save_file", {(dir / "cells.png").string()}}});
  Workbook* book = h.open_copy("cells.xlsx", dir.path());
  ASSERT_NE(book, nullptr);
  h.run("capture");
  const std::string png = (dir / "cells.png").string();
  EXPECT_EQ(h.messages(), std::vector<std::string>{"图片已保存到：" + png});
  Png p = read_png(png);
  // Columns of file widths 20, default and 14 are 140, 64 and 98 pixels wide
  // on screen; rows 30 points then 15 (40 and 20 pixels).
  EXPECT_EQ(p.width, 140 + 64 + 98 + 1);
  EXPECT_EQ(p.height, points_to_pixels(30) + 4 * points_to_pixels(15) + 1);
  EXPECT_GT(count_rgb(p, 0xFFC7CE), 500);  // the fill of A5
  EXPECT_GT(count_dark(p), 200);           // the text
}

TEST(Capture, SelectionKindsAndTheirMessages) {
  struct Case {
    const char* what;
    const char* sheet;
    Selection sel;
    std::vector<std::string> messages;  // before the save message
    // copies tells whether a picture is taken and saved; when it is false, the command ends with
    // nothing done.
    bool copies;
  } cases[] = {
      {"two shapes", "图表", {Selection::Kind::kShapes, {}, {"Chart 1", "Chart 3"}}, {"您选取了2个图表，开始截图"}, true},
      {"a chart", "图表", {Selection::Kind::kChartArea, {}, {"Chart 2"}}, {"您选取一个图,正在开始截图"}, true},
      {"one chart object", "图表", {Selection::Kind::kShapes, {}, {"Chart 2"}},
       {"您选取的对象类型是ChartObject,无法截图，请重新选择"}, false},
      {"a cell, no shapes", "表格", {Selection::Kind::kCells, {RangeRef{1, 1, 1, 1}}, {}}, {"没有发现本页有图形可截"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Harness h(nlohmann::json{{"pick_save_file", {(dir / "x.png").string()}}});
    // Only the 表格 case uses cells.xlsx, which has no shapes; the other cases use the chart sheet
    // of charts.xlsx.
    Workbook* book = h.open_copy(std::string(c.sheet) == "表格" ? "cells.xlsx" : "charts.xlsx", dir.path());
    ASSERT_NE(book, nullptr);
    std::vector<std::string> names;
    for (const Shape& s : book->active_sheet()->shapes()) names.push_back(s.name);
    Selection sel = c.sel;
    for (auto& n : sel.shapes) {
      // Fixture charts are named by the reader; pick by position in the list.
      int k = n.back() - '1';
      ASSERT_LT(k, static_cast<int>(names.size()));
      n = names[k];
    }
    h.app().set_selection(sel);
    // A 1 by 1 picture is put on the clipboard first. A capture replaces it with a larger picture,
    // so its size shows whether the clipboard was touched.
    Picture before{1, 1, {1, 2, 3, 255}};
    h.services().clipboard_set_picture(before);
    h.run("capture");
    auto msgs = h.messages();
    std::vector<std::string> want = c.messages;
    if (c.copies) want.push_back("图片已保存到：" + (dir / "x.png").string());
    EXPECT_EQ(msgs, want);
    // Nothing captured: the command says so, and its caller saves nothing.
    if (c.copies) EXPECT_EQ(h.nothing_done_why(), std::nullopt);
    else EXPECT_EQ(h.nothing_done_why(), c.messages.back());
    auto pic = h.services().clipboard_picture();
    ASSERT_TRUE(pic.has_value());
    // The user's clipboard is kept when nothing is captured.
    EXPECT_EQ(pic->width == 1 && pic->height == 1, !c.copies);
    EXPECT_EQ(fs::exists(dir / "x.png"), c.copies);
  }
}

TEST(Capture, SaveDialogOutcomes) {
  struct Case {
    const char* what;
    nlohmann::json answer;  // relative to the temp folder; null: cancelled
    std::string last_message;  // "{}" replaced by the path; empty: none after the copy
    std::string box_title = "提示";  // "错误": the command failed
  } cases[] = {
      {"cancelled", nullptr, ""},
      {"folder missing", "missing/x.png", "无法保存图片到文件 '{}'。", "错误"},
      {"existing file replaced", "old.png", "图片已保存到：{}"},
      {"capitals in the extension", "shot.PNG", "图片已保存到：{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // old.png holds three bytes of text, not a PNG, so a readable picture there afterwards shows
    // that the file was replaced.
    write_file(dir / "old.png", "old");
    // A null answer is passed on as null, meaning the dialog is cancelled; otherwise the relative
    // name is joined to the temp folder.
    nlohmann::json answers = {{"pick_save_file", {c.answer.is_null() ? c.answer : nlohmann::json((dir / c.answer.get<std::string>()).string())}}};
    Harness h(answers);
    ASSERT_NE(h.open_copy("cells.xlsx", dir.path()), nullptr);
    h.run("capture");
    auto msgs = h.messages();
    // Cancelling ends with no message at all, yet the picture already copied stays on the
    // clipboard.
    if (c.last_message.empty()) {
      EXPECT_TRUE(msgs.empty());
      EXPECT_TRUE(h.services().clipboard_picture().has_value());
      continue;
    }
    std::string path = (dir / c.answer.get<std::string>()).string();
    std::string want = c.last_message;
    want.replace(want.find("{}"), 2, path);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], want);
    auto events = h.scripted().events();
    auto box = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.kind == "message_box"; });
    ASSERT_NE(box, events.end());
    EXPECT_EQ(box->title, c.box_title);
    // Even a failed write is not reported as nothing done; only the error box tells the user.
    EXPECT_EQ(h.nothing_done_why(), std::nullopt);
    // Only a success message starts with 图片; in the error case there is no file to read.
    if (want.rfind("图片", 0) == 0) {
      EXPECT_GT(read_png(path).width, 0);
    }
  }
}

TEST(Capture, UnknownImageExtensionReachesTheHost) {
  TempDir dir;
  Harness h(nlohmann::json{{"pick_save_file", {(dir / "x.jpg").string()}}});
  ASSERT_NE(h.open_copy("cells.xlsx", dir.path()), nullptr);
  // The .jpg answer does not become a message box. The runtime_error reaches the caller of run,
  // and no file is created.
  EXPECT_THROW(h.run("capture"), std::runtime_error);
  EXPECT_FALSE(fs::exists(dir / "x.jpg"));
}

}  // namespace
}  // namespace bx::workbook
