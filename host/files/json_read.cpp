/*
 * Parses JSON into a value or a one-line Corruption status: parse_json_bounded runs the parser
 * with a depth-checking callback and turns each exception into a message placed by place();
 * parse_json_file first reads the file within kMaxJsonFileBytes.
 */
#include "host/files/json_read.h"

#include <algorithm>

#include "host/files/input_file.h"

namespace bx {

namespace {

struct TooDeep {};

std::string place(std::string_view text, std::size_t byte) {
  byte = std::min(byte, text.size());
  std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(byte), '\n'));
  std::size_t last_nl = text.rfind('\n', byte == 0 ? 0 : byte - 1);
  std::size_t column = last_nl == std::string_view::npos || byte == 0 ? byte : byte - last_nl - 1;
  if (last_nl == std::string_view::npos) column = byte;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

Result<nlohmann::json> parse_json_bounded(std::string_view text, const std::string& what, int max_depth) {
  // The callback sees every value with its depth as it is parsed, so a deep
  // nesting is refused before it is built.
  auto guard = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) &&
        depth >= max_depth)
      throw TooDeep{};
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), guard);
  } catch (const TooDeep&) {
    return Status::Corruption(what + " is not valid JSON: it nests deeper than " + std::to_string(max_depth) +
                              " levels");
  } catch (const nlohmann::json::parse_error& e) {
    std::string reason = "syntax error";
    if (e.id == 101 && e.byte >= text.size()) reason = "unexpected end of input";
    // One is taken from e.byte to give the offset place() takes, with 0 kept at 0 so it cannot
    // wrap; only e.byte is used, not e.what(), so no text reaches the message.
    return Status::Corruption(what + " is not valid JSON: " + reason + " at " + place(text, e.byte == 0 ? 0 : e.byte - 1));
  } catch (const nlohmann::json::out_of_range&) {
    return Status::Corruption(what + " is not valid JSON: a number is out of range");
  } catch (const nlohmann::json::exception&) {
    return Status::Corruption(what + " is not valid JSON");
  }
}

Result<nlohmann::json> parse_json_file(const std::filesystem::path& path, const std::string& what) {
  auto text = read_input_file(path, what, kMaxJsonFileBytes);
  if (!text.ok()) return text.status();
  return parse_json_bounded(*text, what);
}

}  // namespace bx
