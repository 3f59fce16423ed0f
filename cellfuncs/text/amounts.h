// num_to_upper_amount of `cellmorph`: a whole number read aloud in Chinese
// numerals (一二三..., 十百千 inside a group of four digits, 万亿兆 between
// groups, 零 for skipped places).
//
// Pure function, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace bx::text {

// "零" for 0, "" for a negative number. Numbers of 10^16 or more have no
// group unit: ValueError with a message saying so.
std::string num_to_upper_amount(std::int64_t n);

}  // namespace bx::text
