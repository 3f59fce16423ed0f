/*
 * Runs one chart dialog from the command line against a workbook file. It opens the book, makes
 * the given single cell active, shows the dialog that KEY builds, and saves the book only when the
 * dialog host reports a change. With an answers file, each JSON step is turned into a closure over
 * the dialog before the dialog is shown. The closures are then fed into the dialog's own loop,
 * either queued on a headless view or chained with timers on a window view. ReplayServices is the
 * global services object for the whole run, so range picks are answered from queued answers
 * instead of an input box; the previous services are put back on every exit path.
 */
#include "dialogs/charts/dialog_command.h"

#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/headless_view.h"
#include "dialogs/base/tk_dialog_view.h"
#include "dialogs/charts/chart_dialog_factory.h"
#include "host/a1.h"
#include "host/application.h"
#include "host/services.h"
#include "host/workbook.h"
#include "ui/tk.h"

namespace bx::plot {

namespace {

using nlohmann::json;

// Answers the range input box from the replayed steps; everything else goes
// to the services that were installed before.
class ReplayServices : public Services {
 public:
  // Holds the wrapped services by reference, so they must stay alive for as long as this object is
  // installed; run_dialog_command keeps both on its stack.
  explicit ReplayServices(Services& base) : base_(base) {}
  // Answers are used first in, first out, one per input_range call. That is why a pick step queues
  // its answer immediately before it presses the pick button.
  void queue_answer(std::optional<std::string> a) { answers_.push_back(std::move(a)); }

  std::optional<RangeSelection> input_range(const std::string& prompt, const std::string& title) override {
    // An exhausted queue answers like a cancelled box, with no selection.
    if (answers_.empty()) return std::nullopt;
    auto answer = answers_.front();
    answers_.pop_front();
    // A null answer in the file arrives here as an empty optional and cancels the box.
    if (!answer) return std::nullopt;
    auto ref = parse_reference(*answer);
    // A reference that does not parse throws instead of returning nothing, so a bad answer fails
    // the step loudly rather than looking like a cancel.
    if (!ref.ok()) throw std::runtime_error(ref.status().message());
    Application& app = Application::global();
    Workbook* book = app.active_workbook();
    // A reference without a sheet name, such as "$A$1:$B$11", lands on the active sheet.
    // "Sheet1!$A$1" is looked up by name in the active workbook, and having no active workbook
    // counts as a missing sheet.
    Worksheet* sheet = ref->sheet.empty() ? app.active_sheet() : (book ? book->sheet(ref->sheet) : nullptr);
    if (!sheet) throw std::runtime_error("工作表不存在: " + ref->sheet);
    return RangeSelection{sheet, ref->areas};
  }
  void message_box(const std::string& t, const std::string& title) override { base_.message_box(t, title); }
  void status_text(const std::string& t) override { base_.status_text(t); }
  std::optional<std::filesystem::path> pick_folder(const std::string& t) override { return base_.pick_folder(t); }
  std::vector<std::filesystem::path> pick_open_files(const std::string& t, const std::vector<std::string>& f,
                                                     bool m) override {
    return base_.pick_open_files(t, f, m);
  }
  std::optional<std::filesystem::path> pick_save_file(const std::string& t, const std::string& d,
                                                      const std::vector<std::string>& f) override {
    return base_.pick_save_file(t, d, f);
  }
  void clipboard_clear() override { base_.clipboard_clear(); }
  void clipboard_set_picture(Picture p) override { base_.clipboard_set_picture(std::move(p)); }
  std::optional<Picture> clipboard_picture() const override { return base_.clipboard_picture(); }
  // Prints the link instead of forwarding it, so pressing help during a replay never launches a
  // browser.
  void open_in_browser(const std::string& u) override {
    std::printf("打开链接: %s\n", u.c_str());
  }

 private:
  Services& base_;
  std::deque<std::optional<std::string>> answers_;
};

// One replayed step as an action on the dialog.
std::function<void()> step_action(const json& step, panel::ChartDialogBase& d, ReplayServices& replay) {
  // Keys are tested in the order pick, set, choose, press, so a step carrying several of them is
  // treated as the first one that matches.
  if (step.contains("pick")) {
    // Every value is read now, not when the step runs. A malformed step, such as one with a
    // non-string field, therefore throws while the actions are built, before the dialog is shown.
    std::string field = step.at("pick").get<std::string>();
    std::optional<std::string> answer;
    if (step.contains("answer") && !step.at("answer").is_null()) answer = step.at("answer").get<std::string>();
    // Captures the dialog and the replay services by reference; both live in run_dialog_command
    // until show returns.
    return [&d, &replay, field, answer] {
      replay.queue_answer(answer);
      d.press_pick(field);
    };
  }
  if (step.contains("set")) {
    // A missing "value" is typed as an empty string.
    std::string field = step.at("set").get<std::string>(), value = step.value("value", "");
    return [&d, field, value] { d.var(field).set(value); };
  }
  if (step.contains("choose")) {
    std::string field = step.at("choose").get<std::string>(), value = step.value("value", "");
    return [&d, field, value] { d.choose(field, value); };
  }
  if (step.contains("press")) {
    std::string what = step.at("press").get<std::string>();
    if (what == "ok") return [&d] { d.press_ok(); };
    if (what == "cancel") return [&d] { d.press_cancel(); };
    if (what == "example") return [&d] { d.press_example(); };
    if (what == "help") return [&d] { d.press_help_link(); };
    throw std::invalid_argument("未知的按钮: " + what);
  }
  throw std::invalid_argument("无法识别的步骤: " + step.dump());
}

// Always returns 1, the failure exit code, so callers can write return fail(...).
int fail(const std::string& message) {
  std::fprintf(stderr, "brivex dialog: %s\n", message.c_str());
  return 1;
}

}  // namespace

int run_dialog_command(const std::string& key, const std::string& book_path, const std::string& cell,
                       const std::optional<std::string>& answers_path) {
  Application& app = Application::global();
  auto opened = app.open(book_path);
  if (!opened.ok()) return fail(opened.status().message());
  Workbook* book = opened.value();
  app.activate(book);

  auto ref = parse_reference(cell);
  if (!ref.ok()) return fail(ref.status().message());
  // Only one area that is a single cell is accepted. "Sheet1!B2" passes, while "A1:B2" or a
  // multi-area list fails with exit code 1.
  if (ref->areas.size() != 1 || !ref->areas.front().single_cell()) return fail("--cell 应为一个单元格: " + cell);
  // Without a sheet name, the book's active sheet is used.
  Worksheet* sheet = ref->sheet.empty() ? book->active_sheet() : book->sheet(ref->sheet);
  if (!sheet) return fail("工作表不存在: " + ref->sheet);
  book->activate(sheet);
  app.set_active_cell(sheet, CellRef{ref->areas.front().r0, ref->areas.front().c0});

  json steps = json::array();
  if (answers_path) {
    std::ifstream in(*answers_path);
    if (!in) return fail("无法读取答案文件: " + *answers_path);
    try {
      json doc = json::parse(in);
      // The file may be a bare array of steps or an object whose "steps" member holds them. An
      // object without that member replays nothing.
      steps = doc.is_array() ? doc : doc.value("steps", json::array());
    } catch (const json::exception& e) {
      return fail("答案文件格式错误: " + std::string(e.what()));
    }
  }
  const bool scripted = answers_path.has_value();
  const bool windows = ui::display_available();
  // Interactive use needs a real window; only a scripted run may fall back to a headless view.
  if (!scripted && !windows) return fail("没有可用的显示器 (DISPLAY)；无界面时请用 --answers");

  panel::WorkbookDialogHost host;
  Services* previous = &services();
  ReplayServices replay(*previous);
  set_services(&replay);
  // Restore is declared after replay, so on every return from here on it runs first and puts the
  // previous services back before replay is destroyed.
  struct Restore {
    Services* s;
    ~Restore() { set_services(s); }
  } restore{previous};
  std::vector<std::string> errors;
  panel::DialogEnvironment env;
  env.host = &host;
  // A headless view is forced only for a scripted run without a display; otherwise make_view stays
  // unset.
  if (scripted && !windows) env.make_view = [] { return std::make_unique<panel::HeadlessView>(); };
  // In scripted runs each new view gets an error sink, so error boxes are printed to stderr and
  // appended to errors instead of waiting for someone to close them.
  env.on_new_view = [&](panel::DialogView& v) {
    if (!scripted) return;
    auto record = [&errors](const std::string& title, const std::string& msg) {
      errors.push_back(msg);
      std::fprintf(stderr, "%s: %s\n", title.c_str(), msg.c_str());
    };
    if (auto* tk = dynamic_cast<panel::TkDialogView*>(&v)) tk->set_error_sink(record);
    if (auto* hv = dynamic_cast<panel::HeadlessView*>(&v))
      hv->set_on_error([record](const panel::HeadlessView::ErrorBox& b) { record(b.title, b.message); });
  };
  // The environment stays in force until scoped is destroyed at the end of this function, which
  // covers the dialog's whole life.
  panel::ScopedDialogEnvironment scoped(env);

  std::unique_ptr<panel::ChartDialogBase> dialog;
  try {
    dialog = ChartDialogFactory::create_dialog(key);
  } catch (const std::exception& e) {
    return fail(std::string("创建对话框失败: ") + e.what());
  }

  if (scripted) {
    std::vector<std::function<void()>> actions;
    try {
      // All steps are converted before anything runs, so one bad step rejects the whole file with
      // exit code 1.
      for (const auto& s : steps) actions.push_back(step_action(s, *dialog, replay));
    } catch (const std::exception& e) {
      return fail(std::string("答案文件格式错误: ") + e.what());
    }
    auto& view = dialog->view();
    if (auto* hv = dynamic_cast<panel::HeadlessView*>(&view)) {
      for (auto& a : actions) hv->queue_step(a);
    } else {
      // Each step runs on the dialog's own loop, 150 ms after the previous
      // one, so timers the previous step started (the insertion) run first.
      auto queue = std::make_shared<std::deque<std::function<void()>>>(actions.begin(), actions.end());
      // run_next holds a copy of its own shared pointer so it can reschedule itself. The queue is
      // shared the same way, so every scheduled copy pops from one list.
      auto run_next = std::make_shared<std::function<void()>>();
      *run_next = [&view, queue, run_next] {
        if (queue->empty()) {
          // Nothing more to do: a window still open here was left open.
          view.after(1000, [&view] { view.destroy(); });
          return;
        }
        auto a = std::move(queue->front());
        queue->pop_front();
        try {
          a();
        } catch (const std::exception& e) {
          view.background_error(e.what());
        }
        view.after(150, *run_next);
      };
      // The first step fires 300 ms after the loop that show starts begins processing timers.
      view.after(300, *run_next);
    }
  }
  // Blocks in the dialog's modal loop. The formula is read afterwards but before the dialog is
  // destroyed.
  dialog->show();
  const std::string written = dialog->formula();
  dialog.reset();

  // When nothing was written through the host, the function returns exit code 2 and the workbook
  // file is left untouched.
  if (!host.changed()) {
    std::printf("对话框已关闭，未写入任何内容\n");
    return 2;
  }
  Status saved = book->save();
  if (!saved.ok()) return fail("保存失败: " + saved.message());
  Worksheet* active = app.active_sheet();
  std::printf("已保存 %s\n", book_path.c_str());
  // The formula line is printed only when OK produced a formula and the target sheet is still
  // active. Otherwise, the currently active sheet is reported as holding example data.
  if (!written.empty() && active == sheet) std::printf("%s!%s: %s\n", sheet->name().c_str(), area_address(ref->areas.front(), false).c_str(), written.c_str());
  else if (active) std::printf("示例数据已写入工作表 %s\n", active->name().c_str());
  return 0;
}

}  // namespace bx::plot
