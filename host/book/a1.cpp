/*
 * Converts between 0-based cell positions and Excel's A1 text. Column letters use bijective base
 * 26. A corner is parsed into a row and a column, with -1 marking a part that was left out.
 * `parse_area` combines one or two corners into a cell, a rectangle, whole columns or whole rows.
 * `parse_reference` adds an optional sheet prefix and comma-separated areas. The writers produce
 * the same forms back, quoting sheet names where a formula needs quotes.
 */
#include "host/book/a1.h"

#include <cctype>

#include "core/utf8.h"

namespace bx {

std::string column_name(int col) {
  std::string s;
  // Shifts to 1-based so every digit is 1..26. For col 26: 27 gives 'A' and leaves 1, which gives
  // 'A', so the result is "AA".
  ++col;
  while (col > 0) {
    int rem = (col - 1) % 26;
    s.insert(s.begin(), static_cast<char>('A' + rem));
    col = (col - 1) / 26;
  }
  return s;
}

int column_index(std::string_view letters) {
  // At most three letters; "XFD" gives 24*676 + 6*26 + 4 = 16384, and 16384 - 1 = 16383 is the
  // last column. "XFE" passes this check but exceeds kMaxCols below.
  if (letters.empty() || letters.size() > 3) return -1;
  int n = 0;
  for (char ch : letters) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (c < 'A' || c > 'Z') return -1;
    n = n * 26 + (c - 'A' + 1);
  }
  return n - 1 < kMaxCols ? n - 1 : -1;
}

namespace {

// One side of an area: "$A$1", "A", "$3" ...; fills what it has.
struct Corner {
  // -1 marks a part the text did not give.
  int row = -1, col = -1;
};

bool parse_corner(std::string_view s, Corner* out) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '$') ++i;
  std::size_t ls = i;
  while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
  std::string_view letters = s.substr(ls, i - ls);
  bool dollar_row = false;
  // A '$' before the row is only accepted after column letters.
  if (i < s.size() && s[i] == '$') {
    if (letters.empty()) return false;
    dollar_row = true;
    ++i;
  }
  std::size_t ds = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  std::string_view digits = s.substr(ds, i - ds);
  // Anything left over, such as "1A" or "A1B2", makes the corner invalid.
  if (i != s.size()) return false;
  if (letters.empty() && digits.empty()) return false;
  if (dollar_row && digits.empty()) return false;
  if (!letters.empty()) {
    out->col = column_index(letters);
    if (out->col < 0) return false;
  }
  if (!digits.empty()) {
    // More than seven digits is already above kMaxRows; refusing it first keeps stoi from
    // overflowing.
    if (digits.size() > 7) return false;
    int r = std::stoi(std::string(digits));
    if (r < 1 || r > kMaxRows) return false;
    out->row = r - 1;
  }
  // A lone "$3" is a row; a lone "A" / "$A" a column.
  if (letters.empty() && s[0] != '$' && ds != 0) return false;
  return true;
}

}  // namespace

Result<RangeRef> parse_area(std::string_view text) {
  auto bad = [&] { return Status::InvalidArgument("invalid reference: " + shown_text(text)); };
  if (text.empty()) return bad();
  auto colon = text.find(':');
  Corner a, b;
  if (colon == std::string_view::npos) {
    // A lone corner must name both a row and a column, so "A" and "1" are refused here.
    if (!parse_corner(text, &a) || a.row < 0 || a.col < 0) return bad();
    return RangeRef{a.row, a.col, a.row, a.col};
  }
  if (!parse_corner(text.substr(0, colon), &a) || !parse_corner(text.substr(colon + 1), &b)) return bad();
  RangeRef r;
  if (a.row >= 0 && a.col >= 0 && b.row >= 0 && b.col >= 0) {
    // Corners are ordered, so "C9:A1" gives the same area as "A1:C9".
    r = {std::min(a.row, b.row), std::min(a.col, b.col), std::max(a.row, b.row), std::max(a.col, b.col)};
  } else if (a.row < 0 && b.row < 0 && a.col >= 0 && b.col >= 0) {
    r = {0, std::min(a.col, b.col), kMaxRows - 1, std::max(a.col, b.col)};
  } else if (a.col < 0 && b.col < 0 && a.row >= 0 && b.row >= 0) {
    r = {std::min(a.row, b.row), 0, std::max(a.row, b.row), kMaxCols - 1};
  } else {
    // Mixed corners such as "A1:B" are refused.
    return bad();
  }
  return r;
}

Result<Reference> parse_reference(std::string_view text) {
  Reference ref;
  std::string_view rest = text;
  auto bad = [&] { return Status::InvalidArgument("invalid reference: " + shown_text(text)); };
  if (!rest.empty() && rest[0] == '\'') {
    std::string name;
    std::size_t i = 1;
    // A doubled quote stands for one quote in the name; a single quote ends the name and must be
    // followed by '!'.
    for (;; ++i) {
      if (i >= rest.size()) return bad();
      if (rest[i] == '\'') {
        if (i + 1 < rest.size() && rest[i + 1] == '\'') {
          name += '\'';
          ++i;
          continue;
        }
        break;
      }
      name += rest[i];
    }
    if (i + 1 >= rest.size() || rest[i + 1] != '!') return bad();
    ref.sheet = name;
    rest = rest.substr(i + 2);
  } else if (auto bang = rest.find('!'); bang != std::string_view::npos) {
    ref.sheet = std::string(rest.substr(0, bang));
    if (ref.sheet.empty()) return bad();
    rest = rest.substr(bang + 1);
  }
  while (true) {
    // Each comma-separated area must parse; one bad area fails the whole reference.
    auto comma = rest.find(',');
    auto area = parse_area(rest.substr(0, comma));
    if (!area.ok()) return bad();
    ref.areas.push_back(*area);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return ref;
}

std::string area_address(const RangeRef& r, bool absolute) {
  std::string d = absolute ? "$" : "";
  // A rectangle that is both whole columns and whole rows (the whole sheet) falls through to the
  // cell form "$A$1:$XFD$1048576".
  if (r.whole_columns() && !r.whole_rows())
    return d + column_name(r.c0) + ":" + d + column_name(r.c1);
  if (r.whole_rows() && !r.whole_columns())
    return d + std::to_string(r.r0 + 1) + ":" + d + std::to_string(r.r1 + 1);
  std::string a = d + column_name(r.c0) + d + std::to_string(r.r0 + 1);
  if (r.single_cell()) return a;
  return a + ":" + d + column_name(r.c1) + d + std::to_string(r.r1 + 1);
}

std::string quote_sheet_name(std::string_view sheet) {
  bool plain = !sheet.empty() && !std::isdigit(static_cast<unsigned char>(sheet[0]));
  for (unsigned char c : sheet)
    if (!(std::isalnum(c) || c == '_' || c == '.' || c >= 0x80)) plain = false;
  // A name that reads as a cell reference (e.g. "A1", "R1C1") must be quoted.
  if (plain && parse_area(sheet).ok()) plain = false;
  if (plain) return std::string(sheet);
  std::string out = "'";
  for (char c : sheet) {
    if (c == '\'') out += "''";
    else out += c;
  }
  return out + "'";
}

std::string qualified_address(std::string_view sheet, const RangeRef& r, bool absolute) {
  if (sheet.empty()) return area_address(r, absolute);
  return quote_sheet_name(sheet) + "!" + area_address(r, absolute);
}

Status check_sheet_name(std::string_view name) {
  // Length in characters (UTF-8 code points).
  std::size_t chars = 0;
  for (unsigned char c : name)
    if ((c & 0xC0) != 0x80) ++chars;
  if (chars == 0 || chars > 31)
    return Status::InvalidArgument("sheet name must have 1 to 31 characters: " + std::string(name));
  for (char c : name)
    if (c == ':' || c == '\\' || c == '/' || c == '?' || c == '*' || c == '[' || c == ']')
      return Status::InvalidArgument("sheet name contains a character Excel refuses (: \\ / ? * [ ]): " +
                                     std::string(name));
  if (name.front() == '\'' || name.back() == '\'')
    return Status::InvalidArgument("sheet name cannot start or end with an apostrophe: " + std::string(name));
  // Only these two spellings are refused.
  if (name == "History" || name == "history")
    return Status::InvalidArgument("sheet name is reserved: " + std::string(name));
  return Status::Ok();
}

}  // namespace bx
