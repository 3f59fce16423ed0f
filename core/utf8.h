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

// Appends the UTF-8 form of `cp` (REQUIRES: cp <= U+10FFFF).
void append_utf8(std::string* out, char32_t cp);

}  // namespace bx
