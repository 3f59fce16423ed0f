// Number texts read as Python's float() and int() read them: the one reader
// every module uses for a text that should hold a number (series gap
// filling, criteria, counts, dialog limits, text functions).
//
// Before parsing, every Unicode white-space character (str.isspace(): also
// U+00A0, U+3000, ...) counts as a blank and every Unicode decimal digit
// (category Nd: full-width "２", Arabic-Indic "٣", ...) as its ASCII digit;
// any other non-ASCII character makes the text no number. Then surrounding
// blanks are dropped and the ASCII grammar applies:
//   float: [sign] (digits ["." [digits]] | "." digits) [("e"|"E") [sign] digits]
//          or [sign] "inf" / "infinity" / "nan" in any letter case
//   int:   [sign] digits
// where digits may hold single underscores between two digits.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx {

// float(text); nullopt when the text is no number. Overflow reads as
// infinity, underflow as zero (as Python does).
std::optional<double> parse_py_float(std::string_view text);

// int(text) within 64 bits. nullopt when the text is no integer; when it is
// one beyond 64 bits, nullopt with *overflow set (if given).
std::optional<std::int64_t> parse_py_int(std::string_view text, bool* overflow = nullptr);

// int(text) of any size as a plain decimal text: "-" for a negative number,
// ASCII digits, no leading zeros, no blanks or underscores ("０１_5" -> "15",
// " -0 " -> "0"). nullopt when the text is no integer.
std::optional<std::string> py_int_digits(std::string_view text);

// Python's str.isspace() for one code point.
bool is_py_space(char32_t cp);

}  // namespace bx
