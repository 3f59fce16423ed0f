// Text rules the workbook commands share: a file name split into name and
// extension, the natural sort key of a name, the readable form of a byte
// count, a file time as local calendar text, and the path join of the
// listings. Each agrees with the Python standard library function named
// beside it, which is how the tests check them.
//
// Pure functions; any thread. None fails.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bx::workbook {

// os.path.splitext of a bare name: {root, ext}. The extension runs from the
// last dot to the end unless every character before that dot is a dot
// (".profile" and "..x" have none). "a.tar.gz" -> {"a.tar", ".gz"},
// "notes." -> {"notes", "."}.
std::pair<std::string, std::string> split_extension(std::string_view name);

// One piece of a natural sort key: a lower-cased text run, or a decimal digit
// run (any script's decimal digits) held as its value's ASCII digits without
// leading zeros ("" for zero).
struct KeyPiece {
  bool number = false;
  std::string text;  // lower-cased UTF-8 text, or the digits of the value
};
// The key of re.split(r'(\d+)', s) with int() on the digit runs and
// str.lower() on the text runs: always 2n + 1 pieces, text first.
std::vector<KeyPiece> natural_sort_key(std::string_view name);
// Python's comparison of two such keys: piece by piece (texts by code point,
// numbers by value), the shorter key first when one is a prefix.
// Returns <0, 0, >0.
int compare_keys(const std::vector<KeyPiece>& a, const std::vector<KeyPiece>& b);
// Stable order of `names` by natural key; returns the permutation.
std::vector<std::size_t> natural_order(const std::vector<std::string>& names);

// f"{value:.1f} {unit}" after dividing by 1024 while the value is at least
// 1024 and the unit is below "YB": 1280 -> "1.2 KB", 1048575 -> "1024.0 KB".
std::string human_readable_size(std::uint64_t size_bytes);

// Seconds since the epoch as local time "%Y-%m-%d %H:%M:%S" (fractions
// dropped, as datetime.fromtimestamp(t).strftime does).
std::string local_time_text(std::int64_t seconds);

// os.path.join(folder, name) for a bare name: a separator is added unless the
// folder is empty or already ends with one; an absolute name replaces it.
std::string join_path(std::string_view folder, std::string_view name);

// os.path.abspath: absolute against the current folder, normalised
// ("a/./b/../c" -> "/cwd/a/c"), no trailing separator except for "/".
std::string absolute_path(std::string_view path);

}  // namespace bx::workbook
