/*
 * Implements the shared text rules: extension splitting, natural sort keys built with ICU and
 * compared piece by piece, a stable index sort by those keys, byte counts in binary units, local
 * time text, and path joining and normalising. natural_order builds each key once and sorts
 * indices, so callers reorder their own data with the returned permutation.
 */
#include "workbook/name_rules.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace bx::workbook {

std::pair<std::string, std::string> split_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {std::string(name), {}};
  // Splits only when some character before the last dot is not a dot: "..x" keeps no extension,
  // while ".profile.bak" gives ".profile" and ".bak".
  for (std::size_t i = 0; i < dot; ++i)
    if (name[i] != '.') return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
  return {std::string(name), {}};
}

namespace {

std::string lower(std::string_view text) {
  // ASCII-only text is lower-cased byte by byte; other text goes through ICU with the root locale,
  // so no language-specific casing rule applies.
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::vector<KeyPiece> natural_sort_key(std::string_view name) {
  std::vector<KeyPiece> key;
  std::string text, digits;
  bool in_digits = false;
  // Pushed even when empty, so every key starts with text and pieces alternate: "10a" gives "",
  // 10, "a".
  auto flush_text = [&] {
    key.push_back({false, lower(text)});
    text.clear();
  };
  auto flush_digits = [&] {
    // Leading zeros are removed so digit-string length orders values: "007" keeps "7", and "00"
    // keeps "".
    auto nz = digits.find_first_not_of('0');
    key.push_back({true, nz == std::string::npos ? std::string() : digits.substr(nz)});
    digits.clear();
  };
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  int32_t len = static_cast<int32_t>(name.size()), i = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT steps i past one code point; malformed bytes give c < 0 and are copied as text.
    U8_NEXT(s, i, len, c);
    bool digit = c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
    if (digit) {
      if (!in_digits) flush_text();
      in_digits = true;
      // Any script's decimal digit becomes its ASCII digit, so full-width "１０" is stored as "10".
      digits += static_cast<char>('0' + u_charDigitValue(c));
    } else {
      if (in_digits) flush_digits();
      in_digits = false;
      text.append(name.substr(start, i - start));
    }
  }
  if (in_digits) flush_digits();
  // The final text run is pushed even when empty, giving 2n + 1 pieces for n digit runs.
  flush_text();
  return key;
}

int compare_keys(const std::vector<KeyPiece>& a, const std::vector<KeyPiece>& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const KeyPiece& x = a[i];
    const KeyPiece& y = b[i];
    // Pieces alternate in the same positions in every key, so x.number equals y.number; with no
    // leading zeros the shorter digit string is the smaller number, so "9" comes before "10".
    if (x.number && y.number && x.text.size() != y.text.size()) return x.text.size() < y.text.size() ? -1 : 1;
    // UTF-8 byte order is code point order; equal-length digit strings
    // compare by value the same way.
    int c = x.text.compare(y.text);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  // When every compared piece is equal, the key that ends first sorts first.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::vector<std::size_t> natural_order(const std::vector<std::string>& names) {
  std::vector<std::vector<KeyPiece>> keys;
  keys.reserve(names.size());
  for (const auto& n : names) keys.push_back(natural_sort_key(n));
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), 0);
  // stable_sort keeps input order among equal keys, so "a1" and "a01" stay as listed.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return compare_keys(keys[x], keys[y]) < 0; });
  return order;
}

std::string human_readable_size(std::uint64_t size_bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  double value = static_cast<double>(size_bytes);
  int unit = 0;
  // unit stops at index 8, "YB"; a 64-bit count only reaches EB, the largest giving "16.0 EB".
  while (value >= 1024 && unit < 8) {
    value /= 1024.0;
    ++unit;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
  return buf;
}

std::string local_time_text(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // localtime_r uses the process time zone; if it fails the result is empty text.
  if (!localtime_r(&t, &tm)) return {};
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string join_path(std::string_view folder, std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string absolute_path(std::string_view path) {
  std::string full;
  if (path.empty() || path.front() != '/') {
    std::string cwd;
    // getcwd(nullptr, 0) allocates the buffer, which is freed here; if it fails, cwd stays empty
    // and the path is normalised as given.
    if (char* c = getcwd(nullptr, 0)) {
      cwd = c;
      free(c);
    }
    full = join_path(cwd, path);
  } else {
    full = std::string(path);
  }
  // posixpath.normpath: two leading slashes are kept, three or more become one.
  int leading = 0;
  // "//a/b" keeps two leading slashes, "///a" and "/a" keep one, and a relative path keeps none.
  if (full.rfind("//", 0) == 0 && full.rfind("///", 0) != 0) leading = 2;
  else if (!full.empty() && full.front() == '/') leading = 1;
  std::vector<std::string_view> parts;
  std::string_view rest(full);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view comp = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      // ".." drops the previous component; at the root it is discarded, and only a relative path
      // with nothing to drop keeps it: "/a/b/../c" gives "/a/c", "/.." gives "/".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (leading == 0) parts.push_back(comp);
      continue;
    }
    parts.push_back(comp);
  }
  std::string out(static_cast<std::size_t>(leading), '/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // Only a relative path that normalises to nothing gives ".".
  return out.empty() ? "." : out;
}

}  // namespace bx::workbook
