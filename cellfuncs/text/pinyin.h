// Pinyin of CJK ideographs without tone marks ("ü" written "v"), from the
// Unihan kMandarin table compiled into the module (data/pinyin.txt; see
// tools/gen_pinyin_table.py). A character with several readings takes
// Unihan's most customary one (the mainland preference where two are given).
//
// Thread-safe: the table is built once on first use and read-only after.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bx::text {

// The syllable of one code point, or "" when it has no reading.
std::string_view pinyin_of(char32_t cp);

// pypinyin-style lazy_pinyin: one lower-case syllable per ideograph, each
// run of other characters one item, unchanged.
std::vector<std::string> syllable_list(std::string_view text);

}  // namespace bx::text
