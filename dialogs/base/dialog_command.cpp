#include "dialogs/base/dialog_command.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "core/utf8.h"
#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/dialog_replay.h"
#include "dialogs/base/headless_view.h"
#include "host/entry_args.h"
#include "host/book/a1.h"
#include "host/xlsx/workbook_file.h"
#include "host/application.h"
#include "host/book_session.h"
#include "host/book/workbook.h"
#include "ui/session_services.h"

namespace bx::panel {

namespace {

constexpr char kUsage[] = "KEY BOOK.xlsx --cell SHEET!A1 [--answers FILE]";

int fail(const std::string& why) { return entry_failure("dialog", why); }

// An argument that cannot be used (unknown key, a --cell that is not one cell
// of the workbook): one line with the reason, the usage line, exit code 2.
int unusable(const std::string& why) { return entry_usage_error("dialog", why, kUsage); }

// The keys of every factory, for --help and an unknown key.
std::string key_list(const DialogCatalog& catalog) {
  std::string out;
  for (const auto& f : catalog.factories()) {
    out += "                   " + f + ":";
    for (const auto& k : catalog.keys())
      if (k.factory == f) out += " " + k.entry.key;
    out += "\n";
  }
  return out;
}

std::string help_text() {
  return "  KEY              a dialog's type key:\n" + key_list(DialogCatalog::global()) +
         "  --cell SHEET!A1  the cell the formula is written into\n"
         "  --answers FILE   replay the steps and answers of FILE instead of waiting for a person\n";
}

// The fields and buttons of one dialog, as an answers file names them: the
// dialog built without a window, each field with the steps it takes, its
// label, its list and its starting text.
std::string field_help(const DialogCatalog::Key& key) {
  std::string out = "fields of " + key.entry.key + " (" + key.entry.class_name + "), in the order shown:\n";
  HeadlessView* view = nullptr;
  DialogEnvironment env = dialog_environment();
  env.make_view = [&view] {
    auto v = std::make_unique<HeadlessView>();
    view = v.get();
    return v;
  };
  std::unique_ptr<ChartDialogBase> dialog;
  try {
    ScopedDialogEnvironment scoped(env);
    dialog = key.entry.create();
  } catch (const std::exception& e) {
    return out + "  (the dialog cannot be built: " + e.what() + ")\n";
  }
  std::map<WidgetId, std::string> named;
  for (const auto& [name, id] : dialog->controls()) named[id] = name;
  auto one_line = [](std::string t) {
    for (char& c : t)
      if (c == '\n') c = ' ';
    return t;
  };
  std::vector<std::string> buttons;
  for (const auto& [id, row] : view->rows()) {
    if (row.kind == "utility") buttons.insert(buttons.end(), {"help", "example"});
    auto it = named.find(id);
    if (it == named.end()) continue;
    const std::string& name = it->second;
    if (!dialog->variables().count(name)) {  // a button of the dialog's own
      buttons.push_back("\"" + name + "\"");
      continue;
    }
    std::string steps = "set";
    if (row.kind == "selector") steps = row.editable ? "set, pick" : "pick";
    else if (row.kind == "dropdown" || row.kind == "combo") steps = "choose, set";
    else if (row.kind == "searchable") steps = "choose, set";
    else if (row.kind == "checkbox") steps = "set 1/0";
    std::string line = "  " + name;
    line.resize(std::max<std::size_t>(line.size() + 1, 22), ' ');
    line += steps;
    line.resize(std::max<std::size_t>(line.size() + 1, 35), ' ');
    line += one_line(row.label);
    if (row.kind == "dropdown" && row.items.empty()) line += " [the range's column names]";
    if (!row.items.empty()) {
      line += " [";
      for (std::size_t i = 0; i < row.items.size(); ++i) line += (i ? ", " : "") + row.items[i];
      line += "]";
    }
    if (row.var && !row.var->get().empty() && row.kind != "password")
      line += " = \"" + one_line(row.var->get()) + "\"";
    out += line + "\n";
  }
  buttons.insert(buttons.end(), {"ok", "cancel"});
  out += "buttons (press):";
  for (const auto& b : buttons) out += " " + b;
  return out + "\n";
}

int run_dialog_entry(const std::vector<std::string>& args) {
  EntryArgs a;
  // "brivex dialog KEY --help" adds the fields of that dialog.
  auto help = [&args] {
    std::string out = help_text();
    for (const auto& arg : args)
      if (const DialogCatalog::Key* key = DialogCatalog::global().find(arg)) return out + field_help(*key);
    return out;
  };
  if (auto done = start_entry("dialog", kUsage, help, args, {{"--cell"}, {"--answers"}}, &a)) return *done;
  const std::string cell = a.value("--cell").value_or("");
  if (a.positional.size() != 2) return unusable("KEY and BOOK.xlsx are needed");
  if (cell.empty()) return unusable("--cell is needed");
  return run_dialog_command(DialogCatalog::global(), a.positional[0], a.positional[1], cell, a.value("--answers"));
}

}  // namespace

EntrySpec dialog_command_entry() {
  return {"dialog", "open a chart or tool dialog on a workbook and write its formula", run_dialog_entry, kUsage,
          help_text};
}

int run_dialog_command(const DialogCatalog& catalog, const std::string& key, const std::string& book_path,
                       const std::string& cell, const std::optional<std::string>& answers_path) {
  const DialogCatalog::Key* found = catalog.find(key);
  if (!found) return unusable("不支持的对话框类型: " + shown_text(key) + " (brivex dialog --help 列出全部类型)");

  Application& app = Application::global();
  // Held across the wait for the person: saved on what the file holds then.
  auto opened = BookSession::open(app, book_path);
  if (!opened.ok()) return fail(opened.status().message());
  BookSession& held = **opened;
  Workbook* book = held.book();

  auto at = read_typed_cell(*book, book->active_sheet(), cell);
  if (!at.ok()) return unusable("--cell: " + at.status().message());
  Worksheet* sheet = at->sheet;
  const RangeRef target = at->areas.front();
  book->activate(sheet);
  app.set_active_cell(sheet, CellRef{target.r0, target.c0});

  auto session = ui::SessionServices::start(answers_path);
  if (!session.ok()) return fail(session.status().message());
  if (!(*session)->scripted() && !(*session)->windows())
    return fail("没有可用的显示器 (DISPLAY)；无界面时请用 --answers");

  WorkbookDialogHost host(&held);  // what the dialog reads, as the file holds it now
  DialogEnvironment env;
  env.host = &host;
  ScopedDialogEnvironment scoped(env);

  std::unique_ptr<ChartDialogBase> dialog;
  try {
    dialog = found->entry.create();
  } catch (const std::exception& e) {
    return fail(std::string("创建对话框失败: ") + e.what());
  }
  dialog->show();
  const DialogReplay* replay = dialog->replay();
  const bool replay_failed = replay && replay->failure();
  const bool refused = replay_failed && replay->refused();
  const bool left_open = replay && replay->left_open();
  dialog.reset();

  // The replay printed its reason. An answer no person could give is an
  // unusable argument, nothing written.
  if (replay_failed) return refused ? 2 : 1;
  constexpr const char* kClosedOpen = "brivex dialog: 答案文件的步骤结束时对话框仍然打开，已将其关闭\n";
  if (!host.changed() && !host.read_only().ok()) {
    // The dialog showed it and stayed open: a book nobody may write.
    if (left_open) std::fprintf(stderr, "%s", kClosedOpen);
    return fail(host.read_only().message());
  }
  if (!host.changed()) {
    std::printf("对话框已关闭，未写入任何内容\n");
    if (left_open) std::fprintf(stderr, "%s", kClosedOpen);
    return 2;
  }
  // A file changed while the dialog was open is read again and what the
  // dialog wrote is written there.
  Status saved = held.save([&host] { return host.write_again(); });
  if (!saved.ok()) return fail("保存失败: " + saved.message());
  if (held.rereads() > 0) std::printf("%s\n", BookSession::kRereadNote);
  std::printf("已保存 %s\n", escape_controls(book_path).c_str());
  // What was written where, as written (again, on a file read anew). The
  // formula holds what the answers typed: escaped for the terminal.
  for (const auto& w : host.written()) {
    if (w.formula.empty()) std::printf("示例数据已写入工作表 %s\n", escape_controls(w.sheet).c_str());
    else std::printf("%s: %s\n", cell_name(w.sheet, w.cell).c_str(), escape_controls(w.formula).c_str());
  }
  return 0;
}

}  // namespace bx::panel
