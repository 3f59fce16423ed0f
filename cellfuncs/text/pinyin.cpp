/*
 * Maps Unicode code points to romanized syllables using a text table embedded in the binary, with
 * one line per entry: hex code point, a space, then the syllable. table() parses those lines once
 * into a vector sorted by code point. pinyin_of binary-searches that vector. syllable_list walks
 * UTF-8 text and emits one syllable per mapped code point, gathering each run of unmapped
 * characters into one item. Each syllable is a view into the embedded bytes, so it stays valid for
 * the program's lifetime.
 */
#include "cellfuncs/text/pinyin.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "cellfuncs/text/py_text.h"

// The table file, linked into the library as read-only data.
asm(".section .rodata\n"
    ".global bx_pinyin_table_begin\n"
    ".global bx_pinyin_table_end\n"
    ".balign 16\n"
    "bx_pinyin_table_begin:\n"
    ".incbin \"" BRIVEX_PINYIN_TABLE "\"\n"
    "bx_pinyin_table_end:\n"
    ".byte 0\n"
    ".previous\n");
// The assembler labels bound the embedded bytes; end minus begin is the table length, and it
// leaves out the extra zero byte placed after it.
extern "C" const char bx_pinyin_table_begin[];
extern "C" const char bx_pinyin_table_end[];

namespace bx::text {

namespace {

struct Entry {
  char32_t cp;
  std::string_view syllable;
};

const std::vector<Entry>& table() {
  // A function-local static is initialized once, and C++ makes that first initialization
  // thread-safe, so concurrent first calls parse the table only once.
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> out;
    std::string_view data(bx_pinyin_table_begin, bx_pinyin_table_end - bx_pinyin_table_begin);
    out.reserve(45000);
    std::size_t pos = 0;
    while (pos < data.size()) {
      std::size_t eol = data.find('\n', pos);
      if (eol == std::string_view::npos) eol = data.size();
      std::string_view line = data.substr(pos, eol - pos);
      std::size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        // strtoul reads the leading hex digits, so the line "4E00 yi" gives cp 0x4E00 and the
        // syllable "yi". Lines without a space, such as blank lines, are skipped.
        char32_t cp = static_cast<char32_t>(std::strtoul(std::string(line.substr(0, sp)).c_str(), nullptr, 16));
        out.push_back({cp, line.substr(sp + 1)});
      }
      pos = eol + 1;
    }
    // Sorting by code point lets pinyin_of use lower_bound, whatever the order of lines in the
    // file.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.cp < b.cp; });
    return out;
  }();
  return entries;
}

}  // namespace

std::string_view pinyin_of(char32_t cp) {
  const auto& t = table();
  auto it = std::lower_bound(t.begin(), t.end(), cp, [](const Entry& e, char32_t c) { return e.cp < c; });
  return it != t.end() && it->cp == cp ? it->syllable : std::string_view();
}

std::vector<std::string> syllable_list(std::string_view text) {
  std::vector<std::string> out;
  std::string other;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    char32_t cp = next_code_point(text, &i);
    std::string_view syl = pinyin_of(cp);
    // Unmapped code points, ASCII included, are copied byte for byte from the source, so any run
    // of them survives unchanged as one item.
    if (syl.empty()) {
      other.append(text.substr(at, i - at));
      continue;
    }
    // After the move, clear() puts `other` back in a known empty state so it can collect the next
    // run.
    if (!other.empty()) out.push_back(std::move(other));
    other.clear();
    out.emplace_back(syl);
  }
  if (!other.empty()) out.push_back(std::move(other));
  return out;
}

}  // namespace bx::text
