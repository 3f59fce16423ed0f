#include "ribbon/ribbon_window.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "core/utf8.h"
#include "host/log.h"
#include "host/settings.h"
#include "ui/tk.h"

namespace bx::ribbon {

namespace {
constexpr const char* kCellVar = "::bx_ribbon_cell";
constexpr const char* kStatusVar = "::bx_ribbon_status";
constexpr int kButtonsPerColumn = 3;

ui::Obj pad(int a, int b) { return ui::Obj::list(std::vector<std::string>{std::to_string(a), std::to_string(b)}); }

// A workbook path as the window shows it: a long one keeps its end (the
// file's name and nearest folders) behind "…", so the window stays as wide
// as its buttons. The title bar has the whole path.
std::string shown_path(const std::string& path) {
  constexpr std::size_t kShown = 60;
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < path.size();) {
    starts.push_back(i);
    next_code_point(path, &i);
  }
  if (starts.size() <= kShown) return path;
  return "…" + path.substr(starts[starts.size() - (kShown - 1)]);
}

}  // namespace

RibbonWindow::RibbonWindow(RibbonSession& session) : session_(session), root_(std::make_unique<ui::Root>()) {
  auto& in = root_->interp();
  in.set_background_error_sink([](const std::string& m) {
    log::error("功能区回调出错: " + m);
    std::fprintf(stderr, "brivex: error in a ribbon callback: %s\n", m.c_str());
  });
  root_->call({"wm", "title", ".", "brivexpy - " + session_.book_path()});
  // A missing icon keeps the window manager's default one.
  root_->set_icon_png((Settings::share_dir() / "brivexpy" / "logo.png").string());

  root_->call({"ttk::frame", ".top", "-padding", 8});
  root_->call({"pack", ".top", "-fill", "x"});
  root_->call({"ttk::label", ".top.label", "-text", "单元格"});
  root_->call({"pack", ".top.label", "-side", "left"});
  in.set_var(kCellVar, session_.cell());
  root_->call({"ttk::entry", ".top.cell", "-width", 24, "-textvariable", kCellVar});
  root_->call({"pack", ".top.cell", "-side", "left", "-padx", pad(6, 12)});
  root_->call({"ttk::label", ".top.book", "-text", "工作簿: " + shown_path(session_.book_path())});
  root_->call({"pack", ".top.book", "-side", "left"});

  root_->call({"ttk::notebook", ".tabs"});
  root_->call({"pack", ".tabs", "-fill", "both", "-expand", 1, "-padx", 8});
  std::map<std::string, std::string> tab_frames;
  int n = 0;
  for (const auto& tab : ribbon_tabs()) {
    std::string f = ".tabs.t" + std::to_string(n++);
    root_->call({"ttk::frame", f, "-padding", 6});
    root_->call({".tabs", "add", f, "-text", tab});
    tab_frames[tab] = f;
  }
  int g = 0, b = 0;
  for (const auto& group : ribbon_layout()) {
    std::string gf = tab_frames.at(group.tab) + ".g" + std::to_string(g++);
    root_->call({"ttk::labelframe", gf, "-text", group.caption, "-padding", 6, "-labelanchor", "s"});
    root_->call({"pack", gf, "-side", "left", "-fill", "y", "-padx", pad(0, 6)});
    int i = 0;
    for (const auto& button : group.buttons) {
      std::string path = gf + ".b" + std::to_string(b++);
      const RibbonButton* bp = &button;
      std::string cmd = in.command([this, bp](const std::vector<std::string>&) { on_press(*bp); });
      root_->call({"ttk::button", path, "-text", button.caption, "-command", cmd});
      root_->call({"grid", path, "-row", i % kButtonsPerColumn, "-column", i / kButtonsPerColumn, "-sticky", "ew",
                   "-padx", 2, "-pady", 2});
      paths_[button.action] = path;
      ++i;
    }
  }
  in.set_var(kStatusVar, "选择单元格后点击按钮：对话框写入的公式和示例数据会保存到工作簿");
  // A command's status texts show while it runs: the cause of a failure
  // stands beside its error box.
  session_.set_status_sink([this](const std::string& text) {
    if (root_->destroyed()) return;
    root_->interp().set_var(kStatusVar, text);
    root_->call({"update", "idletasks"});
  });
  // The status line never widens the window (a long cause would push it
  // past the screen): it takes the window's width and wraps within it.
  root_->call({"ttk::label", ".status", "-textvariable", kStatusVar, "-padding", 8, "-anchor", "w", "-width", 1});
  root_->call({"pack", ".status", "-fill", "x"});
  root_->call({"bind", ".status", "<Configure>", "%W configure -wraplength [expr {max(%w - 16, 40)}]"});
}

RibbonWindow::~RibbonWindow() { session_.set_status_sink({}); }

void RibbonWindow::run() { root_->run_modal(); }

void RibbonWindow::close() { root_->destroy(); }

void RibbonWindow::after(int ms, std::function<void()> fn) { root_->interp().after(ms, std::move(fn)); }

std::string RibbonWindow::button_path(const std::string& action) const {
  auto it = paths_.find(action);
  return it == paths_.end() ? std::string() : it->second;
}

std::string RibbonWindow::status() const { return root_->interp().get_var(kStatusVar); }

void RibbonWindow::press(const std::string& name) {
  const RibbonButton* b = find_ribbon_button(name);
  if (!b) throw std::invalid_argument("功能区没有这个按钮: " + shown_text(name));
  root_->call({button_path(b->action), "invoke"});
}

void RibbonWindow::on_press(const RibbonButton& button) {
  auto& in = root_->interp();
  if (busy_) {
    in.set_var(kStatusVar, "请先关闭当前打开的对话框");
    return;
  }
  busy_ = true;
  // The cell box stays as the press took it until the press is done: the
  // dialog writes into that cell (and shows it), so an address typed there
  // meanwhile would be set back unseen.
  root_->call({".top.cell", "state", "readonly"});
  struct Done {
    RibbonWindow& w;
    ~Done() {
      w.busy_ = false;
      if (w.root_->destroyed()) return;
      try {
        w.root_->call({".top.cell", "state", "!readonly"});
      } catch (const ui::TclError& e) {
        log::warning(std::string("ribbon cell box: ") + e.what());
      }
    }
  } done{*this};
  RibbonSession::Outcome out;
  if (std::string why = session_.set_cell(in.get_var(kCellVar)); !why.empty()) {
    out = {false, true, "单元格无效: " + why};
  } else {
    in.set_var(kCellVar, session_.cell());
    in.set_var(kStatusVar, button.caption + "…");
    out = session_.press(button);
  }
  outcomes_.push_back(out);
  std::printf("%s\n", out.message.c_str());
  std::fflush(stdout);
  if (root_->destroyed()) return;
  in.set_var(kCellVar, session_.cell());  // an example sheet moves the cell
  in.set_var(kStatusVar, out.message);
  // The keyboard focus comes back to the ribbon: Tk then keeps no focus
  // record of the closed dialog's windows when the next dialog takes it.
  try {
    root_->call({"focus", "-force", "."});
  } catch (const ui::TclError& e) {
    log::warning(std::string("ribbon focus: ") + e.what());
  }
}

}  // namespace bx::ribbon
