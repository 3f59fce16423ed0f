/*
 * Spells a non-negative 64-bit integer in Chinese numerals by cutting it into base-10000 groups,
 * lowest first, and reading them from the top down. read_group reads one group with 十百千 places and
 * inner 零, and the caller appends 万亿兆 by group index. ends_with_zero lets the caller avoid a
 * doubled 零 across a run of zero groups. Zero, negatives and values of 10^16 or more are settled
 * before any grouping.
 */
#include "cellfuncs/text/amounts.h"

#include <vector>

#include "core/status.h"

namespace bx::text {

namespace {

constexpr const char* kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
constexpr const char* kPlaces[] = {"", "十", "百", "千"};
constexpr const char* kGroups[] = {"", "万", "亿", "兆"};
constexpr std::int64_t kLimit = 10000000000000000LL;  // 10^16: four groups of four digits

// Only the top group keeps its natural length. Lower groups are padded to four digits so a leading
// gap reads as 零: a 5 below a higher group becomes "0005" and reads 零五.
std::string read_group(int g, bool highest) {
  std::string digits = std::to_string(g);
  if (!highest) digits.insert(0, 4 - digits.size(), '0');
  std::string out;
  bool zero = false;
  const std::size_t len = digits.size();
  for (std::size_t i = 0; i < len; ++i) {
    int d = digits[i] - '0';
    std::size_t place = len - i - 1;
    if (d != 0) {
      out += kDigits[d];
      out += kPlaces[place];
      zero = false;
    } else if (!zero && i + 1 < len && digits.find_first_not_of('0', i + 1) != std::string::npos) {
      out += kDigits[0];
      zero = true;
    }
  }
  return out;
}

bool ends_with_zero(const std::string& s) {
  const std::string z = kDigits[0];
  return s.size() >= z.size() && s.compare(s.size() - z.size(), z.size(), z) == 0;
}

}  // namespace

std::string num_to_upper_amount(std::int64_t n) {
  if (n == 0) return kDigits[0];
  if (n < 0) return "";
  if (n >= kLimit) {
    raise_value_error("数字过大：num_to_upper_amount 最多读到 9999999999999999（兆位），收到 " + std::to_string(n));
  }
  std::vector<int> groups;
  for (std::int64_t m = n; m > 0; m /= 10000) groups.push_back(static_cast<int>(m % 10000));
  std::vector<std::string> pieces;
  const std::size_t top = groups.size() - 1;
  for (std::size_t i = groups.size(); i-- > 0;) {
    int g = groups[i];
    if (g != 0) {
      pieces.push_back(read_group(g, i == top) + kGroups[i]);
      continue;
    }
    // A run of zero groups reads as one 零 when the next non-zero group below
    // it is 1000 or more (a smaller group starts with its own 零).
    if (pieces.empty() || ends_with_zero(pieces.back())) continue;
    int below = 0;
    for (std::size_t j = i; j-- > 0;) {
      if (groups[j] != 0) {
        below = groups[j];
        break;
      }
    }
    // Example: 100001000 gives groups [1000, 0, 1]. The zero group sees 1000 below it and adds 零,
    // so the whole reads 一亿零一千.
    if (below >= 1000) pieces.push_back(kDigits[0]);
  }
  std::string out;
  for (const auto& p : pieces) out += p;
  return out;
}

}  // namespace bx::text
