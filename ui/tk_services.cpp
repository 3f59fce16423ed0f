/*
 * Implements the interactive services on Tk. Each prompt first checks that an X display can be
 * opened, and otherwise defers to the wrapped fallback. The range prompt builds its own visible
 * Root around an entry bound to ::bx_address. On OK or Return it validates the text with
 * read_typed_range, and its modal loop runs until OK succeeds or Cancel/Escape destroys ".".
 * Message boxes and pickers run on a withdrawn root with Chinese captions. Every prompt hands its
 * root to the optional prompt driver before its loop, and calls send_closed before returning.
 */
#include "ui/tk_services.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "host/book/a1.h"
#include "host/application.h"
#include "host/log.h"
#include "host/services/terminal_services.h"
#include "host/book/workbook.h"
#include "ui/tk.h"

extern char** environ;

namespace bx::ui {

// Splits each filter at the first '|' into a description and ';'-separated patterns; a filter
// without '|' keeps its whole text as the description and matches "*". Each "*.ext" becomes
// ".ext", other patterns stay as they are, and empty pieces are dropped. Example: "Excel
// 文件|*.xlsx;*.xls" gives {"Excel 文件", ".xlsx .xls"}.
std::vector<std::vector<std::string>> tk_filetypes(const std::vector<std::string>& filters) {
  std::vector<std::vector<std::string>> out;
  for (const auto& f : filters) {
    auto bar = f.find('|');
    std::string desc = f.substr(0, bar), patterns = bar == std::string::npos ? "*" : f.substr(bar + 1);
    std::vector<std::string> exts;
    std::stringstream ss(patterns);
    std::string p;
    while (std::getline(ss, p, ';'))
      if (!p.empty()) exts.push_back(p.rfind("*.", 0) == 0 ? p.substr(1) : p);
    std::string joined;
    for (const auto& e : exts) joined += (joined.empty() ? "" : " ") + e;
    out.push_back({desc, joined});
  }
  return out;
}

namespace {

// Splits the space-joined patterns again so each pattern becomes its own element of the inner Tcl
// list, giving {description {patterns...}} pairs.
Obj filetypes_obj(const std::vector<std::string>& filters) {
  std::vector<Obj> items;
  for (const auto& ft : tk_filetypes(filters)) {
    std::vector<std::string> exts;
    std::istringstream ss(ft[1]);
    std::string e;
    while (ss >> e) exts.push_back(e);
    items.push_back(Obj::list(std::vector<Obj>{Obj(ft[0]), Obj::list(exts)}));
  }
  return Obj::list(items);
}

// A hidden root for Tk's own dialogs, their buttons captioned in Chinese
// (Tk's own zh_cn message catalogue) whatever the process locale.
std::unique_ptr<Root> hidden_root() {
  // A null root tells every caller to answer through the fallback instead.
  if (!display_available()) return nullptr;
  auto r = std::make_unique<Root>();
  // "." is hidden: it exists only to parent Tk's dialog, so only the dialog shows.
  r->call({"wm", "withdraw", "."});
  r->use_chinese_captions();
  return r;
}

// Sends what was closed to the display now: Xlib holds a closed window's
// end until the next round of events, and the step after a question (a
// lock waited for, a folder listed, a calculation) would leave the window
// standing dead on the screen until then.
void send_closed(Root& r) {
  try {
    r.interp().call({"update"});
  } catch (...) {
  }
}

}  // namespace

// A null fallback makes this object's own terminal services answer.
TkServices::TkServices(Services* fallback) : ServicesWrapper(fallback ? fallback : &terminal_) {}

std::optional<RangeSelection> TkServices::input_range(const std::string& prompt, const std::string& title) {
  if (!display_available()) return ServicesWrapper::input_range(prompt, title);
  Root root;
  auto& in = root.interp();
  std::optional<RangeSelection> result;
  Application& app = Application::global();
  Worksheet* sheet = app.active_sheet();
  // Shown when there is no active sheet or the sheet has no used range.
  std::string used = "（空工作表）";
  if (sheet)
    if (auto u = sheet->used_range()) used = qualified_address(sheet->name(), *u);

  root.call({"wm", "title", ".", title});
  root.call({"ttk::frame", ".f", "-padding", 12});
  root.call({"pack", ".f", "-fill", "both", "-expand", 1});
  root.call({"ttk::label", ".f.prompt", "-text", prompt});
  root.call({"pack", ".f.prompt", "-anchor", "w"});
  root.call({"ttk::label", ".f.used", "-text", "已用区域: " + used, "-foreground", "grey"});
  root.call({"pack", ".f.used", "-anchor", "w", "-pady", Obj::list(std::vector<std::string>{"4", "4"})});
  // The entry writes its text into this global; the OK command reads it back with get_var.
  in.set_var("::bx_address", "");
  root.call({"ttk::entry", ".f.entry", "-textvariable", "::bx_address", "-width", 40});
  root.call({"pack", ".f.entry", "-fill", "x"});
  root.call({"ttk::label", ".f.error", "-text", "", "-foreground", "red"});
  root.call({"pack", ".f.error", "-anchor", "w"});
  root.call({"ttk::frame", ".f.b"});
  root.call({"pack", ".f.b", "-fill", "x", "-pady", Obj::list(std::vector<std::string>{"8", "0"})});
  // OK: a refused address puts the status message into the red label and leaves the loop running.
  // An accepted one stores the selection and destroys ".", which ends run_modal.
  std::string ok = in.command([&](const std::vector<std::string>&) {
    auto r = read_typed_range(Application::global(), in.get_var("::bx_address"));
    if (!r.ok()) {
      root.call({".f.error", "configure", "-text", r.status().message()});
      return;
    }
    result = std::move(r).value();
    root.destroy();
  });
  // Cancel destroys "." without setting result, so the prompt returns nullopt.
  std::string cancel = in.command([&](const std::vector<std::string>&) { root.destroy(); });
  root.call({"ttk::button", ".f.b.ok", "-text", "确定", "-command", ok});
  root.call({"pack", ".f.b.ok", "-side", "right", "-padx", 4});
  root.call({"ttk::button", ".f.b.cancel", "-text", "取消", "-command", cancel});
  root.call({"pack", ".f.b.cancel", "-side", "right", "-padx", 4});
  // Return in the entry runs the same command as the OK button.
  root.call({"bind", ".f.entry", "<Return>", ok});
  root.call({"bind", ".", "<Escape>", cancel});  // Escape cancels, as in any box
  root.call({"focus", ".f.entry"});
  // A long refusal (a dialog's cell gone from the file) wraps at the entry's
  // width rather than widening the box off the screen.
  root.call({"update", "idletasks"});
  // The entry's requested width is only known after the idle layout pass above, so the wrap length
  // is set after it.
  root.call({".f.error", "configure", "-wraplength", root.call({"winfo", "reqwidth", ".f.entry"}).str()});
  root.call({"::tk::PlaceWindow", "."});  // centred on the screen
  // The driver runs after layout, so it sees the finished widgets and can schedule timers before
  // the loop starts.
  if (prompt_driver_) prompt_driver_(root);
  root.run_modal();
  send_closed(root);
  return result;
}

MessageButton TkServices::show_message(const MessageBox& box) {
  auto r = hidden_root();
  if (!r) return ServicesWrapper::show_message(box);
  if (prompt_driver_) prompt_driver_(*r);
  // Indexed by box.buttons cast to int, so these names must keep that enum's order.
  static const char* kTypes[] = {"ok", "okcancel", "yesno", "yesnocancel", "retrycancel"};
  std::string pressed = r->message_box(kTypes[static_cast<int>(box.buttons)], icon_name(box.icon), box.title, box.text);
  send_closed(*r);
  // A name that maps to no button, such as "" when "." is already gone, answers the box's
  // cancelling button.
  return button_from_name(pressed).value_or(cancel_button(box.buttons));
}

// Status texts never reach Tk: they go to the log and stderr even when a display exists.
void TkServices::status_text(const std::string& text) {
  log::info("状态: " + text);
  std::fprintf(stderr, "%s\n", text.c_str());
}

std::optional<std::filesystem::path> TkServices::pick_folder(const std::string& title) {
  auto r = hidden_root();
  if (!r) return ServicesWrapper::pick_folder(title);
  if (prompt_driver_) prompt_driver_(*r);
  // -mustexist 1 accepts only existing folders; an empty answer means the picker was cancelled.
  std::string dir = r->call({"tk_chooseDirectory", "-title", title, "-mustexist", 1}).str();
  send_closed(*r);
  if (dir.empty()) return std::nullopt;
  return std::filesystem::path(dir);
}

std::vector<std::filesystem::path> TkServices::pick_open_files(const std::string& title,
                                                               const std::vector<std::string>& filters, bool multiple) {
  auto r = hidden_root();
  if (!r) return ServicesWrapper::pick_open_files(title, filters, multiple);
  if (prompt_driver_) prompt_driver_(*r);
  Words w{"tk_getOpenFile", "-title", title, "-multiple", multiple ? 1 : 0};
  if (!filters.empty()) {
    w.push_back("-filetypes");
    w.push_back(filetypes_obj(filters));
  }
  Obj res = r->call(w);
  send_closed(*r);
  std::vector<std::filesystem::path> out;
  // With -multiple the result is a Tcl list of paths, parsed in this root's interpreter. Otherwise
  // it is one path, or empty when cancelled.
  if (multiple) {
    for (const auto& p : res.elements(r->interp().get())) out.emplace_back(p);
  } else if (!res.str().empty()) {
    out.emplace_back(res.str());
  }
  return out;
}

std::optional<std::filesystem::path> TkServices::pick_save_file(const std::string& title,
                                                                const std::string& default_name,
                                                                const std::vector<std::string>& filters) {
  auto r = hidden_root();
  if (!r) return ServicesWrapper::pick_save_file(title, default_name, filters);
  if (prompt_driver_) prompt_driver_(*r);
  // -confirmoverwrite 1 makes Tk ask before replacing an existing file.
  Words w{"tk_getSaveFile", "-title", title, "-initialfile", default_name, "-confirmoverwrite", 1};
  if (!filters.empty()) {
    w.push_back("-filetypes");
    w.push_back(filetypes_obj(filters));
  }
  std::string file = r->call(w).str();
  send_closed(*r);
  if (file.empty()) return std::nullopt;
  return std::filesystem::path(file);
}

}  // namespace bx::ui
