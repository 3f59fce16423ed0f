/*
 * Helpers that send status text, message boxes and error reports through the process-wide
 * services(), turn Excel colour integers into hex text or look them up by name, and read worksheet
 * values as dates. catch_and_log checks its options when the wrapper is built. The lambda it
 * returns owns its own copies of the name, the body and the message, so the caller's options need
 * not outlive it. On an error the lambda writes the log line first, then the optional status text,
 * then the error box.
 */
#include "host/services/utils.h"

#include <cstdio>
#include <stdexcept>

#include "core/status.h"
#include "host/log.h"
#include "host/services/services.h"

namespace bx::utils {

const std::vector<std::string> ANIMATION = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
const std::vector<std::string> READIND_ANIMATION = {"⣾", "⣽", "⣻", "⢿", "⡿", "⣟", "⣯", "⣷"};

std::string color_hex(int c) {
  char buf[8];
  // The red byte is the lowest, so the bytes are printed from low to high. For example,
  // excel_color(0x12,0x34,0x56) is 0x563412, which prints as "#123456". Masking each byte with
  // 0xFF keeps every field to two digits, which fits the 8-byte buffer: '#', six digits and the
  // NUL.
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  return buf;
}

std::optional<int> color_by_name(std::string_view name) {
  static constexpr std::pair<std::string_view, int> kColors[] = {
      {"COLOR1", COLOR1}, {"COLOR2", COLOR2},         {"COLOR3", COLOR3},          {"COLOR4", COLOR4},
      {"COLOR5", COLOR5}, {"COLOR6", COLOR6},         {"COLOR_T_BG", COLOR_T_BG},  {"COLOR_TT_BG", COLOR_TT_BG},
      {"COLOR_WHITE", COLOR_WHITE},
  };
  // The match is exact and case-sensitive, so "color1" or "COLOR_T" give nullopt.
  for (const auto& [n, c] : kColors)
    if (n == name) return c;
  return std::nullopt;
}

void print_status(const std::string& text) { services().status_text(text); }

void MsgBox(const std::string& text) { services().message_box(text, "提示"); }

CommandHandler catch_and_log(std::string name, CommandHandler body, const CatchOptions& options) {
  // The check runs when the command is wrapped, so a bad option fails at registration rather than
  // on the command's first run.
  if (options.return_type != "msg")
    throw std::invalid_argument("catch_and_log: unknown return_type '" + options.return_type + "'");
  return [name = std::move(name), body = std::move(body), msg = options.msg](CommandContext& ctx) {
    std::string what;
    try {
      body(ctx);
      // On success the command returns before any reporting, so nothing is logged or shown.
      return;
    } catch (const CallError& e) {
      // A CallError is prefixed with its kind, giving text such as "ValueError: <text>".
      what = std::string(e.kind_name()) + ": " + e.what();
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      // This catches throws that are not std::exception, such as `throw 42`, so no exception
      // leaves the handler.
      what = "未知错误";
    }
    log::error(name + " 出错: " + what);
    // A fixed message says nothing of the cause: the status text does, so
    // that a failure no retry can mend (a sheet name taken) is not left to
    // the log alone.
    if (!msg.empty()) services().status_text("出错原因：" + what);
    services().error_box(msg.empty() ? "出错了：" + what : msg, "错误");
  };
}

CommandSpec catch_and_log(CommandSpec body, const CatchOptions& options) {
  body.handler = catch_and_log(body.name, std::move(body.handler), options);
  return body;
}

CommandSpec paused(CommandSpec command) { return command; }

DataTable load_to_dataframe(const CellArray& array) { return DataTable::from_cell_array(array); }

CalendarDateTime date_str_to_dt(const Value& value) {
  switch (value.type()) {
    case Value::Type::kNumber:
    case Value::Type::kInt:
    // Number, int and date values all go through the serial conversion by way of as_number.
    case Value::Type::kDate: return excel_serial_to_datetime(value.as_number());
    case Value::Type::kText: {
      if (auto d = parse_date_text(value.as_text())) return *d;
      // raise_value_error throws a ValueError CallError, so this case never reaches default.
      raise_value_error("无法识别的日期: " + py_repr(value));
    }
    default:
      raise_type_error("日期参数应为日期文本、日期序号或日期，得到 " + std::string(py_type_name(value)));
  }
}

}  // namespace bx::utils
