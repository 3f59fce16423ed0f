/*
 * Builds a tool dialog's window from one table row and turns its field texts into one tool formula
 * on OK. The constructor creates one widget per field by field kind. compose() checks the required
 * fields, picks the row's main or alternate function, and converts each argument by its
 * ToolArgKind: numbers, whole-second delays, calendar moments and single-cell references are
 * recognised here, and anything it cannot place is returned as a refusal. on_ok shows that
 * refusal, or asks about a literal key, before storing the result and inserting it. The crawler's
 * button starts a browser and then polls on the dialog's timer for its early exit.
 */
#include "dialogs/tools/tool_dialog_template.h"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/utf8.h"
#include "dialogs/base/formula_text.h"
#include "dialogs/tools/chrome_launcher.h"
#include "dialogs/tools/tool_dialog_table.h"
#include "host/book/a1.h"
#include "host/log.h"
#include "host/services/services.h"

namespace bx::kit {

namespace {

// Only spaces and tabs count as blank; an all-blank text gives an empty string, and whenever a is
// found, b is found too.
std::string trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A number a formula reads as one: [sign] digits [. digits] [e [sign] digits]
// (or a leading "."), nothing else; "inf", "nan", "0x10" and "1,5" are not.
bool is_number_text(const std::string& text) {
  const std::string t = trim(text);
  std::size_t i = 0, digits = 0;
  auto run = [&] {
    std::size_t n = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++n;
    return n;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  digits += run();
  if (i < t.size() && t[i] == '.') {
    ++i;
    digits += run();
  }
  // Digits are counted across the integer and fraction parts, so "5." and ".5" pass while "+", "."
  // and "-." do not.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (run() == 0) return false;
  }
  if (i != t.size()) return false;
  double d = 0;
  // t cannot be empty here because digits > 0. from_chars rejects a leading '+', so it is skipped;
  // the grammar is already checked, and the parse is only there to refuse overflowing values.
  const char* first = t.data() + (t.front() == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(first, t.data() + t.size(), d);
  return ec == std::errc() && std::isfinite(d);  // 1e999 reads as no number
}

// A delay the notice function takes: a number a formula reads
// (is_number_text) with no fraction, putting the notice within the years 1
// to 9999 from now.
bool is_whole_seconds_text(const std::string& text) {
  if (!is_number_text(text)) return false;
  const double d = std::strtod(trim(text).c_str(), nullptr);
  // The bound keeps the cast to long long in range; a fraction such as "1.5" is refused, while
  // negative delays are allowed.
  if (d != std::floor(d) || std::fabs(d) >= 9.2e18) return false;
  long long at = 0;
  // Example: "3600" gives now + 3600 seconds; a sum that overflows long long is refused rather
  // than wrapped.
  if (__builtin_add_overflow(static_cast<long long>(std::time(nullptr)), static_cast<long long>(d), &at)) return false;
  const std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  // A failing localtime_r also refuses.
  return localtime_r(&t, &tm) && tm.tm_year + 1900 >= 1 && tm.tm_year + 1900 <= 9999;
}

// One cell written as a reference, a leading "=" dropped ("$B$2", "B2",
// "Sheet1!B2", "=B2"); nullopt for a range or anything else.
std::optional<std::string> one_cell_text(const std::string& text) {
  const std::string body = !text.empty() && text.front() == '=' ? text.substr(1) : text;
  auto ref = parse_reference(body);
  // A range ("A1:B2") or several areas ("A1,B1") are refused; the returned text keeps any "$" and
  // sheet name but has no "=".
  if (!ref.ok() || ref->areas.size() != 1 || !ref->areas.front().single_cell()) return std::nullopt;
  return body;
}

// A moment typed the ways people type one: "2025-06-01 09:30",
// "2025/6/1 9:30:15", "2025-06-01T09:30:00"; in the form the notice function
// takes, "2025-06-01T09:30:00". nullopt for anything else, impossible dates
// and times included.
std::optional<std::string> notice_moment(const std::string& text) {
  const std::string t = trim(text);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
  char s1 = 0, s2 = 0;
  // %d would skip blanks and take a sign, so t[0] must be a digit. Both separators must match:
  // "2025-6/1" is refused. Example: "2025/6/1 9:30:15" gives y=2025, mo=6, d=1, used=8.
  if (std::sscanf(t.c_str(), "%4d%c%2d%c%2d%n", &y, &s1, &mo, &s2, &d, &used) != 5 || s1 != s2 ||
      (s1 != '-' && s1 != '/') || !std::isdigit(static_cast<unsigned char>(t[0])))
    return std::nullopt;
  std::size_t i = static_cast<std::size_t>(used);
  // The date must be followed by 'T' or a blank, and any further blanks are skipped.
  if (i >= t.size() || (t[i] != 'T' && t[i] != ' ')) return std::nullopt;
  ++i;
  while (i < t.size() && t[i] == ' ') ++i;
  const std::string clock = t.substr(i);
  // n must equal the whole clock text, so trailing text such as "9:30x" is refused; this also
  // means clock is never empty past this point.
  auto whole = [&](int n) { return n > 0 && static_cast<std::size_t>(n) == clock.size(); };
  int n = 0;
  // The form with seconds is tried first; if it fails, the code falls back to hh:mm with the
  // seconds set to 0.
  const bool with_seconds = std::sscanf(clock.c_str(), "%2d:%2d:%2d%n", &h, &mi, &sec, &n) == 3 && whole(n);
  if (!with_seconds) {
    sec = 0;
    n = 0;
    if (!(std::sscanf(clock.c_str(), "%2d:%2d%n", &h, &mi, &n) == 2 && whole(n))) return std::nullopt;
  }
  if (!std::isdigit(static_cast<unsigned char>(clock[0]))) return std::nullopt;  // no sign or blank
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // February gains a day only in leap years: 2024-02-29 passes, 2023-02-29 and 1900-02-29 do not.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leap)) return std::nullopt;
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59) return std::nullopt;
  char buf[32];
  // Example: "2025/6/1 9:30:15" becomes "2025-06-01T09:30:15".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, sec);
  return std::string(buf);
}

}  // namespace

std::string key_in_clear_question(bool pickable) {
  return std::string("密钥会以明文写入公式并保存在工作簿中，能看到公式的人都能看到它。\n") +
         (pickable ? "建议把密钥放在一个单元格里，在这里用“选择”选取或输入该单元格（如 $B$1）。\n"
                   : "建议把密钥放在一个单元格里，在这里输入该单元格的地址（如 $B$1）。\n") +
         "仍要把密钥写入公式吗？";
}

std::string typed_arg_refusal(const std::string& text) { return "“" + shown_text(text) + "”不是数字或单元格引用"; }
std::string moment_arg_refusal(const std::string& text) {
  return "“" + shown_text(text) + "”不是整秒数、时间或单元格引用";
}
std::string media_title_refusal(const std::string& text) { return "标题“" + shown_text(text) + "”应为文字或一个单元格"; }

TemplateToolDialog::TemplateToolDialog(const ToolDialogRow& row)
    : ChartDialogBase(row.title, row.width_ratio, row.height_ratio), row_(row) {
  center_window();
  // The browser command is looked up once, at construction; on_open_chrome reuses it.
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
        // Only the resize dialog's "mode" combo reacts to a change; every other combo gets an
        // empty callback.
        if (row_.special == ToolSpecial::kResizeMode && f.name == "mode")
          callback = [this](const std::string& mode) { on_mode_change(mode); };
        make_combo(f.label, f.name, *f.options, f.default_value, std::move(callback));
        break;
      }
      case ToolFieldKind::kSearchable: {
        std::vector<std::string> shown, codes;
        // Each entry is shown as "code name", while the field's value is the bare code.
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
  // This runs after the loop because on_mode_change looks up the height and width controls, which
  // must exist by then.
  if (row_.special == ToolSpecial::kResizeMode) on_mode_change(get("mode"));
}

void TemplateToolDialog::on_mode_change(const std::string& selected_mode) {
  const bool custom = selected_mode == "4";
  // controls().at throws if the row lacks any of these three names.
  WidgetId mode = controls().at("mode"), height = controls().at("height"), width = controls().at("width");
  // The third argument is the row each one follows, which keeps the order mode, height, width.
  show_row(height, custom, mode);
  show_row(width, custom, height);
}

void TemplateToolDialog::on_open_chrome() {
  ChromeStart started = start_chrome(chrome_start_cmd_parts_);
  // A non-empty line means the start itself failed; nothing is watched in that case.
  if (!started.line.empty()) {
    report_browser_failure(started.line);
    return;
  }
  log::info("debugging browser started: " + chrome_start_cmd_parts_.front());
  // The shared_ptr lets every rescheduled timer callback share one ChromeStart.
  watch_browser(std::make_shared<ChromeStart>(std::move(started)), 0);
}

void TemplateToolDialog::watch_browser(std::shared_ptr<ChromeStart> started, int checks) {
  // A browser that refuses to run gives up within seconds (Chromium as root
  // without its sandbox); look every 200 ms for 10 s, without holding up
  // the dialog.
  view().after(200, [this, started, checks] {
    // Checks 0 through 50 give at most 51 looks, about 10 s. After that the watch stops silently,
    // and a browser still running counts as started.
    std::string line = chrome_failure(*started);
    if (!line.empty()) report_browser_failure(line);
    else if (checks < 50) watch_browser(started, checks + 1);
  });
}

void TemplateToolDialog::report_browser_failure(const std::string& line) {
  log::warning(line);
  // The failure also goes to stdout, flushed at once, besides the log and the box.
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  std::string hint;
  // The root hint is added only when the process runs as root and the browser's line mentions
  // --no-sandbox.
  if (::geteuid() == 0 && line.find("--no-sandbox") != std::string::npos)
    hint = "\n\n以 root 身份运行时，浏览器不会在关闭沙盒的情况下启动；请以普通用户身份运行 brivex。";
  show_error("打开浏览器失败: " + line + hint);
}

TemplateToolDialog::Composed TemplateToolDialog::compose() const {
  // The alternate formula is used only when the row names an alt_when field and that field is not
  // empty.
  const bool alt = !row_.alt_when.empty() && !get(row_.alt_when).empty();
  const auto& arg_rows = alt ? row_.alt_args : row_.args;
  Composed out;
  for (const auto& f : row_.fields)
    if (!f.missing.empty() && get(f.name).empty()) return {"", f.missing};
  // picked means a range-selector field; pickable also includes input selectors, which have a "选择"
  // button as well.
  auto picked = [&](const std::string& field) {
    for (const auto& f : row_.fields)
      if (f.name == field) return f.kind == ToolFieldKind::kRange || f.kind == ToolFieldKind::kRangeCell;
    return false;
  };
  auto pickable = [&](const std::string& field) {
    for (const auto& f : row_.fields)
      if (f.name == field)
        return picked(field) || f.kind == ToolFieldKind::kInput || f.kind == ToolFieldKind::kInputCell;
    return false;
  };
  std::string formula = "=" + (alt ? row_.alt_function : row_.function) + "(";
  for (std::size_t i = 0; i < arg_rows.size(); ++i) {
    const std::string text = get(arg_rows[i].field);
    std::string arg;
    switch (arg_rows[i].kind) {
      case ToolArgKind::kTitle: arg = panel::title_arg(text); break;
      case ToolArgKind::kQuoted:
        // A picked address in quotes is read by the function as those cells.
        if (picked(arg_rows[i].field) && panel::is_reference_text(text)) out.text_reads.push_back(text);
        arg = panel::quote_arg(text);
        break;
      case ToolArgKind::kPicked: arg = text; break;
      case ToolArgKind::kMediaTitle: {
        // One cell stays a reference; a range cannot be a title (taking the
        // colons out of it would turn it into an unrelated text).
        if (auto ref = panel::reference_arg(text)) {
          auto parsed = parse_reference(*ref);
          // A reference to a range is refused here instead of being quoted.
          if (!parsed.ok() || !parsed->areas.front().single_cell()) return {"", media_title_refusal(text)};
          arg = *ref;
          break;
        }
        std::string kept;
        // Double quotes, single quotes and ASCII colons are removed, so A1:B2 typed as a title
        // becomes the text "A1B2".
        for (char c : text)
          if (c != '"' && c != '\'' && c != ':') kept += c;
        arg = panel::quote_arg(kept);
        break;
      }
      case ToolArgKind::kTyped:
      case ToolArgKind::kDelayOrMoment: {
        const bool moment_ok = arg_rows[i].kind == ToolArgKind::kDelayOrMoment;
        // An empty text gives an empty argument. Example: "2025-06-01 09:30" gives
        // ,"2025-06-01T09:30:00", which leaves the delay slot empty; this comma is fixed and does
        // not come from row_.separator.
        if (text.empty() || (moment_ok ? is_whole_seconds_text(text) : is_number_text(text))) arg = trim(text);
        else if (auto cell = one_cell_text(text)) arg = *cell;
        else if (auto moment = moment_ok ? notice_moment(text) : std::nullopt)
          arg = "," + panel::quote_arg(*moment);  // no delay, then the moment
        else return {"", moment_ok ? moment_arg_refusal(text) : typed_arg_refusal(text)};
        break;
      }
      case ToolArgKind::kKey: {
        // Only a reference written as one keeps the key in its cell: "key1"
        // or "Tom2024" is a key text that happens to look like an address.
        if (auto ref = panel::reference_arg(text)) {
          arg = *ref;
        } else {
          arg = panel::quote_arg(text);
          // An empty key is still quoted, but it raises no question.
          if (!text.empty()) out.key_in_clear = true;
          out.key_pickable = pickable(arg_rows[i].field);
        }
        break;
      }
    }
    // The separator goes before every argument except the first.
    if (i) formula += row_.separator;
    formula += arg;
  }
  out.formula = formula + ")";
  return out;
}

void TemplateToolDialog::on_ok() {
  Composed c = compose();
  // An empty formula is the refusal signal, since any composed formula holds at least "=(" and
  // ")".
  if (c.formula.empty()) {
    show_error("插入公式失败: " + c.error);
    return;
  }
  // Answering no leaves the dialog open with nothing written.
  if (c.key_in_clear && !services().ask_yes_no(key_in_clear_question(c.key_pickable), "提示")) return;
  // The results are stored before insert_formula_and_close is called.
  formula_ = c.formula;
  text_reads_ = c.text_reads;
  is_return_array_ = row_.array;
  insert_formula_and_close();
}

}  // namespace bx::kit
