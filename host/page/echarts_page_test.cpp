// ECharts pages on the page kit: cell values, libraries and maps inlined
// safely, hidden views, published pages.
#include "host/page/echarts_page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "host/testing/files.h"

namespace bx::echarts {
namespace {

namespace fs = std::filesystem;

using bx::testing::read_file;
using bx::testing::TempDir;

// A whole serial day has no time, so only the date part remains. The .5 fraction gives 12:00:00
// and keeps the full 19-character form. Error cells become null like empty ones.
TEST(CellJson, Kinds) {
  EXPECT_EQ(cell_json(Value()), Json(nullptr));
  EXPECT_EQ(cell_json(Value(2.5)), Json(2.5));
  EXPECT_EQ(cell_json(Value("x")), Json("x"));
  EXPECT_EQ(cell_json(Value::date(45292)), Json("2024-01-01"));
  EXPECT_EQ(cell_json(Value::date(45292.5)), Json("2024-01-01 12:00:00"));
  EXPECT_EQ(cell_json(Value::error(ErrorCode::kNA)), Json(nullptr));
}

// The fixture is a temporary npm folder with only the core library and one GeoJSON map. Each file
// holds a literal </script>, so inlining must escape it. No echarts-gl file exists, and the
// failure tests rely on that.
struct Assets {
  TempDir tmp{"echarts_npm"};
  fs::path npm = tmp.path();
  Assets() {
    fs::create_directories(npm / "echarts/dist");
    fs::create_directories(npm / "echarts4/map/json");
    std::ofstream(npm / "echarts/dist/echarts.min.js") << "var echarts = {s: '</script>'};";
    std::ofstream(npm / "echarts4/map/json/m.json") << R"({"type": "FeatureCollection", "x": "</script>"})";
  }
};

TEST(RenderHtml, InlinesLibrariesAndMapsSafely) {
  Assets a;
  Page page;
  // The chart title also holds </script>, which exercises string escaping inside the option tree.
  page.charts.push_back({"main_chart", "100%", "100vh", "#FFFFFF", "canvas", false, {{"title", {{"text", "</script>"}}}}, {}});
  page.maps.push_back({"my</script>map", "maps/json/m.json"});
  page.pre_scripts.push_back("var barData = [];");
  auto html = render_html(page, {a.npm, AssetMode::kInline});
  ASSERT_TRUE(html.ok()) << html.status().message();
  const std::string& h = html.value();
  // The only closing script tags are the page's own.
  std::size_t tags = 0;
  // Closing tags are counted against opening tags. Any unescaped </script> coming from library,
  // map, title or map-name text would add an unmatched closing tag.
  for (std::size_t i = 0; (i = h.find("</script>", i)) != std::string::npos; ++i) ++tags;
  std::size_t opens = 0;
  for (std::size_t i = 0; (i = h.find("<script", i)) != std::string::npos; ++i) ++opens;
  EXPECT_EQ(tags, opens);
  EXPECT_NE(h.find("echarts.registerMap(\"my\\u003c/script\\u003emap\""), std::string::npos);
  EXPECT_NE(h.find("id=\"main_chart\""), std::string::npos);
  // The option has no backgroundColor, so the chart's default background is added to it.
  EXPECT_NE(h.find("\"backgroundColor\":\"#FFFFFF\""), std::string::npos);
  EXPECT_LT(h.find("var barData"), h.find("echarts.init"));
}

TEST(RenderHtml, MissingAssetFailsAndLinkModeReferencesFiles) {
  Assets a;
  Page page;
  // Inline mode must read echarts-gl and fails naming its file. Link mode only references paths,
  // so the same page succeeds.
  page.gl = true;  // echarts-gl is not in the fake folder
  auto html = render_html(page, {a.npm, AssetMode::kInline});
  ASSERT_FALSE(html.ok());
  EXPECT_NE(html.status().message().find("echarts-gl.min.js"), std::string::npos);
  auto linked = render_html(page, {a.npm, AssetMode::kLink});
  ASSERT_TRUE(linked.ok());
  EXPECT_NE(linked.value().find("<script src=\"file://"), std::string::npos);
  // Link mode must not embed library text.
  EXPECT_EQ(linked.value().find("var echarts = {"), std::string::npos);
}

TEST(Publish, ModelSeenWrittenAtomicallyThenOpened) {
  Assets a;
  PageTarget t;
  const TempDir out("echarts_publish");
  t.dir = out.path();
  t.assets = {a.npm, AssetMode::kInline};
  std::vector<std::string> opened;
  t.open = [&](const std::string& f) { opened.push_back(f); };
  const Page* seen = nullptr;
  // on_page runs before the page is written and receives the Page's address as a const Page*.
  t.on_page = [&](const std::string& f, const std::any& model) {
    EXPECT_EQ(f, "chart.html");
    seen = std::any_cast<const Page*>(model);
  };
  Page page;
  page.charts.push_back({});
  page.charts.push_back({});
  page.charts[1].hidden = true;
  publish(t, "chart.html", page);
  EXPECT_EQ(seen, &page);
  EXPECT_EQ(opened, std::vector<std::string>{"chart.html"});
  const std::string html = read_file(t.dir / "chart.html");
  EXPECT_NE(html.find("visibility:hidden"), std::string::npos);
  // The full-window style written by write_document is present.
  EXPECT_NE(html.find("margin: 0"), std::string::npos);
  page.gl = true;  // no echarts-gl in the fake folder: nothing written, nothing opened
  // The second publish fails on the missing asset while streaming. The earlier file stays
  // byte-identical and open is not called again.
  EXPECT_THROW(publish(t, "chart.html", page), CallError);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(read_file(t.dir / "chart.html"), html);
}

}  // namespace
}  // namespace bx::echarts
