#include "host/calc/formula_shift.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "host/book/a1.h"

namespace bx {

namespace {

bool ident_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '.' || c == '$' || u >= 0x80;
}

struct Part {
  bool abs_col = false, abs_row = false;
  int col = -1, row = -1;  // -1: absent
};

// Parses "$A$1", "A1", "$A", "3" into a Part; false when the token is no
// reference part.
bool parse_part(std::string_view t, Part* p) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '$') p->abs_col = true, ++i;
  std::size_t ls = i;
  while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) ++i;
  std::string_view letters = t.substr(ls, i - ls);
  if (i < t.size() && t[i] == '$') {
    if (letters.empty()) {
      // "$3": an absolute row alone
      if (!p->abs_col) return false;
    } else {
      p->abs_row = true;
    }
    ++i;
  }
  std::size_t ds = i;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  std::string_view digits = t.substr(ds, i - ds);
  if (i != t.size() || (letters.empty() && digits.empty())) return false;
  if (letters.empty()) {  // a row alone: "$3" or "3"
    p->abs_row = p->abs_col;
    p->abs_col = false;
  }
  if (!letters.empty()) {
    p->col = column_index(letters);
    if (p->col < 0) return false;
  }
  if (!digits.empty()) {
    if (digits.size() > 7) return false;
    int n = 0;
    for (char d : digits) n = n * 10 + (d - '0');
    p->row = n - 1;
    if (p->row < 0 || p->row >= kMaxRows) return false;
  }
  return true;
}

// The shifted text of a part, or "" when it leaves the sheet.
std::string shifted(const Part& p, int rows, int cols) {
  std::string out;
  if (p.col >= 0) {
    int c = p.abs_col ? p.col : p.col + cols;
    if (c < 0 || c >= kMaxCols) return {};
    out += (p.abs_col ? "$" : "") + column_name(c);
  }
  if (p.row >= 0) {
    int r = p.abs_row ? p.row : p.row + rows;
    if (r < 0 || r >= kMaxRows) return {};
    out += (p.abs_row ? "$" : "") + std::to_string(r + 1);
  }
  return out;
}

// Walks the formula's tokens: texts, quoted sheet names and bracketed parts
// go to `verbatim` whole, every reference part (a cell, or a column or row
// as one side of a range) to `part`, everything else to `verbatim`.
template <class Verbatim, class PartFn>
void walk_formula(std::string_view f, Verbatim&& verbatim, PartFn&& part) {
  std::size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    if (c == '"' || c == '\'') {  // text or quoted sheet name: copied as is
      std::size_t j = i + 1;
      while (j < f.size()) {
        if (f[j] == c) {
          if (j + 1 < f.size() && f[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      j = std::min(j + 1, f.size());
      verbatim(f.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '[') {  // structured or external reference: copied to its end
      std::size_t j = f.find(']', i);
      j = j == std::string_view::npos ? f.size() : j + 1;
      verbatim(f.substr(i, j - i));
      i = j;
      continue;
    }
    if (!ident_char(c)) {
      verbatim(f.substr(i, 1));
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < f.size() && ident_char(f[j])) ++j;
    std::string_view tok = f.substr(i, j - i);
    char next = j < f.size() ? f[j] : '\0';
    char prev = i > 0 ? f[i - 1] : '\0';
    Part p;
    bool is_ref = next != '(' && next != '!' && prev != '.' && parse_part(tok, &p);
    // A column or row alone is a reference only as one side of a range.
    if (is_ref && (p.col < 0 || p.row < 0) && next != ':' && prev != ':') is_ref = false;
    if (is_ref) part(p);
    else verbatim(tok);
    i = j;
  }
}

}  // namespace

std::string shift_formula(std::string_view f, int rows, int cols) {
  std::string out;
  out.reserve(f.size() + 8);
  walk_formula(
      f, [&](std::string_view t) { out.append(t); },
      [&](const Part& p) {
        std::string s = shifted(p, rows, cols);
        out += s.empty() ? "#REF!" : s;
      });
  return out;
}

int relative_formula_key(std::string_view f, int row, int col, std::string* key) {
  key->clear();
  if (f.find('\x01') != std::string_view::npos) return -1;  // the marker below must stay unambiguous
  int parts = 0;
  auto number = [&](int n) {
    char b[16];
    auto end = std::to_chars(b, b + sizeof b, n).ptr;
    key->append(b, end);
  };
  walk_formula(
      f, [&](std::string_view t) { key->append(t); },
      [&](const Part& p) {
        ++parts;
        key->push_back('\x01');
        if (p.col >= 0) {
          key->push_back(p.abs_col ? 'C' : 'c');
          number(p.abs_col ? p.col : p.col - col);
        }
        if (p.row >= 0) {
          key->push_back(p.abs_row ? 'R' : 'r');
          number(p.abs_row ? p.row : p.row - row);
        }
      });
  return parts;
}

}  // namespace bx
