/*
 * Scores how alike two texts are with the ratio of Python's difflib.SequenceMatcher, and picks the
 * best-scoring candidate at or above a cutoff. Texts are first decoded from UTF-8 into code
 * points, so a multi-byte character counts as one element. A Matcher indexes its fixed sequence
 * once. best_close_match builds one for the word and scores every possibility against it.
 */
#include "charts/close_match.h"

#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace bx::charts {

namespace {

std::u32string decode(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // A lead byte of unknown form, or a sequence cut off by the end of the text, becomes a single
    // element of its own value. Continuation bytes are not checked.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
    if (i + len > s.size()) len = 1;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// difflib.SequenceMatcher with isjunk=None and autojunk=True; `b` is fixed.
class Matcher {
 public:
  explicit Matcher(std::u32string b) : b_(std::move(b)) {
    const std::size_t n = b_.size();
    for (std::size_t j = 0; j < n; ++j) b2j_[b_[j]].push_back(static_cast<int>(j));
    // As with difflib's autojunk, for 200 or more elements any element occurring more than n / 100
    // + 1 times is dropped from the index. For example, with n = 250, elements seen more than 3
    // times are dropped.
    if (n >= 200) {
      const std::size_t ntest = n / 100 + 1;
      for (auto it = b2j_.begin(); it != b2j_.end();) {
        if (it->second.size() > ntest) it = b2j_.erase(it);
        else ++it;
      }
    }
  }

  double ratio(const std::u32string& a) const {
    const int matches = matching_characters(a);
    const std::size_t length = a.size() + b_.size();
    // The ratio is 2M / T, where M is the number of matched elements and T is the two lengths
    // combined. Two empty texts score 1.
    return length ? 2.0 * matches / static_cast<double>(length) : 1.0;
  }

 private:
  std::tuple<int, int, int> longest_match(const std::u32string& a, int alo, int ahi, int blo, int bhi) const {
    int besti = alo, bestj = blo, bestsize = 0;
    std::unordered_map<int, int> j2len, newj2len;
    for (int i = alo; i < ahi; ++i) {
      newj2len.clear();
      auto it = b2j_.find(a[i]);
      if (it != b2j_.end()) {
        for (int j : it->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          auto prev = j2len.find(j - 1);
          // k extends by one the match that ended at j - 1 for the previous element of a, so j2len
          // holds, for each position of b, the length of the match ending there.
          const int k = (prev == j2len.end() ? 0 : prev->second) + 1;
          newj2len[j] = k;
          if (k > bestsize) {
            besti = i - k + 1;
            bestj = j - k + 1;
            bestsize = k;
          }
        }
      }
      std::swap(j2len, newj2len);
    }
    // No junk function, so every element counts as non-junk: the block grows
    // over equal neighbours (the popular elements the index left out).
    while (besti > alo && bestj > blo && a[besti - 1] == b_[bestj - 1]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi && a[besti + bestsize] == b_[bestj + bestsize]) ++bestsize;
    return {besti, bestj, bestsize};
  }

  int matching_characters(const std::u32string& a) const {
    int total = 0;
    std::vector<std::tuple<int, int, int, int>> queue = {{0, static_cast<int>(a.size()), 0, static_cast<int>(b_.size())}};
    while (!queue.empty()) {
      auto [alo, ahi, blo, bhi] = queue.back();
      queue.pop_back();
      auto [i, j, k] = longest_match(a, alo, ahi, blo, bhi);
      if (k) {
        total += k;
        // Each block found splits the search into the ranges left and right of it. The order in
        // which these are taken does not change the total.
        if (alo < i && blo < j) queue.emplace_back(alo, i, blo, j);
        if (i + k < ahi && j + k < bhi) queue.emplace_back(i + k, ahi, j + k, bhi);
      }
    }
    return total;
  }

  std::u32string b_;
  std::unordered_map<char32_t, std::vector<int>> b2j_;
};

}  // namespace

double sequence_ratio(const std::string& a, const std::string& b) { return Matcher(decode(b)).ratio(decode(a)); }

std::optional<std::string> best_close_match(const std::string& word, const std::vector<std::string>& possibilities,
                                            double cutoff) {
  const Matcher m(decode(word));
  std::optional<std::string> best;
  double best_score = -1;
  for (const auto& x : possibilities) {
    const double score = m.ratio(decode(x));
    if (score < cutoff) continue;
    // Equal scores go to the larger text by byte order, as difflib's ranking of (score, text)
    // pairs does.
    if (score > best_score || (score == best_score && x > *best)) {
      best_score = score;
      best = x;
    }
  }
  return best;
}

}  // namespace bx::charts
