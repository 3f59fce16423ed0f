/*
 * Checks grid placement in two ways. The first turns boxes into shapes and compares the results in
 * collection order. The second runs the reorganize_charts command on charts.xlsx, including the
 * sheet with tops exactly 50 points apart, the single-chart sheet, and a save and reread. When
 * openpyxl or LibreOffice is present, the saved file is also inspected with them.
 */
#include "workbook/chart_grid.h"

#include <gtest/gtest.h>

#include "workbook/test_support.h"
#include "host/xlsx/workbook_file.h"

namespace bx::workbook {
namespace {

using namespace testing;

struct Box {
  double top, left, width, height;
};

// Pointers are taken only after every push_back, so growing the vector cannot leave them dangling.
// Results are read back in input order.
std::vector<Box> arrange(std::vector<Box> boxes) {
  std::vector<Shape> shapes;
  for (const Box& b : boxes) {
    Shape s;
    s.top = b.top, s.left = b.left, s.width = b.width, s.height = b.height;
    shapes.push_back(s);
  }
  std::vector<Shape*> ptrs;
  for (Shape& s : shapes) ptrs.push_back(&s);
  arrange_in_grid(ptrs);
  std::vector<Box> out;
  for (const Shape& s : shapes) out.push_back({s.top, s.left, s.width, s.height});
  return out;
}

// Each case lists shapes in collection order. In the overlap case the negative gap of -40 is
// clamped to 0, so the second shape sits at left 100, right after the first.
TEST(ChartGrid, PlacesShapesByTheGridRules) {
  struct Case {
    const char* what;
    std::vector<Box> in, want;  // collection order
  } cases[] = {
      {"tops 30 apart: one row, horizontal gap",
       {{0, 0, 100, 50}, {30, 150, 80, 40}},
       {{0, 0, 100, 50}, {0, 150, 100, 50}}},
      {"tops exactly 50 apart: one column, vertical gap",
       {{0, 10, 100, 40}, {50, 20, 80, 30}},
       {{0, 10, 100, 40}, {50, 10, 100, 40}}},
      {"overlap: gap 0, edge to edge",
       {{0, 0, 100, 50}, {10, 60, 100, 50}},
       {{0, 0, 100, 50}, {0, 100, 100, 50}}},
      {"three on top, two below, scrambled",
       {{210, 0, 10, 10}, {40, 300, 30, 30}, {0, 100, 50, 20}, {20, 0, 40, 25}, {200, 50, 10, 10}},
       // Order: (0,0)=top20 shape, (0,100), (0,300), then (200,50), (210,0) -> sorted by top then left.
       {{25 + 60, 40 + 60, 40, 25}, {0, 200, 40, 25}, {0, 100, 40, 25}, {0, 0, 40, 25}, {25 + 60, 0, 40, 25}}},
      {"equal tops: ordered by left after alignment",
       {{0, 200, 60, 30}, {0, 0, 50, 20}},
       {{0, 200, 50, 20}, {0, 0, 50, 20}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In the scrambled case the tops 0, 20 and 40 lie within 50 of the highest, so cols is 3. The
    // 40-by-25 shape leads after levelling, the gap is 100 - 40 = 60, and the second row sits at
    // 25 + 60 = 85.
    auto got = arrange(c.in);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_DOUBLE_EQ(got[i].top, c.want[i].top);
      EXPECT_DOUBLE_EQ(got[i].left, c.want[i].left);
      EXPECT_DOUBLE_EQ(got[i].width, c.want[i].width);
      EXPECT_DOUBLE_EQ(got[i].height, c.want[i].height);
    }
  }
}

TEST(ChartGrid, RearrangesTheChartsOfAnOpenpyxlBookAndKeepsThemOnSave) {
  TempDir dir;
  Harness h;
  Workbook* book = h.open_copy("charts.xlsx", dir.path());
  ASSERT_NE(book, nullptr);
  Worksheet* ws = book->sheet("图表");
  ASSERT_EQ(ws->shapes().size(), 5u);
  const Shape* first = nullptr;
  const Shape* j2 = nullptr;
  for (const Shape& s : ws->shapes()) {
    // first is the chart at the origin. j2 is the leftmost other chart in the top band, and its
    // left minus first's width gives the gap, since first's left is 0.
    if (s.top == 0 && s.left == 0) first = &s;
    if (s.left > 0 && s.top > 0 && s.top < 50 && (!j2 || s.left < j2->left)) j2 = &s;
  }
  ASSERT_NE(first, nullptr);
  ASSERT_NE(j2, nullptr);
  const double w = first->width, hgt = first->height, gap = j2->left - first->width;
  ASSERT_GT(gap, 0);
  std::vector<std::string> names_before;
  for (const Shape& s : ws->shapes()) names_before.push_back(s.name);

  h.run("reorganize_charts");
  EXPECT_TRUE(h.messages().empty());
  std::vector<std::pair<double, double>> places;
  for (const Shape& s : ws->shapes()) {
    EXPECT_DOUBLE_EQ(s.width, w);
    EXPECT_DOUBLE_EQ(s.height, hgt);
    places.emplace_back(s.top, s.left);
  }
  std::sort(places.begin(), places.end());
  const std::vector<std::pair<double, double>> want = {
      {0, 0}, {0, w + gap}, {0, 2 * (w + gap)}, {hgt + gap, 0}, {hgt + gap, w + gap}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(places[i].first, want[i].first, 1e-9);
    EXPECT_NEAR(places[i].second, want[i].second, 1e-9);
  }

  // Exactly 50 points apart: one column, the lower chart keeps its top.
  book->activate(book->sheet("相距50"));
  // shapes() is copied here, so before keeps the positions from before the run.
  auto before = book->sheet("相距50")->shapes();
  h.run("reorganize_charts");
  auto after = book->sheet("相距50")->shapes();
  ASSERT_EQ(after.size(), 2u);
  // The top stays the same because the gap is the space under the first shape and that shape's
  // height is reused: top0 + height + gap = top1.
  EXPECT_NEAR(after[1].top, before[1].top, 1e-9);
  EXPECT_NEAR(after[1].left, before[0].left, 1e-9);

  book->activate(book->sheet("单图"));
  auto single = book->sheet("单图")->shapes()[0];
  h.run("reorganize_charts");
  EXPECT_EQ(h.messages(), std::vector<std::string>{"本工作表中，多于1个以上的图表才会看到重排效果"});
  EXPECT_EQ(h.nothing_done_why(), "本工作表中，多于1个以上的图表才会看到重排效果");  // the caller saves nothing
  // The single chart stays where it was.
  EXPECT_DOUBLE_EQ(book->sheet("单图")->shapes()[0].left, single.left);

  fs::path saved = dir / "grid.xlsx";
  ASSERT_TRUE(save_workbook_as(*book, saved).ok());
  auto again = open_workbook(saved);
  ASSERT_TRUE(again.ok()) << again.status().message();
  const auto& reread = (*again)->sheet("图表")->shapes();
  ASSERT_EQ(reread.size(), 5u);
  // The reread order and names match those from before. Positions and widths match within half a
  // point.
  for (std::size_t i = 0; i < reread.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reread[i].name, names_before[i]);
    EXPECT_EQ(reread[i].kind, Shape::Kind::kChart);
    EXPECT_NEAR(reread[i].top, ws->shapes()[i].top, 0.5);
    EXPECT_NEAR(reread[i].left, ws->shapes()[i].left, 0.5);
    EXPECT_NEAR(reread[i].width, w, 0.5);
  }
  if (have_openpyxl()) {
    // The anchors still point at their charts, each chart part kept.
    auto got = python_json(
        "import json,sys,zipfile,re\n"
        "z=zipfile.ZipFile(sys.argv[1])\n"
        "d=[n for n in z.namelist() if n.startswith('xl/drawings/drawing')]\n"
        "xml=z.read(sorted(d)[0]).decode()\n"
        "print(json.dumps({'anchors':len(re.findall(r'<(?:xdr:)?(?:twoCellAnchor|oneCellAnchor|absoluteAnchor)',xml)),"
        "'charts':len(re.findall(r'<c:chart ',xml)),'parts':len([n for n in z.namelist() if n.startswith('xl/charts/chart')])}))",
        {saved.string()});
    // Each of the five anchors still holds a chart reference, and at least eight chart parts
    // remain in the package.
    EXPECT_EQ(got["anchors"], 5);
    EXPECT_EQ(got["charts"], 5);
    EXPECT_GE(got["parts"].get<int>(), 8);
  }
  if (have_soffice()) {
    // LibreOffice reads the saved file, and its first CSV row of sheet 0 must still be the header,
    // showing that the cell data survived.
    auto rows = soffice_csv(saved, 0, dir.path());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "月份,收入,支出");
  }
}

}  // namespace
}  // namespace bx::workbook
