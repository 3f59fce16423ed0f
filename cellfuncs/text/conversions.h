// Case, spacing, date-text and name conversions of `cellmorph`:
// to_uppercase, to_lowercase, capitalize_first_letter, capitalize_each_word,
// strip_spaces, to_date, chn_name_to_eng.
//
// The text functions take texts only (anything else is a TypeError, as the
// Python str methods they mirror would give) and use full Unicode case
// mappings. Host thread; no state.
#pragma once

#include "core/value.h"
#include "host/calc/registry.h"

namespace bx::text {

Value to_uppercase(const Arg& text);
Value to_lowercase(const Arg& text);
Value capitalize_first_letter(const Arg& text);
// Words (runs of non-whitespace) capitalised and joined with one blank.
Value capitalize_each_word(const Arg& text);
Value strip_spaces(const Arg& text);
// The host's date reading of the argument, returned as a date.
Value to_date(const Arg& value);
// Given-name syllables run together in capitals, a blank, then the surname's
// syllable (the first character's) in capitals. IndexError on "".
Value chn_name_to_eng(const Arg& text);

}  // namespace bx::text
