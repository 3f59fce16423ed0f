// The page kit is not tied to ECharts: a plotly.js figure published through
// it loads in headless Chromium without errors, keeps cell text as text and
// fits its window.
#include <gtest/gtest.h>

#include "host/page/page_kit.h"
#include "host/testing/browser_check.h"
#include "host/testing/files.h"

namespace bx::page {
namespace {

TEST(PageKitInChromium, PlotlyFigureInlinedFromTheKit) {
  if (bx::testing::chromium_path().empty()) GTEST_SKIP() << "no chromium";
  const bx::testing::TempDir dir("page_kit_plotly");
  PageTarget t;
  t.dir = dir.path();
  t.assets.npm_dir = bx::testing::source_dir() / "deps/npm/node_modules";
  const Json figure = {
      {"data", Json::array({{{"type", "bar"}, {"x", {"甲", "</script><b>乙"}}, {"y", {3, 5}}}})},
      {"layout", {{"title", {{"text", "销量 & </script>"}}}, {"margin", {{"t", 40}}}}}};
  Document doc;
  doc.title = "图";
  doc.libraries = {"plotly"};
  doc.body = "<div id=\"plot\" class=\"page-fill\" style=\"width:100%; height:100vh;\"></div>\n" +
             inline_script("var figure = " + to_js(figure) +
                           ";\nPlotly.newPlot('plot', figure.data, figure.layout, {responsive: true});");
  publish(t, "figure.html", &figure, [&] { return render_document(doc, t.assets); });

  const auto reports = bx::testing::check_pages_in_chromium({dir / "figure.html"}, dir / "harness");
  const auto& r = reports.at(0);
  EXPECT_TRUE(r["errors"].empty()) << r["errors"].dump();
  const std::string svg = r["svgText"];
  EXPECT_NE(svg.find("销量 & </script>"), std::string::npos) << svg;
  // plotly.js reads <b> as its own bold mark-up; the script-closing text stays text.
  EXPECT_NE(svg.find("</script>乙"), std::string::npos) << svg;
  EXPECT_EQ(r["layout"]["scrollHeight"], r["layout"]["innerHeight"]);
  EXPECT_EQ(r["layout"]["scrollWidth"], r["layout"]["innerWidth"]);
}

}  // namespace
}  // namespace bx::page
