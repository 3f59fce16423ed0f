/*
 * Splits a `path` text into trimmed column names at ASCII or full-width commas and semicolons, or,
 * when it has none of those marks but does have "$", ":" or "!", reads it as a single-area cell
 * address.
 */
#include "host/calc/column_path.h"

namespace bx {

ColumnPath read_column_path(const std::string& text) {
  ColumnPath out;
  const bool list_marks = text.find_first_of(",;") != std::string::npos || text.find("，") != std::string::npos ||
                          text.find("；") != std::string::npos;
  if (!list_marks && text.find_first_of("$:!") != std::string::npos) {
    // An address that fails to parse or spans several areas falls through and is split as names.
    if (auto ref = parse_reference(text); ref.ok() && ref.value().areas.size() == 1) {
      out.address = std::move(ref).value();
      return out;
    }
  }
  std::string cur;
  auto flush = [&] {
    const auto b = cur.find_first_not_of(" \t"), e = cur.find_last_not_of(" \t");
    if (b != std::string::npos) out.names.push_back(cur.substr(b, e - b + 1));
    cur.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ',' || text[i] == ';') {
      flush();
    } else if (text.compare(i, 3, "，") == 0 || text.compare(i, 3, "；") == 0) {
      flush();
      // Each full-width mark is three bytes in UTF-8, so the loop's increment plus two skips the
      // whole mark.
      i += 2;
    } else {
      cur += text[i];
    }
  }
  flush();
  return out;
}

}  // namespace bx
