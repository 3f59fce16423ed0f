// Every chart page, loaded in headless Chromium: no error, the chart
// instances exist and hold the series built from small tables; cell text such
// as "</script>" stays text.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "charts/cellplots.h"
#include "charts/test_support.h"
#include "host/testing/browser_check.h"

namespace bx::charts {
namespace {

using testing::Capture;
using testing::table;

struct PageCase {
  std::string name;
  std::function<std::string(const PageTarget&)> make;
  std::string file;
  std::vector<std::string> series_types;  // of the first chart; empty: the check decides
  std::function<void(const nlohmann::json& report)> check;
  std::string status;  // the cell's text; empty: not checked
  // A page switching views: its second view ("next" of the report), of
  // these series types, checked by `check_next`.
  std::vector<std::string> next_types = {};
  std::function<void(const nlohmann::json& next)> check_next = nullptr;
};

// What series `s` of the first chart drew and what its data hold.
int drawn(const nlohmann::json& r, std::size_t s = 0) { return r["charts"][0]["drawn"][s].get<int>(); }
int items(const nlohmann::json& r, std::size_t s = 0) { return r["charts"][0]["items"][s].get<int>(); }

// The drawn texts of the first chart that read as a missing value.
std::vector<std::string> missing_value_texts(const nlohmann::json& r) {
  std::vector<std::string> out;
  for (const auto& t : r["charts"][0]["texts"]) {
    const std::string text = t["text"];
    for (const char* bad : {"null", "NaN", "None", "undefined", "nan"})
      if (text.find(bad) != std::string::npos) out.push_back(text);
  }
  return out;
}

// The drawn texts of the first chart but `title`, sorted.
std::vector<std::string> labels_but(const nlohmann::json& r, const std::string& title) {
  std::vector<std::string> labels;
  for (const auto& t : r["charts"][0]["texts"])
    if (t["text"] != title) labels.push_back(t["text"]);
  std::sort(labels.begin(), labels.end());
  return labels;
}

// Two texts drawn over each other (more than a sliver in common).
bool overlap(const nlohmann::json& a, const nlohmann::json& b) {
  const double w = std::min(a["x"].get<double>() + a["w"].get<double>(), b["x"].get<double>() + b["w"].get<double>()) -
                   std::max(a["x"].get<double>(), b["x"].get<double>());
  const double h = std::min(a["y"].get<double>() + a["h"].get<double>(), b["y"].get<double>() + b["h"].get<double>()) -
                   std::max(a["y"].get<double>(), b["y"].get<double>());
  return w > 2 && h > 2;
}

std::vector<std::string> overlapping_texts(const nlohmann::json& texts) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < texts.size(); ++i)
    for (std::size_t j = i + 1; j < texts.size(); ++j)
      if (overlap(texts[i], texts[j])) out.push_back(texts[i]["text"].get<std::string>() + " / " + texts[j]["text"].get<std::string>());
  return out;
}

// A network of n nodes: a ring plus a chord from every third node, weights
// 1..20, four categories. Readable: the nodes spread over the middle of the
// window (not a blob, not off-centre) and no two drawn labels overlap.
PageCase network_case(int n) {
  std::vector<std::vector<Value>> rows = {{"源", "目标", "权重", "类"}};
  for (int i = 0; i < n; ++i) {
    rows.push_back({"节点" + std::to_string(i), "节点" + std::to_string((i + 1) % n), double(1 + i % 20),
                    "类" + std::to_string(i % 4)});
    if (i % 3 == 0) rows.push_back({"节点" + std::to_string(i), "节点" + std::to_string((i * 7 + 2) % n), 2.5, "类0"});
  }
  return {"network_" + std::to_string(n),
          [rows](const PageTarget& t) { return draw_network(t, table(rows), "源", "目标", "权重", "类"); },
          "network.html", {"graph"},
          [n](const nlohmann::json& r) {
            const auto& chart = r["charts"][0];
            const auto& points = chart["points"];
            ASSERT_EQ(points.size(), static_cast<std::size_t>(n));
            double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
            for (const auto& p : points) {
              x0 = std::min(x0, p[0].get<double>());
              x1 = std::max(x1, p[0].get<double>());
              y0 = std::min(y0, p[1].get<double>());
              y1 = std::max(y1, p[1].get<double>());
            }
            const double w = r["layout"]["innerWidth"], h = r["layout"]["innerHeight"];
            SCOPED_TRACE(nlohmann::json({x0, x1, y0, y1}).dump());
            EXPECT_GE(x0, 0.0);
            EXPECT_LE(x1, w);
            EXPECT_GE(y0, 0.0);
            EXPECT_LE(y1, h);
            if (n > 5) EXPECT_GT(std::max((x1 - x0) / w, (y1 - y0) / h), 0.4);  // not a small blob
            EXPECT_NEAR((x0 + x1) / 2, w / 2, 0.15 * w);                        // centred
            EXPECT_NEAR((y0 + y1) / 2, h / 2, 0.15 * h);
            EXPECT_EQ(overlapping_texts(chart["texts"]), std::vector<std::string>{});
          }};
}

std::vector<PageCase> cases() {
  auto sales = table({{"省份", "值", "城市"}, {"广东", 30.0, "广州"}, {"湖南", 20.0, "深圳"}, {"台湾省", 10.0, "杭州"}});
  return {
      {"wordcloud", [](const PageTarget& t) {
         return wordcloud(t, table({{"词", "权"}, {"</script><b>x", 9.0}, {"数据", 5.0}}), "词", "权"); },
       "wordcloud.html", {"wordCloud"},
       [](const nlohmann::json& r) { EXPECT_EQ(r["charts"][0]["series"][0]["data"][0]["name"], "</script><b>x"); }},
      {"sankey", [](const PageTarget& t) {
         return sankey(t, table({{"s", "t", "v", "c"}, {"工资", "收入", 5000.0, "收入类"}, {"奖金", "收入", 2000.0, "收入类"},
                                 {"收入", "房租", 3000.0, "支出类"}}), "s", "t", "v", "c", ""); },
       "chart.html", {"sankey"},
       [](const nlohmann::json& r) { EXPECT_EQ(r["charts"][0]["series"][0]["data"].size(), 4u); }},
      {"funnel", [](const PageTarget& t) {
         return funnel(t, table({{"阶段", "人数"}, {"访问", 1000.0}, {"下单", 300.0}, {"支付", 120.0}}), "阶段", "人数", "漏斗"); },
       "funnel.html", {"funnel"}, nullptr},
      {"geo", [sales](const PageTarget& t) { return geo(t, sales, "城市", "值", "china", "地理图", "绿色"); },
       "geo.html", {"heatmap", "custom", "scatter"},
       [](const nlohmann::json& r) {
         EXPECT_EQ(r["charts"][0]["series"][2]["data"].size(), 3u);
         EXPECT_EQ(r["maps"], nlohmann::json::array({"china"}));
       }},
      {"geoline", [](const PageTarget& t) {
         return geoline(t, table({{"a", "b", "l"}, {"深圳", "天津", "2. 相声"}, {"天津", "杭州", 0.0}}), "a", "b", "l", "china"); },
       "geo_mapline.html", {"scatter", "custom", "lines"}, nullptr},
      {"themap", [](const PageTarget& t) {
         return themap(t, table({{"市", "值"}, {"广州市", 3.0}, {"深圳市", 5.0}}), "市", "值", "广东", "地图"); },
       "geomap.html", {"map"},
       [](const nlohmann::json& r) { EXPECT_EQ(r["maps"], nlohmann::json::array({"广东"})); }},
      {"themap_cities", [sales](const PageTarget& t) { return themap(t, sales, "城市", "值", "china-cities"); },
       "geomap.html", {"map"},
       [](const nlohmann::json& r) { EXPECT_EQ(r["maps"], nlohmann::json::array({"china-cities"})); }},
      {"map_ts", [](const PageTarget& t) {
         auto df = table({{"省份", "2023-02", "2023-01"}, {"广东", 5.0, 1.0}, {"湖南", 2.0, 9.0}});
         return map_ts(t, df, "省份", {"2023-02", "2023-01"}, "china", "序列"); },
       "geomap.html", {"map"},
       [](const nlohmann::json& r) { EXPECT_EQ(r["charts"][0]["timeline"], 2); }},
      {"map_bar", [sales](const PageTarget& t) { return map_bar(t, sales, "省份", "值"); },
       "mpa_bar.html", {"map"},
       [](const nlohmann::json& r) {
         EXPECT_EQ(r["button"], "停止切换 / Pause");
         EXPECT_EQ(r["charts"].size(), 2u);
         EXPECT_EQ(r["charts"][0]["box"]["h"], r["layout"]["innerHeight"]);
         EXPECT_FALSE(r["charts"][1]["visible"].get<bool>());
       },
       "", {"bar"},
       // The script's second view: a bar for each of the three rows, in the
       // window the map had.
       [](const nlohmann::json& next) {
         EXPECT_EQ(drawn(next), 3);
         EXPECT_EQ(next["charts"][0]["box"]["h"], next["layout"]["innerHeight"]);
       }},
      {"pie_bar", [sales](const PageTarget& t) { return pie_bar(t, sales, "省份", "值", "饼"); },
       "pie_bar.html", {"pie"},
       [](const nlohmann::json& r) {
         EXPECT_EQ(r["button"], "停止切换 / Pause");
         // The script's first view merges into the chart's ring (one ring,
         // not two drawn over each other). Drawn later, the page shows
         // either view, each whole: three sectors labelled with their name
         // and share, or three bars on the three names with their values.
         EXPECT_EQ(r["charts"][0]["title"], "饼");
         EXPECT_EQ(items(r), 3);
         EXPECT_EQ(drawn(r), 3);
         EXPECT_EQ(labels_but(r, "饼"), (std::vector<std::string>{"台湾省: 16.67%", "广东: 50%", "湖南: 33.33%"}));
         // One view at a time: the ring fills the window below the button,
         // the bar chart the script switches to takes no room.
         EXPECT_GT(r["charts"][0]["box"]["h"].get<double>(), 0.85 * r["layout"]["innerHeight"].get<double>());
         EXPECT_FALSE(r["charts"][1]["visible"].get<bool>());
       },
       "", {"bar"},
       // The second view, whole: three bars on the three names with their
       // values, in the ring's room.
       [](const nlohmann::json& next) {
         EXPECT_EQ(drawn(next), 3);
         const auto labels = labels_but(next, "");
         for (const char* shown : {"台湾省", "广东", "湖南", "10", "20", "30"})
           EXPECT_NE(std::find(labels.begin(), labels.end(), shown), labels.end())
               << shown << " not among " << nlohmann::json(labels).dump();
         EXPECT_GT(next["charts"][0]["box"]["h"].get<double>(), 0.85 * next["layout"]["innerHeight"].get<double>());
       }},
      {"calendar", [](const PageTarget& t) {
         return calendar_heatmap(t, table({{"d", "v"}, {"2023/01/01", 4.0}, {"2023/12/31", 7.0}, {"2023/06/15", 1.0}}), "d", "v"); },
       "calendar_heatmap_2023.html", {"heatmap"},
       [](const nlohmann::json& r) {
         EXPECT_EQ(r["charts"][0]["title"], "-2023年");
         // 1 Jan (ISO week 2022-52) and 31 Dec (2023-52) keep separate cells.
         const auto& points = r["charts"][0]["series"][0]["data"];
         EXPECT_EQ(points.size(), 6u);
         int fours = 0, sevens = 0;
         for (const auto& p : points) {
           fours += p[2] == 4;
           sevens += p[2] == 7;
         }
         EXPECT_EQ(fours, 1);
         EXPECT_EQ(sevens, 1);
       }},
      {"pie_ts", [](const PageTarget& t) {
         return pie_ts(t, table({{"名", "2024-9", "2024-10"}, {"甲", 1.0, 2.0}, {"乙", 3.0, 0.0}}), "名", {"2024-9", "2024-10"}); },
       "piets.html", {"pie"},
       [](const nlohmann::json& r) { EXPECT_EQ(r["charts"][0]["timeline"], 2); }},
      {"rank", [](const PageTarget& t) {
         return rank(t, table({{"d", "n", "v"}, {"2021", "甲", 90.0}, {"2021", "乙", 80.0}, {"2022", "甲", 1.0}, {"2022", "乙", 5.0}}),
                     "d", "n", "v", 2); },
       "rank.html", {"line", "line"}, nullptr},
      {"network", [](const PageTarget& t) {
         return draw_network(t, table({{"s", "t", "w"}, {"</script>", 2.0, 25.0}, {2.0, "</script>", 2.5}}), "s", "t", "w"); },
       "network.html", {"graph"},
       [](const nlohmann::json& r) { EXPECT_NE(r["svgText"].get<std::string>().find("</script>"), std::string::npos); }},
      {"surface3d", [](const PageTarget& t) {
         std::vector<std::vector<Value>> rows = {{"x", "y", "z"}};
         for (int x = 0; x < 5; ++x)
           for (int y = 0; y < 5; ++y) rows.push_back({double(x), double(y), double(x * y) / 16});
         return surface3d(t, table(rows), "x", "y", "z"); },
       "3dsurface.html", {"surface"}, nullptr},
      {"bar_3d", [](const PageTarget& t) {
         return bar_3d(t, table({{"x", "y", "z"}, {1.0, "a", 3.0}, {2.0, "b", 25.0}}), "x", "y", "z"); },
       "bar_3d.html", {"bar3D"}, nullptr},
  };
}

// The tables users have (as a range past the data arrives: its rows after
// the data dropped): blank cells, texts among numbers, zeros, negative
// values, one row, flows and edges from a node to itself or round a loop. Each page draws what it keeps (counted
// in what its series drew, not only "no error") and says what it left out.
std::vector<PageCase> edge_cases() {
  const Value e;  // an empty cell
  auto no_missing_value_texts = [](const nlohmann::json& r) {
    EXPECT_EQ(missing_value_texts(r), std::vector<std::string>{});
  };
  return {
      {"wordcloud_edges", [e](const PageTarget& t) {
         return wordcloud(t, table({{"词", "权"}, {"数据", 5.0}, {"分析", e}, {"图表", "多"}, {"报告", 7.0}, {"零", 0.0},
                                    {"负数", -3.0}}), "词", "权"); },
       "wordcloud.html", {"wordCloud"},
       [](const nlohmann::json& r) {
         EXPECT_EQ(items(r), 4);
         EXPECT_EQ(drawn(r), 4);  // every word kept is on the page
       },
       "输出词云图（略去 2 行。权重不是数字：分析、图表）"},
      {"wordcloud_one_row", [](const PageTarget& t) { return wordcloud(t, table({{"词", "权"}, {"数据", 5.0}}), "词", "权"); },
       "wordcloud.html", {"wordCloud"}, [](const nlohmann::json& r) { EXPECT_EQ(drawn(r), 1); }, "输出词云图"},
      {"sankey_loops", [e](const PageTarget& t) {
         return sankey(t, table({{"s", "t", "v", "c"}, {"工资", "收入", 5000.0, "甲"}, {"收入", "收入", 3000.0, "甲"},
                                 {"收入", "房租", 2000.0, "甲"}, {"房租", "工资", 1000.0, "甲"}, {"房租", "押金", 0.0, "甲"},
                                 {"押金", "退款", -50.0, "甲"}}), "s", "t", "v", "c"); },
       "chart.html", {"sankey"},
       [](const nlohmann::json& r) {
         EXPECT_EQ(items(r), 5);       // nodes
         EXPECT_EQ(drawn(r), 5 + 4);  // nodes and links
       },
       "输出桑基图（略去 2 行。来源与去向相同：收入→收入；成环：房租→工资）"},
      {"sankey_one_row", [](const PageTarget& t) {
         return sankey(t, table({{"s", "t", "v", "c"}, {"A", "B", 5.0, "x"}}), "s", "t", "v", "c"); },
       "chart.html", {"sankey"}, [](const nlohmann::json& r) { EXPECT_EQ(drawn(r), 3); }, "输出桑基图"},
      {"funnel_edges", [e](const PageTarget& t) {
         return funnel(t, table({{"阶段", "人数"}, {"访问", 100.0}, {"下单", 0.0}, {"退款", -30.0}}), "阶段", "人数", "漏斗"); },
       "funnel.html", {"funnel"},
       [=](const nlohmann::json& r) {
         EXPECT_EQ(items(r), 3);
         no_missing_value_texts(r);
       }},
      {"pie_bar_edges", [e](const PageTarget& t) {
         return pie_bar(t, table({{"n", "v"}, {"甲", 3.0}, {"乙", 0.0}, {"丙", 5.0}}), "n", "v", "饼"); },
       "pie_bar.html", {"pie"},
       [=](const nlohmann::json& r) {
         EXPECT_EQ(items(r), 3);
         EXPECT_GE(drawn(r), 2);
         no_missing_value_texts(r);
       },
       "", {"bar"},
       [=](const nlohmann::json& next) {
         EXPECT_EQ(items(next), 3);
         no_missing_value_texts(next);
       }},
      {"pie_bar_one_row", [](const PageTarget& t) { return pie_bar(t, table({{"n", "v"}, {"甲", 3.0}}), "n", "v"); },
       "pie_bar.html", {"pie"}, [](const nlohmann::json& r) { EXPECT_EQ(drawn(r), 1); }, "", {"bar"},
       [](const nlohmann::json& next) { EXPECT_EQ(drawn(next), 1); }},
      {"map_bar_edges", [e](const PageTarget& t) {
         return map_bar(t, table({{"省份", "值"}, {"广东", 30.0}, {"湖南", -20.0}, {"湖北", 0.0}}), "省份", "值"); },
       "mpa_bar.html", {"map"},
       [=](const nlohmann::json& r) {
         EXPECT_EQ(items(r), 35);  // the map's regions
         no_missing_value_texts(r);
       },
       "", {"bar"},
       // A bar for each of the three rows (the empty row is no bar "null").
       [=](const nlohmann::json& next) {
         EXPECT_EQ(drawn(next), 3);
         no_missing_value_texts(next);
       }},
      {"geo_edges", [e](const PageTarget& t) {
         return geo(t, table({{"城市", "值"}, {"广州", 30.0}, {"杭州", -10.0}, {"深圳", 0.0}}), "城市", "值"); },
       "geo.html", {"heatmap", "custom", "scatter"}, [](const nlohmann::json& r) { EXPECT_EQ(items(r, 2), 3); }},
      {"calendar_edges", [e](const PageTarget& t) {
         return calendar_heatmap(t, table({{"d", "v"}, {"2023/01/01", -4.0}, {"2023/06/15", 0.0}}), "d", "v"); },
       "calendar_heatmap_2023.html", {"heatmap"}, nullptr},
      {"rank_one_row", [](const PageTarget& t) {
         return rank(t, table({{"d", "n", "v"}, {"2021", "甲", 90.0}}), "d", "n", "v", 2); },
       "rank.html", {"line"}, nullptr},
      {"network_edges", [e](const PageTarget& t) {
         return draw_network(t, table({{"s", "t", "w"}, {"A", "A", 2.0}, {"A", "B", 0.0}, {"B", "C", -3.0}}),
                             "s", "t", "w"); },
       "network.html", {"graph"},
       [](const nlohmann::json& r) { EXPECT_EQ(r["charts"][0]["points"].size(), 3u); }},
      {"bar_3d_one_row", [e](const PageTarget& t) {
         return bar_3d(t, table({{"x", "y", "z"}, {1.0, "a", -3.0}}), "x", "y", "z"); },
       "bar_3d.html", {"bar3D"}, [](const nlohmann::json& r) { EXPECT_EQ(items(r), 1); }},
  };
}

void check_pages(const std::vector<PageCase>& all);
// What every drawn view must show: something of each chart, inside the window.
void check_drawing(const nlohmann::json& r);

TEST(ChartPagesInChromium, EdgeTablesDrawWhatTheyKeep) { check_pages(edge_cases()); }

TEST(ChartPagesInChromium, RenderWithoutErrors) { check_pages(cases()); }

// In a run of its own: the 500-node page takes the browser a while.
TEST(ChartPagesInChromium, NetworkReadableFrom5To500Nodes) {
  check_pages({network_case(5), network_case(50), network_case(500)});
}

void check_pages(const std::vector<PageCase>& all) {
  if (bx::testing::chromium_path().empty()) GTEST_SKIP() << "no chromium";
  std::vector<std::filesystem::path> files;
  std::vector<std::unique_ptr<Capture>> captures;
  for (const auto& c : all) {
    captures.push_back(std::make_unique<Capture>("browser_" + c.name));
    captures.back()->target.assets.mode = echarts::AssetMode::kInline;
    const std::string status = c.make(captures.back()->target);
    if (!c.status.empty()) EXPECT_EQ(status, c.status) << c.name;
    files.push_back(captures.back()->dir / c.file);
  }
  const auto reports = bx::testing::check_pages_in_chromium(files, captures.front()->dir / "harness");
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name);
    const auto& r = reports[i];
    EXPECT_TRUE(r["errors"].empty()) << r["errors"].dump();
    ASSERT_FALSE(r["charts"].empty());
    for (const auto& c : r["charts"]) EXPECT_TRUE(c["exists"].get<bool>());
    std::vector<std::string> types;
    for (const auto& s : r["charts"][0]["series"]) types.push_back(s["type"]);
    if (!all[i].series_types.empty()) {
      EXPECT_EQ(types, all[i].series_types);
      EXPECT_EQ(r["charts"][0]["view"], nlohmann::json(all[i].series_types));  // drawn as it began
    }
    if (all[i].check) all[i].check(r);
    check_drawing(r);
    ASSERT_EQ(r.contains("next"), all[i].check_next != nullptr);
    if (all[i].check_next) {
      SCOPED_TRACE("second view");
      EXPECT_EQ(r["next"]["charts"][0]["view"], nlohmann::json(all[i].next_types));
      check_drawing(r["next"]);
      all[i].check_next(r["next"]);
    }
  }
}

void check_drawing(const nlohmann::json& r) {
  // No blank page: every chart shown drew something of its series (a
  // WebGL series counts as -1, drawn outside the element tree).
  for (const auto& c : r["charts"]) {
    if (!c.value("visible", true) || !c.contains("drawn")) continue;
    int sum = 0;
    for (const auto& n : c["drawn"]) sum += std::abs(n.get<int>());
    EXPECT_GT(sum, 0) << "a chart drew nothing: " << c.dump().substr(0, 400);
  }
  // The page fits its window: no scrollbar, every text of a shown chart
  // (visual-map ends, timeline labels, legends) inside the window.
  const auto& l = r["layout"];
  EXPECT_EQ(l["scrollHeight"], l["innerHeight"]);
  EXPECT_EQ(l["scrollWidth"], l["innerWidth"]);
  const double height = l["innerHeight"].get<double>(), width = l["innerWidth"].get<double>();
  for (const auto& c : r["charts"]) {
    if (!c.value("visible", true)) continue;
    for (const auto& t : c["texts"]) {
      SCOPED_TRACE(t.dump());
      EXPECT_GE(t["y"].get<double>(), -0.5);
      EXPECT_LE(t["y"].get<double>() + t["h"].get<double>(), height + 0.5);
      EXPECT_GE(t["x"].get<double>() + t["w"].get<double>(), 0.0);
      EXPECT_LE(t["x"].get<double>(), width);
    }
  }
}

}  // namespace
}  // namespace bx::charts
