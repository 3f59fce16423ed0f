/*
 * Parses version tags such as "v1.2.0", "1.2rc1" or "2!1.0.post3.dev4+abc.7" into normalized parts
 * and orders them. parse matches one case-insensitive regex, strips leading zeros from every
 * number, maps pre-release spellings onto a, b and rc, and drops trailing zero release components,
 * so 1.2 and 1.2.0 compare equal. Numbers stay strings compared by length and then by digits, so
 * components of any size compare without overflow. operator<=> compares epoch, release,
 * pre-release, post-release, dev part and local label in that order; normalized rebuilds text from
 * the same parts.
 */
#include "update/version_tag.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace bx::renewal {
namespace {

// Longer texts are refused before matching: no release tag is that long, and
// the regex engine recurses per character.
constexpr std::size_t kMaxTagLength = 200;

// Built once on first use; icase accepts "V1.0RC1", and \s* allows surrounding whitespace.
const std::regex& version_pattern() {
  // Groups: 1 epoch, 2 release, 3 pre letter, 4 pre number, 5 post number
  // ("-N" form), 6 post letter, 7 post number, 8 dev, 9 dev number, 10 local.
  static const std::regex re(
      R"(^\s*v?(?:([0-9]+)!)?([0-9]+(?:\.[0-9]+)*))"
      R"((?:[-_.]?(alpha|a|beta|b|preview|pre|c|rc)[-_.]?([0-9]+)?)?)"
      R"((?:-([0-9]+)|[-_.]?(post|rev|r)[-_.]?([0-9]+)?)?)"
      R"((?:[-_.]?(dev)[-_.]?([0-9]+)?)?)"
      R"((?:\+([a-z0-9]+(?:[-_.][a-z0-9]+)*))?\s*$)",
      std::regex::ECMAScript | std::regex::icase);
  return re;
}

// Empty or all-zero input yields "0": "007" gives "7" and "000" gives "0".
std::string strip_zeros(std::string digits) {
  const auto first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

// Both REQUIRE: digit strings without leading zeros.
std::strong_ordering compare_numbers(const std::string& a, const std::string& b) {
  // The longer digit string is larger, so "10" > "9"; equal lengths compare lexicographically,
  // which matches numeric order only without leading zeros.
  if (a.size() != b.size()) return a.size() <=> b.size();
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::strong_ordering compare_texts(const std::string& a, const std::string& b) {
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A sort key part that may be "below everything" or "above everything".
enum class Rank { kBelow, kValue, kAbove };

}  // namespace

Result<VersionTag> VersionTag::parse(std::string_view text) {
  const std::string invalid = "Invalid version: '" + std::string(text) + "'";
  if (text.size() > kMaxTagLength) return Status::InvalidArgument(invalid);
  std::smatch m;
  const std::string s(text);
  if (!std::regex_match(s, m, version_pattern())) return Status::InvalidArgument(invalid);

  VersionTag v;
  if (m[1].matched) v.epoch_ = strip_zeros(m[1].str());
  {
    // Splits on dots; when `dot` is npos, substr takes the rest, so "1.02.0" gives "1", "2", "0".
    std::string rel = m[2].str();
    std::size_t start = 0;
    while (true) {
      const auto dot = rel.find('.', start);
      v.release_.push_back(strip_zeros(rel.substr(start, dot - start)));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    // release_text_ keeps every component for normalized, trailing zeros included; release_ then
    // drops them, so "1.02.0" prints as 1.2.0 but compares as 1.2, and "0" leaves release_ empty.
    for (std::size_t i = 0; i < v.release_.size(); ++i) v.release_text_ += (i ? "." : "") + v.release_[i];
    while (!v.release_.empty() && v.release_.back() == "0") v.release_.pop_back();
  }
  if (m[3].matched) {
    v.has_pre_ = true;
    const std::string l = lower(m[3].str());
    // alpha, beta, c, pre and preview become a, b and rc; a missing number counts as 0, so "1.0rc"
    // equals "1.0rc0".
    v.pre_letter_ = l == "alpha" ? "a" : l == "beta" ? "b" : (l == "c" || l == "pre" || l == "preview") ? "rc" : l;
    v.pre_number_ = m[4].matched ? strip_zeros(m[4].str()) : "0";
  }
  if (m[5].matched || m[6].matched) {
    v.has_post_ = true;
    // The number comes from the "-N" form or the spelled form; "1.0.post" counts as post 0.
    v.post_number_ = m[5].matched ? strip_zeros(m[5].str()) : m[7].matched ? strip_zeros(m[7].str()) : "0";
  }
  if (m[8].matched) {
    v.has_dev_ = true;
    v.dev_number_ = m[9].matched ? strip_zeros(m[9].str()) : "0";
  }
  if (m[10].matched) {
    const std::string local = lower(m[10].str());
    std::size_t start = 0;
    // Splits on any of - _ . and marks a part numeric when it is all digits, so "+abc.007" gives
    // text "abc" and numeric "7".
    while (start <= local.size()) {
      const auto sep = local.find_first_of("-_.", start);
      std::string part = local.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
      const bool numeric = std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); });
      v.local_.push_back({numeric, numeric ? strip_zeros(part) : part});
      if (sep == std::string::npos) break;
      start = sep + 1;
    }
  }
  return v;
}

std::strong_ordering VersionTag::operator<=>(const VersionTag& o) const {
  if (auto c = compare_numbers(epoch_, o.epoch_); c != 0) return c;
  for (std::size_t i = 0; i < std::min(release_.size(), o.release_.size()); ++i) {
    if (auto c = compare_numbers(release_[i], o.release_[i]); c != 0) return c;
  }
  if (auto c = release_.size() <=> o.release_.size(); c != 0) return c;

  // A development release without pre- or post-release sorts before every
  // pre-release of the same release; a final release after all of them.
  auto pre_rank = [](const VersionTag& v) {
    if (!v.has_pre_ && !v.has_post_ && v.has_dev_) return Rank::kBelow;
    return v.has_pre_ ? Rank::kValue : Rank::kAbove;
  };
  const Rank pa = pre_rank(*this), pb = pre_rank(o);
  // Rank order is kBelow < kValue < kAbove, so 1.0.dev1 < 1.0a1 < 1.0; 1.0.post1 has no
  // pre-release and ranks kAbove.
  if (pa != pb) return pa <=> pb;
  if (pa == Rank::kValue) {
    // Compared as text; a < b < rc holds alphabetically.
    if (auto c = compare_texts(pre_letter_, o.pre_letter_); c != 0) return c;
    if (auto c = compare_numbers(pre_number_, o.pre_number_); c != 0) return c;
  }

  // false < true, so a post-release sorts after the same version without one.
  if (has_post_ != o.has_post_) return has_post_ <=> o.has_post_;
  if (has_post_) {
    if (auto c = compare_numbers(post_number_, o.post_number_); c != 0) return c;
  }

  if (has_dev_ != o.has_dev_) return o.has_dev_ <=> has_dev_;  // no dev part sorts last
  if (has_dev_) {
    if (auto c = compare_numbers(dev_number_, o.dev_number_); c != 0) return c;
  }

  // Local labels: none sorts first; numeric parts outrank alphanumeric ones.
  for (std::size_t i = 0; i < std::min(local_.size(), o.local_.size()); ++i) {
    const LocalPart& a = local_[i];
    const LocalPart& b = o.local_[i];
    if (a.numeric != b.numeric) return a.numeric <=> b.numeric;
    if (auto c = a.numeric ? compare_numbers(a.text, b.text) : compare_texts(a.text, b.text); c != 0) return c;
  }
  // With equal common parts the longer label is greater, so +abc < +abc.1, and no label sorts
  // first.
  return local_.size() <=> o.local_.size();
}

std::string VersionTag::normalized() const {
  std::string out;
  // Epoch 0 is left out of the text form.
  if (epoch_ != "0") out += epoch_ + "!";
  out += release_text_;
  if (has_pre_) out += pre_letter_ + pre_number_;
  if (has_post_) out += ".post" + post_number_;
  if (has_dev_) out += ".dev" + dev_number_;
  // Local parts follow a '+' and are joined with dots, whatever separators they had.
  for (std::size_t i = 0; i < local_.size(); ++i) out += (i ? "." : "+") + local_[i].text;
  return out;
}

}  // namespace bx::renewal
