#include "workbook/index_sheet.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <stdexcept>

#include "host/book/a1.h"
#include "host/application.h"
#include "host/calc/context.h"
#include "host/services/utils.h"
#include "host/book/workbook.h"

namespace bx::workbook {

namespace {

// Whether a name that formulas may leave unquoted also holds only letters and
// digits beyond ASCII (full-width brackets, blanks and other punctuation need
// the quotes in a link).
bool wide_chars_plain(const std::string& name) {
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  int32_t len = static_cast<int32_t>(name.size()), i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) return false;
    if (c >= 0x80 && !u_isalnum(c)) return false;
  }
  return true;
}

std::string quoted(const std::string& name) {
  std::string out = "'";
  for (char c : name) {
    if (c == '\'') out += "''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

std::string sheet_link_target(const std::string& sheet_name) {
  std::string q = quote_sheet_name(sheet_name);
  if (q == sheet_name && !wide_chars_plain(sheet_name)) q = quoted(sheet_name);
  return q + "!A1";
}

void create_index_sheet(CommandContext& ctx) {
  Application& app = ctx.app();
  auto created = app.create_sheet("目录");
  if (!created.ok()) throw std::runtime_error(created.status().message());
  Worksheet* index = *created;
  Workbook* book = index->workbook();
  std::size_t n = book->sheet_count();
  // Row i links to sheet i (1-based); the index sheet itself is sheet 1.
  for (std::size_t i = 2; i <= n; ++i) {
    Hyperlink link;
    link.sub_address = sheet_link_target(book->sheet(i - 1)->name());
    index->add_hyperlink(static_cast<int>(i - 1), 0, std::move(link));
  }
  utils::print_status("目录已创建");
}

}  // namespace bx::workbook
