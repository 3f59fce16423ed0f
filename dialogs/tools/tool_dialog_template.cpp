#include "dialogs/tools/tool_dialog_template.h"

#include <charconv>
#include <cstdio>

#include "dialogs/base/formula_text.h"
#include "dialogs/tools/chrome_launcher.h"
#include "dialogs/tools/tool_dialog_table.h"
#include "host/log.h"
#include "host/services.h"

namespace bx::kit {

namespace {

std::string trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool is_number_text(const std::string& text) {
  std::string t = trim(text);
  if (t.empty()) return false;
  double d = 0;
  const char* first = t.data() + (t.front() == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(first, t.data() + t.size(), d);
  return ec == std::errc() && end == t.data() + t.size();
}

std::string media_title(const std::string& text) {
  std::string once = panel::title_arg(text), kept;
  for (char c : once)
    if (c != '"' && c != '\'' && c != ':') kept += c;
  return panel::title_arg(kept);
}

}  // namespace

const char* const kKeyInClearQuestion =
    "密钥会以明文写入公式并保存在工作簿中，能看到公式的人都能看到它。\n"
    "建议把密钥放在一个单元格里，在这里选择或输入该单元格（如 $B$1）。\n"
    "仍要把密钥写入公式吗？";

std::string typed_arg_refusal(const std::string& text) { return "“" + text + "”不是数字或单元格引用"; }

TemplateToolDialog::TemplateToolDialog(const ToolDialogRow& row)
    : ChartDialogBase(row.title, row.width_ratio, row.height_ratio), row_(row) {
  center_window();
  if (row_.special == ToolSpecial::kCrawler) chrome_start_cmd_parts_ = chrome_start_cmd(find_chrome());
  for (const auto& f : row_.fields) {
    switch (f.kind) {
      case ToolFieldKind::kInput: make_input_selector(f.label, f.name, false, f.default_value); break;
      case ToolFieldKind::kInputCell: make_input_selector(f.label, f.name, true, f.default_value); break;
      case ToolFieldKind::kRange: make_range_selector(f.label, f.name, false); break;
      case ToolFieldKind::kRangeCell: make_range_selector(f.label, f.name, true); break;
      case ToolFieldKind::kEntry: make_entry(f.label, f.name, f.default_value); break;
      case ToolFieldKind::kPassword: make_password_entry(f.label, f.name, f.default_value); break;
      case ToolFieldKind::kCombo: {
        std::function<void(const std::string&)> callback;
        if (row_.special == ToolSpecial::kResizeMode && f.name == "mode")
          callback = [this](const std::string& mode) { on_mode_change(mode); };
        make_combo(f.label, f.name, *f.options, f.default_value, std::move(callback));
        break;
      }
      case ToolFieldKind::kSearchable: {
        std::vector<std::string> shown, codes;
        for (const auto& [code, name] : get_all_symbols()) {
          shown.push_back(code + " " + name);
          codes.push_back(code);
        }
        make_searchable_dropdown(f.label, f.name, shown, -1, codes);
        break;
      }
      case ToolFieldKind::kButton: make_button(f.label, [this] { on_open_chrome(); }); break;
    }
  }
  make_buttons([this] { on_ok(); });
  if (row_.special == ToolSpecial::kResizeMode) on_mode_change(get("mode"));
}

void TemplateToolDialog::on_mode_change(const std::string& selected_mode) {
  const bool custom = selected_mode == "4";
  WidgetId mode = controls().at("mode"), height = controls().at("height"), width = controls().at("width");
  show_row(height, custom, mode);
  show_row(width, custom, height);
}

void TemplateToolDialog::on_open_chrome() {
  std::string line = open_chrome(chrome_start_cmd_parts_);
  if (line.empty()) {
    log::info("debugging browser started: " + chrome_start_cmd_parts_.front());
    return;
  }
  log::warning(line);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

TemplateToolDialog::Composed TemplateToolDialog::compose() const {
  const bool alt = !row_.alt_when.empty() && !get(row_.alt_when).empty();
  const auto& arg_rows = alt ? row_.alt_args : row_.args;
  Composed out;
  std::string formula = "=" + (alt ? row_.alt_function : row_.function) + "(";
  for (std::size_t i = 0; i < arg_rows.size(); ++i) {
    const std::string text = get(arg_rows[i].field);
    std::string arg;
    switch (arg_rows[i].kind) {
      case ToolArgKind::kTitle: arg = panel::title_arg(text); break;
      case ToolArgKind::kQuoted: arg = panel::quote_arg(text); break;
      case ToolArgKind::kPicked: arg = text; break;
      case ToolArgKind::kMediaTitle: arg = media_title(text); break;
      case ToolArgKind::kTyped: {
        std::string body = !text.empty() && text.front() == '=' ? text.substr(1) : text;
        if (text.empty() || is_number_text(text)) arg = trim(text);
        else if (panel::is_reference_text(body)) arg = body;
        else return {"", typed_arg_refusal(text)};
        break;
      }
      case ToolArgKind::kKey: {
        std::string body = !text.empty() && text.front() == '=' ? text.substr(1) : text;
        if (panel::is_reference_text(body)) {
          arg = body;
        } else {
          arg = panel::quote_arg(text);
          if (!text.empty()) out.key_in_clear = true;
        }
        break;
      }
    }
    if (i) formula += row_.separator;
    formula += arg;
  }
  out.formula = formula + ")";
  return out;
}

void TemplateToolDialog::on_ok() {
  Composed c = compose();
  if (c.formula.empty()) {
    show_error("插入公式失败: " + c.error);
    return;
  }
  if (c.key_in_clear && !services().ask_yes_no(kKeyInClearQuestion, "提示")) return;
  formula_ = c.formula;
  is_return_array_ = row_.array;
  insert_formula_and_close();
}

}  // namespace bx::kit
