// Real Tk windows (label "display"): run under Xvfb with a 1920x1080 screen,
// e.g. xvfb-run -a -s "-screen 0 1920x1080x24" ctest -L display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/fake_dialog_host.h"
#include "dialogs/base/tk_dialog_view.h"
#include "dialogs/charts/chart_dialog_factory.h"
#include "dialogs/charts/chart_dialog_table.h"
#include "dialogs/charts/map_registry.h"
#include "ui/tk.h"

// The X server's resource-id mask (x_resource_mask.cpp); 0 without a display.
unsigned long x_resource_id_mask();

namespace bx::plot {
namespace {

using panel::FakeDialogHost;
using panel::TkDialogView;

const std::string kTestdata = std::string(BRIVEX_SOURCE_DIR) + "/dialogs/charts/testdata/";

// A dialog by its key, or by its class name when it has no key.
std::unique_ptr<panel::ChartDialogBase> open_dialog(const std::string& key_or_class) {
  if (const ChartDialogRow* row = find_chart_dialog_row(key_or_class); row && row->key.empty())
    return make_chart_dialog(*row);
  return ChartDialogFactory::create_dialog(key_or_class);
}

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ui::display_available()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    set_map_registry_path(kTestdata + "registry.json");
    env_ = std::make_unique<panel::ScopedDialogEnvironment>(panel::DialogEnvironment{
        {}, &host_, std::filesystem::path(BRIVEX_SOURCE_DIR) / "share/brivexpy/logo.png", {}});
  }
  void TearDown() override { set_map_registry_path({}); }
  static TkDialogView& tk(panel::ChartDialogBase& d) { return dynamic_cast<TkDialogView&>(d.view()); }
  static std::string call(panel::ChartDialogBase& d, const ui::Words& w) { return tk(d).root().call(w).str(); }
  // Runs `fn` inside the dialog's modal loop `ms` after show starts.
  static void later(panel::ChartDialogBase& d, int ms, std::function<void()> fn) { d.view().after(ms, std::move(fn)); }
  static bool screen_is_1920x1080(panel::ChartDialogBase& d) {
    auto s = d.view().screen_size();
    return s.width == 1920 && s.height == 1080;
  }

  FakeDialogHost host_;
  std::unique_ptr<panel::ScopedDialogEnvironment> env_;
};

TEST_F(DisplayTest, WordCloudPickRefillAndOkWriteTheFormula) {
  host_.headers["$A$1:$B$11"] = {Value("词语"), Value("权重")};
  auto d = ChartDialogFactory::create_dialog("wordcloud");
  if (!screen_is_1920x1080(*d)) GTEST_SKIP() << "needs a 1920x1080 screen";
  std::string geometry, title, items, chosen;
  std::string pick_path = tk(*d).path(d->controls().at("range")) + ".pick";
  later(*d, 200, [&] {
    geometry = call(*d, {"wm", "geometry", "."});
    title = call(*d, {"wm", "title", "."});
    host_.answer_pick("$A$1:$B$11", 22);
    call(*d, {pick_path, "invoke"});  // the real "选择" button
    std::string combo = tk(*d).path(d->controls().at("word_column")) + ".combo";
    items = call(*d, {combo, "cget", "-values"});
    chosen = call(*d, {combo, "get"});
    call(*d, {".main.buttons.ok", "invoke"});
    call(*d, {".main.buttons.ok", "invoke"});  // a second OK while pending
  });
  d->show();
  EXPECT_EQ(geometry, "576x540+672+270");
  EXPECT_EQ(title, "生成词云图");
  EXPECT_EQ(items, "词语 权重");
  EXPECT_EQ(chosen, "词语");
  ASSERT_EQ(host_.writes.size(), 1u);
  EXPECT_EQ(host_.writes[0].formula, "=bc_WordCloud($A$1:$B$11, \"词语\", \"权重\", \"词云图\")");
  EXPECT_TRUE(d->view().destroyed());
}

// Two range pickers and two typed entries, through the real widgets: the
// typed title is quoted even when it looks like a reference.
TEST_F(DisplayTest, IncomeSankeyTwoPicksAndTypedEntries) {
  auto d = ChartDialogFactory::create_dialog("sankey_financial");
  auto path = [&](const char* field) { return tk(*d).path(d->controls().at(field)); };
  later(*d, 200, [&] {
    host_.answer_pick("$A$1:$B$21", 42);
    call(*d, {path("range1") + ".pick", "invoke"});
    host_.answer_pick("$D$1:$G$24", 96);
    call(*d, {path("range2") + ".pick", "invoke"});
    call(*d, {path("title") + ".entry", "delete", 0, "end"});
    call(*d, {path("title") + ".entry", "insert", 0, "=A1"});
    call(*d, {path("unit") + ".entry", "insert", "end", "元"});
    call(*d, {".main.buttons.ok", "invoke"});
  });
  d->show();
  ASSERT_EQ(host_.writes.size(), 1u);
  EXPECT_EQ(host_.writes[0].formula, R"(=bc_Sankey_income($A$1:$B$21, $D$1:$G$24, "=A1", "亿元"))");
  EXPECT_TRUE(host_.header_reads.empty());
  EXPECT_TRUE(d->view().destroyed());
}

TEST_F(DisplayTest, RequiredFieldErrorBoxLeavesTheDialogOpen) {
  auto d = ChartDialogFactory::create_dialog("line3d");
  std::string box_title, box_text;
  bool open_after = false;
  later(*d, 100, [&] {
    // The box is modal: read and close it from a timer running inside it.
    later(*d, 200, [&] {
      box_title = call(*d, {"wm", "title", ".__tk__messagebox"});
      box_text = call(*d, {".__tk__messagebox.msg", "cget", "-text"});
      call(*d, {".__tk__messagebox.ok", "invoke"});
    });
    call(*d, {".main.buttons.ok", "invoke"});
    open_after = !d->view().destroyed();
    d->press_cancel();
  });
  d->show();
  EXPECT_EQ(box_title, "错误");
  EXPECT_EQ(box_text, "请完整选择所有区域和单元格");
  EXPECT_TRUE(open_after);
  EXPECT_TRUE(host_.writes.empty());
}

// Every chart dialog opens as a real window whose OK and Cancel stay in
// view, the tallest ones (many steps, two-line labels) included.
TEST_F(DisplayTest, ButtonStripStaysVisibleWhenFieldsNeedMoreRoom) {
  for (const ChartDialogRow& row : chart_dialog_rows()) {
    SCOPED_TRACE(row.class_name);
    auto d = make_chart_dialog(row);
    int win_h = 0, ok_bottom = 0, req_h = 0;
    later(*d, 60, [&] {
      d->view().update();  // the window is mapped and laid out
      win_h = std::stoi(call(*d, {"winfo", "height", "."}));
      req_h = std::stoi(call(*d, {"winfo", "reqheight", "."}));
      ok_bottom = std::stoi(call(*d, {"winfo", "rooty", ".main.buttons.ok"})) -
                  std::stoi(call(*d, {"winfo", "rooty", "."})) +
                  std::stoi(call(*d, {"winfo", "height", ".main.buttons.ok"}));
      d->press_cancel();
    });
    d->show();
    EXPECT_GE(win_h, req_h);
    EXPECT_LE(ok_bottom, win_h);
    EXPECT_GT(ok_bottom, 0);
  }
}

TEST_F(DisplayTest, MapListFiltersAsTheUserTypesAndAChoiceHidesIt) {
  auto d = ChartDialogFactory::create_dialog("map_bar");
  std::string lb = tk(*d).path(d->controls().at("map_type")) + ".list.lb";
  std::string all, filtered, manager_after;
  later(*d, 200, [&] {
    all = call(*d, {lb, "get", 0, "end"});
    d->var("map_type").set("WORLD");
    filtered = call(*d, {lb, "get", 0, "end"});
    call(*d, {lb, "selection", "set", 0});
    call(*d, {"event", "generate", lb, "<<ListboxSelect>>"});
    manager_after = call(*d, {"winfo", "manager", tk(*d).path(d->controls().at("map_type")) + ".list"});
    d->press_cancel();
  });
  d->show();
  EXPECT_EQ(all, "china china-cities world world_china_provinces 广东 北京 台湾 安徽");
  EXPECT_EQ(filtered, "world world_china_provinces");
  EXPECT_EQ(d->get("map_type"), "world");
  EXPECT_EQ(manager_after, "");  // unpacked
}

// How many top-level windows titled `title` this process still has on the
// display, waiting up to 5 s for them to go. The display is shared with the
// other tests running at the same time, which open the same dialogs: a
// window is ours when its id carries our X connection's resource base.
int own_windows_titled(const std::string& title) {
  const unsigned long mask = x_resource_id_mask();
  if (!mask) return -1;
  ui::Root probe;  // shares this thread's connection with every dialog
  const unsigned long base = std::stoul(probe.call({"winfo", "id", "."}).str(), nullptr, 16) & ~mask;
  const std::string needle = "\"" + title + "\":";
  int n = -1;
  for (int attempt = 0; attempt < 50; ++attempt) {
    probe.update();  // sends whatever the connection still holds (destroy requests)
    FILE* p = popen("xwininfo -root -children 2>/dev/null", "r");
    if (!p) return -1;
    n = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, p))
      if (std::strstr(line, needle.c_str()) && (std::strtoul(line, nullptr, 16) & ~mask) == base) ++n;
    pclose(p);
    if (n == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return n;
}

TEST_F(DisplayTest, FailedConstructionLeavesNoWindow) {
  if (std::system("command -v xwininfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "xwininfo missing";
  set_map_registry_path(kTestdata + "missing.json");
  for (const char* key : {"geo", "map", "GeoLineDialog"}) {
    SCOPED_TRACE(key);
    EXPECT_THROW(open_dialog(key), std::runtime_error);
  }
  for (const char* title : {"生成地理图", "生成地图", "生成地理线图"}) EXPECT_EQ(own_windows_titled(title), 0) << title;
}

// Screenshots for a person to look at (Chinese labels): written to
// $BRIVEX_SCREENSHOT_DIR when set.
TEST_F(DisplayTest, Screenshots) {
  const char* dir = std::getenv("BRIVEX_SCREENSHOT_DIR");
  if (!dir) GTEST_SKIP() << "BRIVEX_SCREENSHOT_DIR not set";
  const std::vector<Value> headers = {Value("日期"), Value("开盘价"), Value("最高价"), Value("最低价"),
                                      Value("收盘价"), Value("成交量")};
  for (std::string key : {"wordcloud", "geo", "rank_wind", "heatmap", "kchart", "candlestick", "map",
                          "sankey_financial", "network", "GeoLineDialog"}) {
    host_ = FakeDialogHost();
    host_.headers["$A$1:$F$31"] = headers;
    auto d = open_dialog(key);
    later(*d, 300, [&, key] {
      host_.answer_pick("$A$1:$F$31", 186);
      d->press_pick(d->variables().count("range") ? "range" : "range1");
      d->view().update();
      std::string file = std::string(dir) + "/dialog_" + key + ".png";
      std::string cmd = "import -window root '" + file + "'";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
      d->press_cancel();
    });
    d->show();
  }
}

}  // namespace
}  // namespace bx::plot
