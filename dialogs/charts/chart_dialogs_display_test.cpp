// Real Tk windows (label "display"): run under Xvfb with a 1920x1080 screen,
// e.g. xvfb-run -a -s "-screen 0 1920x1080x24" ctest -L display.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/fake_dialog_host.h"
#include "dialogs/base/tk_dialog_view.h"
#include "dialogs/base/window_fit_testing.h"
#include "dialogs/charts/chart_dialog_factory.h"
#include "dialogs/charts/chart_dialog_table.h"
#include "dialogs/charts/map_registry.h"
#include "host/application.h"
#include "host/book/a1.h"
#include "host/book/workbook.h"
#include "host/services/services.h"
#include "host/testing/files.h"
#include "ui/tk.h"
#include "ui/tk_services.h"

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
    // The cell the dialogs name above OK: a long one, wrapped on a narrow window.
    host_.target = "'二〇二四年第一季度各地区销售数据汇总表'!XFD1048576";
    env_ = std::make_unique<panel::ScopedDialogEnvironment>(panel::DialogEnvironment{
        {}, &host_, std::filesystem::path(BRIVEX_SOURCE_DIR) / "share/brivexpy/logo.png", {}});
  }
  void TearDown() override { set_map_registry_path({}); }
  static TkDialogView& tk(panel::ChartDialogBase& d) { return dynamic_cast<TkDialogView&>(d.view()); }
  static std::string call(panel::ChartDialogBase& d, const ui::Words& w) { return tk(d).root().call(w).str(); }
  // Runs `fn` inside the dialog's modal loop `ms` after show starts, with
  // the layout Tk still had to do done first (a loaded machine may not have
  // got to it by then).
  static void later(panel::ChartDialogBase& d, int ms, std::function<void()> fn) {
    d.view().after(ms, [&d, fn = std::move(fn)] {
      if (!d.view().destroyed()) call(d, {"update", "idletasks"});
      fn();
    });
  }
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
  std::string box_title, box_text, box_button;
  bool open_after = false;
  later(*d, 100, [&] {
    // The box is modal: read and close it from a timer running inside it.
    later(*d, 200, [&] {
      box_title = call(*d, {"wm", "title", ".__tk__messagebox"});
      box_text = call(*d, {".__tk__messagebox.msg", "cget", "-text"});
      box_button = call(*d, {".__tk__messagebox.ok", "cget", "-text"});
      call(*d, {".__tk__messagebox.ok", "invoke"});
    });
    call(*d, {".main.buttons.ok", "invoke"});
    open_after = !d->view().destroyed();
    d->press_cancel();
  });
  d->show();
  EXPECT_EQ(box_title, "错误");
  EXPECT_EQ(box_text, "请完整选择所有区域和单元格");
  EXPECT_EQ(box_button, "确定");  // whatever the process locale (tests run under C)
  EXPECT_TRUE(open_after);
  EXPECT_TRUE(host_.writes.empty());
}

// Every chart dialog, at the screen size it runs on (1920x1080 here; 1280x800
// and 1366x768 in tests/small_screens_display_test.sh): every field, label,
// button and list has at least its natural size and can be brought wholly
// into view, with the map list open as the dialog opens it, again after the
// list comes back, and with the progress strip of OK shown. Screenshots go to
// $BRIVEX_SCREENSHOT_DIR when set.
TEST_F(DisplayTest, EveryWidgetKeepsItsNaturalSizeAndComesIntoView) {
  const char* shots = std::getenv("BRIVEX_SCREENSHOT_DIR");
  for (const ChartDialogRow& row : chart_dialog_rows()) {
    SCOPED_TRACE(row.class_name);
    auto d = make_chart_dialog(row);
    std::vector<panel::testing::WidgetFit> opened, relisted, progress;
    later(*d, 60, [&] {
      d->view().update();  // the window is mapped and laid out
      if (shots) {
        auto size = d->view().screen_size();
        std::string file = std::string(shots) + "/chart_" + row.class_name + "_" + std::to_string(size.width) + "x" +
                           std::to_string(size.height) + ".png";
        EXPECT_EQ(std::system(("import -window root '" + file + "'").c_str()), 0);
      }
      opened = panel::testing::measure_widgets(tk(*d).root());
      for (const auto& f : row.fields)
        if (f.kind == FieldKind::kMapType) {
          d->view().show_list(d->controls().at(f.name), false);
          d->view().show_list(d->controls().at(f.name), true);
        }
      d->view().update();
      relisted = panel::testing::measure_widgets(tk(*d).root());
      d->show_progress("正在处理...");
      d->view().update();
      progress = panel::testing::measure_widgets(tk(*d).root());
      d->press_cancel();
    });
    d->show();
    auto has = [](const std::vector<panel::testing::WidgetFit>& ws, const std::string& path) {
      return std::any_of(ws.begin(), ws.end(), [&](const auto& w) { return w.path == path; });
    };
    EXPECT_TRUE(has(opened, ".main.buttons.ok") && has(opened, ".main.buttons.cancel"));
    EXPECT_EQ(panel::testing::misfits(opened), "");
    EXPECT_EQ(panel::testing::misfits(relisted), "");
    EXPECT_EQ(panel::testing::misfits(progress), "");
  }
}

// Tests that need a display no other test uses: real pointer clicks land on
// whatever window is on top, and screenshots show the whole screen. Not run
// on the shared display (the build leaves OwnDisplayTest out);
// tests/small_screens_display_test.sh runs them on one of their own, with
// BRIVEX_OWN_DISPLAY set.
class OwnDisplayTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped()) return;
    if (!std::getenv("BRIVEX_OWN_DISPLAY")) GTEST_SKIP() << "needs a display of its own (BRIVEX_OWN_DISPLAY)";
  }
};

// The range box is modal: while it is open, clicks on the dialog's OK,
// Cancel and "选择" and the window's close box do nothing (no error box, no
// second box, the dialog stays); the address typed into the box then fills
// the field, and OK writes the formula. Real pointer clicks through xdotool.
TEST_F(OwnDisplayTest, RangeBoxKeepsTheDialogFromTakingInput) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
  Application& app = Application::global();
  auto made = Workbook::create();
  Worksheet* data = *made->add_sheet("数据", 0);
  data->set_value(0, 0, Value("词语"));
  data->set_value(0, 1, Value("权重"));
  for (int r = 1; r <= 5; ++r) {
    data->set_value(r, 0, Value("词" + std::to_string(r)));
    data->set_value(r, 1, Value(static_cast<double>(r)));
  }
  Workbook* book = app.add(std::move(made));
  app.activate(book);
  book->activate(data);
  app.set_active_cell(data, CellRef{0, 4});
  panel::WorkbookDialogHost real_host;
  panel::ScopedDialogEnvironment env(panel::DialogEnvironment{
      {}, &real_host, std::filesystem::path(BRIVEX_SOURCE_DIR) / "share/brivexpy/logo.png", {}});
  ui::TkServices box_services;
  ScopedServices services(&box_services);

  auto d = ChartDialogFactory::create_dialog("wordcloud");
  auto click = [&](const std::string& path) {
    auto& root = dynamic_cast<TkDialogView&>(d->view()).root();
    auto num = [&](const ui::Words& w) { return std::stoi(root.call(w).str()); };
    int x = num({"winfo", "rootx", path}) + num({"winfo", "width", path}) / 2;
    int y = num({"winfo", "rooty", path}) + num({"winfo", "height", path}) / 2;
    std::string cmd = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  };
  const std::string pick = tk(*d).path(d->controls().at("range")) + ".pick";
  int boxes = 0;
  bool alive_after_clicks = false, error_box_seen = false, busy = false;
  std::string field_after;
  box_services.set_prompt_driver([&](ui::Root& box) {
    ++boxes;
    auto& in = box.interp();
    in.after(300, [&] {
      busy = call(*d, {"tk", "busy", "status", "."}) == "1";
      click(".main.buttons.ok");
      click(".main.buttons.cancel");
      click(pick);
      tk(*d).root().interp().eval_script("eval [wm protocol . WM_DELETE_WINDOW]");  // the close box
      in.after(400, [&] {
        alive_after_clicks = !d->view().destroyed();
        error_box_seen = call(*d, {"winfo", "exists", ".__tk__messagebox"}) == "1";
        if (error_box_seen) call(*d, {".__tk__messagebox.ok", "invoke"});
        in.set_var("::bx_address", "$A$1:$B$6");
        box.call({".f.b.ok", "invoke"});
        // The box is gone: the dialog takes clicks again.
        d->view().after(300, [&] {
          field_after = d->get("range");
          click(".main.buttons.ok");
        });
      });
    });
  });
  later(*d, 300, [&] {
    d->view().update();
    click(pick);  // opens the box
  });
  later(*d, 120000, [&] { d->view().destroy(); });  // a run gone wrong ends here
  d->show();
  EXPECT_TRUE(busy);
  EXPECT_EQ(boxes, 1);
  EXPECT_TRUE(alive_after_clicks);
  EXPECT_FALSE(error_box_seen);
  EXPECT_EQ(field_after, "$A$1:$B$6");
  EXPECT_EQ(d->formula(), "=bc_WordCloud($A$1:$B$6, \"词语\", \"权重\", \"词云图\")");
  EXPECT_TRUE(d->view().destroyed());
  const Cell* written = data->cell(0, 4);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->formula(), "bc_WordCloud($A$1:$B$6, \"词语\", \"权重\", \"词云图\")");
  app.close(book);
}

// Real wheel turns (xdotool's buttons 4 and 5) with the pointer over a column
// drop-down of the 3-D scatter dialog: no drop-down changes its choice; when
// the body scrolls (a small screen: 1024x600), the wheel scrolls it. OK then
// writes the columns the picks chose.
TEST_F(OwnDisplayTest, WheelOverADropDownScrollsTheBodyNotTheChoice) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
  host_.headers["$A$1:$F$10"] = {Value("X轴字段"), Value("Y轴字段"), Value("Z轴字段"),
                                 Value("悬浮文字字段"), Value("散点大小字段"), Value("颜色字段")};
  auto d = ChartDialogFactory::create_dialog("scatter3d");
  const std::vector<std::string> columns = {"x_column", "y_column", "z_column", "hover_data", "size", "color"};
  auto choices = [&] {
    std::string out;
    for (const auto& c : columns) out += d->get(c) + ",";
    return out;
  };
  std::string picked, after_down, after_up, view_before, view_down;
  bool scrolls = false;
  int screen_height = 0;
  later(*d, 300, [&] {
    screen_height = d->view().screen_size().height;
    host_.answer_pick("$A$1:$F$10", 60);
    d->press_pick("range");
    d->view().update();
    picked = choices();
    scrolls = call(*d, {"winfo", "manager", ".main.vscroll"}) == "pack";
    const std::string combo = tk(*d).path(d->controls().at("y_column")) + ".combo";
    call(*d, {"::bx_see", combo});
    d->view().update();
    auto num = [&](const ui::Words& w) { return std::stoi(call(*d, w)); };
    const int x = num({"winfo", "rootx", combo}) + num({"winfo", "width", combo}) / 2;
    const int y = num({"winfo", "rooty", combo}) + num({"winfo", "height", combo}) / 2;
    view_before = call(*d, {".main.view", "yview"});
    // The turns reach the window before the answer to a question asked after
    // them (the server keeps their order), then the loop runs their bindings.
    auto turn = [&](int button) {
      const std::string cmd = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                              " click --repeat 3 " + std::to_string(button);
      EXPECT_EQ(std::system(cmd.c_str()), 0);
      call(*d, {"winfo", "pointerxy", "."});
      d->view().update();
    };
    turn(5);
    after_down = choices();
    view_down = call(*d, {".main.view", "yview"});
    turn(4);
    after_up = choices();
    d->press_ok();
  });
  later(*d, 15000, [&] { d->view().destroy(); });  // a run gone wrong ends here
  d->show();
  EXPECT_EQ(picked, "X轴字段,Y轴字段,Z轴字段,悬浮文字字段,散点大小字段,颜色字段,");
  EXPECT_EQ(after_down, picked);
  EXPECT_EQ(after_up, picked);
  // The body scrolls where it can, and only there.
  EXPECT_EQ(view_down != view_before, scrolls) << view_before << " -> " << view_down;
  if (screen_height <= 600) EXPECT_TRUE(scrolls);
  ASSERT_EQ(host_.writes.size(), 1u);
  EXPECT_EQ(host_.writes[0].formula,
            "=bc_Scatter3d($A$1:$F$10, \"X轴字段\", \"Y轴字段\", \"Z轴字段\", \"悬浮文字字段\", \"散点大小字段\", \"颜色字段\")");
}

// A quick Tab away from the map-type entry and back: the list stays shown.
// Without a window manager the display server moves the focus by itself at
// times (the pointer under a window that appears or grows), and on a loaded
// machine such a change can land in the 300 ms watched: a try that saw any
// focus change but the two it made is made again.
TEST_F(DisplayTest, MapListStaysWhenTheFocusComesBackQuickly) {
  auto d = ChartDialogFactory::create_dialog("map");
  const std::string row = tk(*d).path(d->controls().at("map_type"));
  const std::string entry = row + ".entry";
  std::string manager, seen;
  int tries = 0;
  std::function<void()> attempt = [&] {
    ++tries;
    d->view().update();
    call(*d, {"focus", "-force", entry});
    d->view().update();
    call(*d, {"set", "::bx_focus_seen", ""});
    call(*d, {"event", "generate", entry, "<FocusOut>"});  // Tab
    call(*d, {"event", "generate", entry, "<FocusIn>"});   // Shift+Tab, within 100 ms
    later(*d, 300, [&] {
      manager = call(*d, {"winfo", "manager", row + ".list"});
      seen = call(*d, {"set", "::bx_focus_seen"});
      if (seen != "out in" && tries < 20) return attempt();
      d->press_cancel();
    });
  };
  later(*d, 200, [&] {
    call(*d, {"bind", entry, "<FocusOut>", "+lappend ::bx_focus_seen out"});
    call(*d, {"bind", entry, "<FocusIn>", "+lappend ::bx_focus_seen in"});
    attempt();
  });
  d->show();
  ASSERT_EQ(seen, "out in") << "no try of " << tries << " went without outside focus changes";
  EXPECT_EQ(manager, "pack");
}

// A window grown for the map list goes back when the list hides (a choice,
// the focus gone): no empty band where the list was. The window starts
// small, so the list must grow it.
TEST_F(DisplayTest, MapListHiddenLeavesNoEmptyBand) {
  auto d = ChartDialogFactory::create_dialog("map_bar");
  const WidgetId row = d->controls().at("map_type");
  d->view().set_geometry("600x300");
  panel::Size with_list, hidden, shown_again;
  int req_hidden = 0, room = 0;
  later(*d, 200, [&] {
    d->view().update();
    room = d->view().screen_size().height - 80;  // what the screen leaves for a window
    with_list = d->view().current_size();
    d->view().show_list(row, false);
    d->view().update();
    hidden = d->view().current_size();
    req_hidden = d->view().requested_size().height;
    d->view().show_list(row, true);
    d->view().update();
    shown_again = d->view().current_size();
    d->press_cancel();
  });
  d->show();
  EXPECT_GT(with_list.height, 300);
  EXPECT_EQ(hidden.height, std::min(std::max(300, req_hidden), room));
  EXPECT_EQ(shown_again, with_list);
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
  for (int attempt = 0; attempt < 600; ++attempt) {  // 60 s at most: a loaded machine is slow to tidy up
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

// Screenshots for a person to look at (Chinese labels, columns filled from
// a pick): written to $BRIVEX_SCREENSHOT_DIR (a folder of the test's own
// when unset), each the size of the screen.
TEST_F(OwnDisplayTest, Screenshots) {
  bx::testing::TempDir own("dialog_shots");
  const std::string dir = std::getenv("BRIVEX_SCREENSHOT_DIR") ? std::getenv("BRIVEX_SCREENSHOT_DIR") : own.path().string();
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
      auto size = d->view().screen_size();
      std::string file = dir + "/dialog_" + key + "_" + std::to_string(size.width) + "x" +
                         std::to_string(size.height) + ".png";
      std::string cmd = "import -window root '" + file + "'";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
      std::string identify = "identify -format %wx%h '" + file + "' | grep -qx " + std::to_string(size.width) + "x" +
                             std::to_string(size.height);
      EXPECT_EQ(std::system(identify.c_str()), 0) << file;
      d->press_cancel();
    });
    d->show();
  }
}

}  // namespace
}  // namespace bx::plot
