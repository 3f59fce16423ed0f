// The text a cell shows: a value under its number format code, as the
// spreadsheet shows it in a Chinese (zh-CN) setting, for the codes analysts
// use:
//
//   sections          positive;negative;zero;text ("0.00;(0.00);-")
//   digits            0 # ? . , (thousands, and trailing: thousands of)
//                     % (times 100), E+00 / E-00 (scientific)
//   dates and times   y yy yyyy, m mm mmm (1月) mmmm (一月), d dd,
//                     ddd (周三) dddd aaaa (星期三) aaa (三), h hh, m mm
//                     (minutes after h or before s), s ss, .0 .00 .000,
//                     AM/PM A/P 上午/下午, [h] [m] [s] (elapsed)
//   literals          "text", \c, characters such as $ - + ( ) : / space
//                     元 年, [$¥-804] (the currency text), _x (a space),
//                     colours ([Red]) and *x fills are dropped
//   General           a number in its shortest form ("2021", "2.5"); a
//                     date as "2024-01-31" or "2024-01-31 08:30:00"
//
// Numbers are rounded as the sheet rounds them: to 15 significant digits,
// then half away from zero at the last digit shown (2.675 with "0.00" is
// "2.68"); times to the last unit shown (08:29:59.6 with "h:mm:ss" is
// "8:30:00"). The built-in short date ("mm-dd-yy", id 14) shows as the
// Chinese system's "yyyy/m/d". A code this does not read (conditions such as
// [>100], [DBNum1], fractions "# ?/?") gives nullopt. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace bx {

// The text `v` shows under `code`; nullopt when the code is not one of the
// above. Empty shows "", texts as they are (or in the text section),
// booleans "TRUE"/"FALSE", errors their code.
std::optional<std::string> formatted_text(const Value& v, std::string_view code);

}  // namespace bx
