/*
 * Decodes UTF-8 text to code points and cuts each maximal run of han-block characters with a
 * dictionary DAG and best-scoring route. Inside such a run, stretches of single-character route
 * steps that together are not a dictionary word go to hmm_cut, which sends ideograph runs to
 * cppjieba's HMM and other runs to split_skip. Characters outside the han block become segments of
 * one character each, except "\r\n", which stays one segment. Impl owns the trie, the HMM model
 * and the HMM segmenter, which only borrows the model. The dictionary and cache directories are
 * process-wide settings kept under one mutex.
 */
#include "cellfuncs/text/segmenter.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "cellfuncs/text/py_text.h"
#include "cellfuncs/text/word_dict.h"
#include "core/status.h"
#include "host/settings.h"

#include "cppjieba/DictTrie.hpp"  // the HMM headers lean on its declarations
#include "cppjieba/HMMSegment.hpp"

namespace bx::text {

namespace {

// Guards the three directory settings below, which set_* writes and default_*_dir reads from any
// thread.
std::mutex g_dir_mutex;
std::filesystem::path g_npm_dir;
std::filesystem::path g_cache_dir;
// A separate flag, so that a cache directory set explicitly to empty (in-memory compile) is
// honoured instead of falling back to the data folder.
bool g_cache_dir_set = false;

bool in_han_block(char32_t c) {
  // The characters Python jieba cuts with its dictionary: CJK ideographs
  // U+4E00..U+9FD5, ASCII letters and digits, and "+#&._%-".
  return (c >= 0x4E00 && c <= 0x9FD5) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '+' || c == '#' || c == '&' || c == '.' || c == '_' || c == '%' || c == '-';
}
// Narrower than in_han_block: only ideographs, used to choose between the HMM and split_skip.
bool is_han(char32_t c) { return c >= 0x4E00 && c <= 0x9FD5; }
bool is_alnum_ascii(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

struct Segmenter::Impl {
  std::unique_ptr<WordDict> dict;
  std::unique_ptr<cppjieba::HMMModel> model;
  std::unique_ptr<cppjieba::HMMSegment> hmm;

  // Runs of non-han characters in an unknown-word buffer, as jieba's
  // finalseg does: [a-zA-Z0-9]+(\.\d+)?%? runs and what lies between them.
  static void split_skip(const std::u32string& s, std::vector<std::u32string>* out) {
    // `other` marks where the pending non-alphanumeric text starts. Example: "x,12.5%y" gives "x",
    // ",", "12.5%", "y".
    std::size_t i = 0, other = 0;
    while (i < s.size()) {
      if (!is_alnum_ascii(s[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < s.size() && is_alnum_ascii(s[j])) ++j;
      // Only one fractional part is taken: "1.2.3" yields "1.2", ".", "3".
      if (j + 1 < s.size() && s[j] == '.' && s[j + 1] >= '0' && s[j + 1] <= '9') {
        j += 1;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      }
      if (j < s.size() && s[j] == '%') ++j;
      if (i > other) out->push_back(s.substr(other, i - other));
      out->push_back(s.substr(i, j - i));
      i = other = j;
    }
    if (s.size() > other) out->push_back(s.substr(other));
  }

  // Splits the buffer into alternating runs of ideographs and other characters. Ideograph runs go
  // through UTF-8 to cppjieba's HMM, and each returned rune range is mapped back by its offset
  // into `runes`, which is used as the offset into `run`.
  void hmm_cut(const std::u32string& buf, std::vector<std::u32string>* out) const {
    std::size_t i = 0;
    while (i < buf.size()) {
      std::size_t j = i;
      bool han = is_han(buf[i]);
      while (j < buf.size() && is_han(buf[j]) == han) ++j;
      std::u32string run = buf.substr(i, j - i);
      if (han) {
        std::string utf8;
        for (char32_t c : run) append_utf8(&utf8, c);
        cppjieba::RuneStrArray runes;
        cppjieba::DecodeUTF8RunesInString(utf8, runes);
        std::vector<cppjieba::WordRange> words;
        hmm->Cut(runes.begin(), runes.end(), words);
        for (const auto& w : words) {
          // `w.right` points at the last rune of the word, hence the +1 in the length.
          out->push_back(run.substr(w.left - runes.begin(), w.right - w.left + 1));
        }
      } else {
        split_skip(run, out);
      }
      i = j;
    }
  }

  bool is_word(const std::u32string& s) const { return dict->contains(s); }

  // jieba's __cut_DAG over one block of han-block characters.
  void cut_block(const std::u32string& block, std::vector<std::u32string>* out) const {
    const std::size_t n = block.size();
    // Maximum-probability route from the right over the words starting at
    // each character (jieba's DAG); ties go to the longer word, as Python's
    // max over (score, end) tuples does. A character that only begins
    // longer words is no word by itself.
    std::vector<double> score(n + 1, 0.0);
    // `route[k]` is the inclusive index of the last character of the word chosen at k.
    std::vector<std::size_t> route(n, 0);
    // Goes right to left so that `score[end + 1]` is already known; `score[n]` = 0 ends every
    // route.
    for (std::size_t k = n; k-- > 0;) {
      double best = -INFINITY;
      std::size_t best_end = k;
      bool any = false;
      auto consider = [&](std::size_t end, double w) {
        double val = w + score[end + 1];
        // On an equal total the later end wins, so the longer word is chosen.
        if (val > best || (val == best && end > best_end)) {
          best = val;
          best_end = end;
        }
        any = true;
      };
      // Walks the trie from the root (node 0) along block[k..]; every node that ends a word is a
      // candidate end, and the walk stops at the first missing child.
      WordDict::Node node = dict->child(0, block[k]);
      if (node != WordDict::kNone && dict->is_word(node)) consider(k, dict->weight(node));
      for (std::size_t j = k + 1; node != WordDict::kNone && j < n; ++j) {
        node = dict->child(node, block[j]);
        if (node != WordDict::kNone && dict->is_word(node)) consider(j, dict->weight(node));
      }
      // When not even the single character is a word, it is still taken alone at the unknown
      // weight, so the route always advances.
      if (!any) consider(k, dict->unknown_weight());
      score[k] = best;
      route[k] = best_end;
    }
    std::u32string buf;
    // `buf` gathers consecutive one-character steps. A lone character is emitted as is; a longer
    // buffer that is not a dictionary word goes to the HMM; a buffer that is a word is emitted
    // character by character.
    auto flush = [&] {
      if (buf.empty()) return;
      if (buf.size() == 1) {
        out->push_back(buf);
      } else if (!is_word(buf)) {
        hmm_cut(buf, out);
      } else {
        for (char32_t c : buf) out->push_back(std::u32string(1, c));
      }
      buf.clear();
    };
    // Follows the route from the left, each step jumping past the chosen word.
    for (std::size_t x = 0; x < n;) {
      std::size_t y = route[x] + 1;
      if (y - x == 1) {
        buf += block[x];
      } else {
        flush();
        out->push_back(block.substr(x, y - x));
      }
      x = y;
    }
    flush();
  }
};

Segmenter::Segmenter(const std::filesystem::path& dict_dir) : Segmenter(dict_dir, default_cache_dir()) {}

Segmenter::Segmenter(const std::filesystem::path& dict_dir, const std::filesystem::path& cache_dir)
    : impl_(std::make_unique<Impl>()) {
  // Only the HMM file is checked here; the dictionary file is left to WordDict.
  auto hmm = dict_dir / "hmm_model.utf8";
  if (!std::filesystem::is_regular_file(hmm))
    raise_runtime_error("word segmenter dictionary not found: " + hmm.string());
  impl_->dict = std::make_unique<WordDict>(dict_dir / "jieba.dict.utf8", cache_dir);
  impl_->model = std::make_unique<cppjieba::HMMModel>(hmm.string());
  // The HMM segmenter keeps a raw pointer to the model; `model` is declared before `hmm` in Impl,
  // so it is destroyed after it.
  impl_->hmm = std::make_unique<cppjieba::HMMSegment>(impl_->model.get());
}

bool Segmenter::dictionary_from_cache() const { return impl_->dict->loaded_from_cache(); }

void Segmenter::set_cache_dir(const std::filesystem::path& cache_dir) {
  std::lock_guard<std::mutex> lock(g_dir_mutex);
  g_cache_dir = cache_dir;
  g_cache_dir_set = true;
}

std::filesystem::path Segmenter::default_cache_dir() {
  {
    std::lock_guard<std::mutex> lock(g_dir_mutex);
    // Once set, the stored path is returned even when empty.
    if (g_cache_dir_set) return g_cache_dir;
  }
  return Settings::data_dir() / "segmenter";
}

Segmenter::~Segmenter() = default;

void Segmenter::set_npm_dir(const std::filesystem::path& npm_dir) {
  std::lock_guard<std::mutex> lock(g_dir_mutex);
  g_npm_dir = npm_dir;
}

std::filesystem::path Segmenter::default_dict_dir() {
  std::filesystem::path npm;
  {
    std::lock_guard<std::mutex> lock(g_dir_mutex);
    npm = g_npm_dir;
  }
  // The environment variable is consulted only while no npm folder has been set (or an empty one);
  // an empty variable counts as unset.
  if (npm.empty()) {
    const char* env = std::getenv("BRIVEX_NPM");
    npm = env && *env ? env : BRIVEX_TEXT_NPM_DIR;
  }
  return npm / "nodejieba" / "submodules" / "cppjieba" / "dict";
}

const Segmenter& Segmenter::shared() {
  // Made once and never destroyed: the process ends without freeing the
  // model piece by piece.
  static std::once_flag once;
  static Segmenter* instance = nullptr;
  static std::string error;
  // The exception is caught inside the lambda so that call_once completes; the message is kept,
  // and every later call throws it again through raise_runtime_error.
  std::call_once(once, [] {
    try {
      instance = new Segmenter(default_dict_dir());
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  if (!instance) raise_runtime_error(error);
  return *instance;
}

std::vector<std::string> Segmenter::cut(std::string_view text) const {
  std::vector<std::u32string> pieces;
  std::u32string s;
  // Decodes the whole text first so that runs can be scanned by code point.
  for (std::size_t i = 0; i < text.size();) s.push_back(next_code_point(text, &i));
  std::size_t i = 0;
  while (i < s.size()) {
    if (in_han_block(s[i])) {
      std::size_t j = i;
      while (j < s.size() && in_han_block(s[j])) ++j;
      impl_->cut_block(s.substr(i, j - i), &pieces);
      i = j;
    } else if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      pieces.push_back(U"\r\n");
      i += 2;
    } else {
      pieces.push_back(std::u32string(1, s[i]));
      ++i;
    }
  }
  std::vector<std::string> out;
  out.reserve(pieces.size());
  for (const auto& p : pieces) {
    std::string u;
    for (char32_t c : p) append_utf8(&u, c);
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace bx::text
