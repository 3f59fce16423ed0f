/*
 * Parses the ribbon command line and runs one workbook through a RibbonSession. With a display it
 * opens the ribbon window and replays any --press buttons after a short delay. Without one it
 * presses each button directly and prints each outcome's message. Opening the book, starting the
 * answers session, setting --cell and any failed press all end through entry_failure. Otherwise
 * the exit code is 0 when some press saved and 2 when none did, and an interactive window run with
 * no presses also returns 0.
 */
#include "ribbon/ribbon_entry.h"

#include <cstdio>
#include <filesystem>

#include "core/utf8.h"
#include "host/entry_args.h"
#include "host/application.h"
#include "host/book_session.h"
#include "host/book/workbook.h"
#include "ribbon/ribbon_layout.h"
#include "ribbon/ribbon_session.h"
#include "ribbon/ribbon_window.h"
#include "ui/session_services.h"
#include "ui/tk.h"

namespace bx::ribbon {

namespace {

constexpr char kUsage[] = "BOOK.xlsx [--cell SHEET!A1] [--press BUTTON]... [--answers FILE]";

int fail(const std::string& why) { return entry_failure("ribbon", why); }

std::string help_text() {
  std::string out =
      "  --cell SHEET!A1   the cell the dialogs write into (default: A1 of the active sheet)\n"
      "  --press BUTTON    press a button (repeatable), then end; BUTTON is a handler\n"
      "                    (show_qrcode_dialog), a key (qrcode), a command (tree) or a caption\n"
      "  --answers FILE    answer the dialog and its prompts from FILE (see \"Answers files\")\n"
      "  buttons:\n";
  for (const auto& g : ribbon_layout()) {
    out += "    " + g.tab + " / " + g.caption + ":";
    for (const auto& b : g.buttons) out += " " + b.caption + "(" + b.action + ")";
    out += "\n";
  }
  return out;
}

int run_ribbon_entry(const std::vector<std::string>& args) {
  EntryArgs a;
  if (auto done = start_entry("ribbon", kUsage, help_text, args, {{"--cell"}, {"--press", true, true}, {"--answers"}}, &a))
    return *done;
  const std::vector<std::string> presses = a.values("--press");
  // Every press is resolved before the book is opened, so an unknown button is a usage error that
  // leaves the file untouched.
  for (const std::string& p : presses)
    if (!find_ribbon_button(p)) return entry_usage_error("ribbon", "no such button: " + shown_text(p), kUsage);
  if (a.positional.size() != 1) return entry_usage_error("ribbon", "BOOK.xlsx is needed", kUsage);
  return run_ribbon(a.positional[0], a.value("--cell").value_or(""), presses, a.value("--answers"));
}

}  // namespace

EntrySpec ribbon_command_entry() {
  return {"ribbon", "the ribbon window: every chart and tool dialog and the workbook commands on one workbook",
          run_ribbon_entry, kUsage, help_text};
}

int run_ribbon(const std::string& book_path, const std::string& cell, const std::vector<std::string>& presses,
               const std::optional<std::string>& answers_path) {
  Application& app = Application::global();
  auto opened = BookSession::open(app, book_path);
  if (!opened.ok()) return fail(opened.status().message());

  auto session = ui::SessionServices::start(answers_path);
  if (!session.ok()) return fail(session.status().message());

  RibbonSession ribbon(app, **opened);
  if (!cell.empty())
    if (std::string why = ribbon.set_cell(cell); !why.empty()) return fail("--cell: " + why);

  std::vector<RibbonSession::Outcome> outcomes;
  if (ui::display_available()) {
    RibbonWindow window(ribbon);
    if (!presses.empty()) {
      // The presses run from the window's own loop once run() has started; the window is then
      // closed so run() returns with their outcomes.
      window.after(300, [&] {
        for (const auto& p : presses) window.press(p);
        window.close();
      });
    }
    window.run();
    outcomes = window.outcomes();
    // With no presses the window was used by hand, and its outcomes do not decide the exit code.
    if (presses.empty()) return 0;
  } else {
    if (presses.empty()) return fail("没有可用的显示器 (DISPLAY)；无界面时请用 --press 和 --answers");
    // A dialog needs a window or an answers file; commands ask on the terminal.
    if (!(*session)->scripted())
      for (const auto& p : presses)
        if (!find_ribbon_button(p)->command)
          return fail("没有可用的显示器 (DISPLAY)；无界面时请用 --answers: " + shown_text(p));
    for (const auto& p : presses) {
      outcomes.push_back(ribbon.press(*find_ribbon_button(p)));
      std::printf("%s\n", outcomes.back().message.c_str());
    }
  }
  // The first failed outcome ends the run even if an earlier press saved. For example, outcomes of
  // saved and then not saved give 0, while a single not-saved outcome gives 2.
  bool saved = false;
  for (const auto& o : outcomes) {
    if (o.failed) return fail(o.message);
    saved = saved || o.saved;
  }
  return saved ? 0 : 2;
}

}  // namespace bx::ribbon
