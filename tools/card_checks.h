// Resident-ID and bank-card checks (`bt_idcard_info`, `bt_validate_bank_card`).
//
// idcard_info tests an 18-character resident ID number in order: length,
// region code (looked up in the region file "area.json", read afresh on every
// call), birth date (YYYYMMDD, a real calendar date) and the sequence digit's
// sex (odd: 男, even: 女, as GB 11643 assigns it). The check character is not
// verified. validate_bank_card tests a card number's digits, leading digits,
// length and Luhn check digit.
//
// Pure functions of their arguments and the region file; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"

namespace bx::tools {

// An ordered record of named values: "code", "msg", "idcard", the region
// file's members, "birth", "gender" on success; "code" 1 and "msg" on failure.
using Record = std::vector<std::pair<std::string, Value>>;

// The record of `idcard`. Throws CallError when the region file cannot be
// read, is not a JSON array of objects or holds an object without "num"
// (only after the length test passed), and when the 17th character is not a
// digit (ValueError, as int() refuses it).
Record idcard_info(std::string_view idcard, const std::filesystem::path& area_file);

// (true, "卡号有效") or (false, why) for a card number; blanks (U+0020) are
// ignored, any other character fails the digit test.
std::pair<bool, std::string> validate_bank_card(std::string_view card_number);

// The Luhn test on a text of ASCII digits (REQUIRES: digits only).
bool luhn_valid(std::string_view digits);

}  // namespace bx::tools
