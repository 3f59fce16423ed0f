// UTF-8 decoding and encoding shared by the host and the modules.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bx {

// Decodes the code point at s[*i] and advances *i past it. A malformed
// sequence (bad lead or continuation byte, truncated, overlong, surrogate,
// past U+10FFFF) yields U+FFFD and advances by one byte.
// REQUIRES: *i < s.size().
char32_t next_code_point(std::string_view s, std::size_t* i);

// The length of the well-formed sequence of a character that is not ASCII
// at p[0] (`left` bytes from p on): 2 to 4, or 0 when next_code_point would
// call it malformed. For loops over long texts, which take the character
// without decoding it. REQUIRES: left >= 1 and p[0] >= 0x80.
inline std::size_t utf8_sequence_length(const unsigned char* p, std::size_t left) {
  const unsigned char b0 = p[0];
  auto tail = [p](int k) { return (p[k] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && tail(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !tail(1) || !tail(2)) return 0;
    if ((b0 == 0xE0 && p[1] < 0xA0) || (b0 == 0xED && p[1] >= 0xA0)) return 0;  // overlong; surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !tail(1) || !tail(2) || !tail(3)) return 0;
    if ((b0 == 0xF0 && p[1] < 0x90) || (b0 == 0xF4 && p[1] >= 0x90)) return 0;  // overlong; past U+10FFFF
    return 4;
  }
  return 0;
}

// Appends the UTF-8 form of `cp` (REQUIRES: cp <= U+10FFFF).
void append_utf8(std::string* out, char32_t cp);

// `text` safe to show on a terminal or in a message box when it comes from
// elsewhere (a cell's formula, a peer's answer): the characters that would
// move the cursor, clear or rewrite the screen, or reorder what is read (C0
// and C1 controls, DEL, the bidirectional marks and overrides) are written
// as escapes: "\n", "\r", "\t", "\x1b", "\x7f", "\u009b", "\u202e"; a byte
// that is not part of valid UTF-8 as "\xHH". Everything else, a backslash
// included, stays as it is.
std::string escape_controls(std::string_view text);

// The first `max_chars` characters (code points) of `text`, cut at a
// character boundary, with "…" added when anything was cut.
std::string cut_chars(std::string_view text, std::size_t max_chars);

// A text from elsewhere (a typed address, a sheet name, an answer) as a
// message quotes it back: cut to `max_chars` characters ("…" added when
// cut), then escaped as escape_controls() does, so neither an escape
// sequence nor a 100,000-character line reaches a terminal or a box.
inline constexpr std::size_t kShownChars = 60;
std::string shown_text(std::string_view text, std::size_t max_chars = kShownChars);

}  // namespace bx
