/*
 * Scores a lookup text against key texts by cosine similarity and picks table rows by that score.
 * choose_terms decides the kind of terms and whether TF-IDF applies. scores_for treats the lowered
 * lookup text as document 0 and each key as a later document, maps terms to dense ids, counts them
 * and, with TF-IDF, weights and l2-normalises every document before taking cosines against
 * document 0. nlp_vlookup checks the arguments, reads the keys from the first column, keeps scores
 * at or above the threshold, orders them best first and copies out the chosen column. Token lists
 * are cached per thread and per term kind.
 */
#include "cellfuncs/text/similarity_lookup.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "cellfuncs/text/py_regex.h"
#include "cellfuncs/text/py_text.h"
#include "cellfuncs/text/segmenter.h"
#include "core/status.h"

namespace bx::text {

namespace {

// Counts a code point from U+4E00 through U+9FFF as CJK, a wider range than the segmenter's han
// block.
bool has_cjk(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = next_code_point(s, &i);
    if (c >= 0x4E00 && c <= 0x9FFF) return true;
  }
  return false;
}

enum class Terms { kWords, kSegments, kChars };

// Term ids of one document, with their counts.
using SparseVec = std::vector<std::pair<std::uint32_t, double>>;

// Gives each distinct term a dense id in first-seen order; the views point into the token strings
// held in the term cache.
class Vocabulary {
 public:
  // REQUIRES: `term` outlives the vocabulary.
  std::uint32_t id(std::string_view term) {
    // try_emplace keeps an existing id; a new term gets the current size, so ids stay 0..size-1.
    auto [it, fresh] = ids_.try_emplace(term, static_cast<std::uint32_t>(ids_.size()));
    return it->second;
  }
  std::size_t size() const { return ids_.size(); }

 private:
  std::unordered_map<std::string_view, std::uint32_t> ids_;
};

// Sorts the ids, then counts equal runs: [3, 1, 3] gives [(1, 1), (3, 2)], ordered by id.
SparseVec count_terms(std::vector<std::uint32_t>& ids) {
  std::sort(ids.begin(), ids.end());
  SparseVec v;
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t j = i;
    while (j < ids.size() && ids[j] == ids[i]) ++j;
    v.emplace_back(ids[i], static_cast<double>(j - i));
    i = j;
  }
  return v;
}

void tokenize(const std::string& lowered, Terms terms, std::vector<std::string>* out) {
  out->clear();
  switch (terms) {
    case Terms::kWords: {
      // Two or more word characters between boundaries, so one-character words are not terms;
      // compiled once per process.
      static const auto word = PyRegex::compile("(?u)\\b\\w\\w+\\b");
      word->for_each(lowered, [&](const PyRegex::Match& m) {
        out->emplace_back(m.group(lowered, 0));
        return true;
      });
      break;
    }
    // Every segment is a term, blanks and punctuation included.
    case Terms::kSegments: *out = Segmenter::shared().cut(lowered); break;
    // Each code point becomes a term of its own, blanks included.
    case Terms::kChars:
      for (std::size_t i = 0; i < lowered.size();) {
        std::size_t at = i;
        next_code_point(lowered, &i);
        out->push_back(lowered.substr(at, i - at));
      }
      break;
  }
}

double norm(const SparseVec& v) {
  double s = 0;
  for (const auto& [id, x] : v) s += x * x;
  return std::sqrt(s);
}

std::vector<double> scores_for(const std::string& lookup_text, const std::vector<std::string>& keys, Terms terms,
                               bool tfidf) {
  // Document 0 is the lookup text and documents 1..n are the keys; the lookup text also counts
  // toward the idf.
  const std::size_t n_docs = keys.size() + 1;
  Vocabulary vocab;
  std::vector<SparseVec> docs(n_docs);
  std::vector<std::string> tokens;
  std::vector<std::uint32_t> ids;
  // Key columns are looked up again and again: the terms of each text are
  // kept per thread (a pure function of the text, so results are the same).
  thread_local std::unordered_map<std::string, std::vector<std::string>> term_cache[3];
  auto& cache = term_cache[static_cast<int>(terms)];
  // Once the cache holds more than 200000 entries it is cleared whole, before any view into it is
  // taken in this call.
  if (cache.size() > 200000) cache.clear();
  for (std::size_t d = 0; d < n_docs; ++d) {
    const std::string& text = d == 0 ? lookup_text : keys[d - 1];
    auto it = cache.find(text);
    if (it == cache.end()) {
      tokenize(py_lower(text), terms, &tokens);
      it = cache.emplace(text, std::move(tokens)).first;
    }
    ids.clear();
    for (const auto& t : it->second) ids.push_back(vocab.id(t));
    docs[d] = count_terms(ids);
  }
  // Thrown, for instance, in word mode when no text holds two word characters in a row.
  if (vocab.size() == 0) raise_value_error("empty vocabulary; perhaps the documents only contain stop words");
  if (tfidf) {
    std::vector<double> df(vocab.size(), 0.0);
    for (const auto& doc : docs)
      for (const auto& [id, c] : doc) df[id] += 1;
    std::vector<double> idf(vocab.size());
    for (std::size_t t = 0; t < idf.size(); ++t) {
      // Smooth idf: with 3 documents, a term found in 1 gets log(4/2) + 1 ≈ 1.693, and one found
      // in all 3 gets log(4/4) + 1 = 1.
      idf[t] = std::log((1.0 + static_cast<double>(n_docs)) / (1.0 + df[t])) + 1.0;
    }
    for (auto& doc : docs) {
      for (auto& [id, x] : doc) x *= idf[id];
      double len = norm(doc);
      // Only a document without terms has length 0 and is left unscaled.
      if (len > 0)
        for (auto& [id, x] : doc) x /= len;
    }
  }
  // Cosine of the lookup document with every key document.
  std::vector<double> query(vocab.size(), 0.0);
  for (const auto& [id, x] : docs[0]) query[id] = x;
  // After TF-IDF this norm is 1 or 0; in count mode it is the raw length of the count vector.
  double qn = norm(docs[0]);
  std::vector<double> out(keys.size(), 0.0);
  for (std::size_t d = 1; d < n_docs; ++d) {
    double dn = norm(docs[d]);
    // A document without terms scores 0 instead of dividing by zero.
    if (qn == 0 || dn == 0) continue;
    double dot = 0;
    for (const auto& [id, x] : docs[d]) dot += query[id] * x;
    out[d - 1] = dot / (qn * dn);
  }
  return out;
}

Terms choose_terms(const std::string& lookup_text, const std::vector<std::string>& keys, const std::string& tokenizer,
                   bool* tfidf) {
  // TF-IDF and CJK terms depend only on the keys; CJK characters in the lookup text alone leave
  // word mode in place.
  bool cjk = std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return has_cjk(k); });
  *tfidf = cjk;
  if (!cjk) return Terms::kWords;
  if (tokenizer == "jieba") return Terms::kSegments;
  if (tokenizer == "char") return Terms::kChars;
  // The automatic choice segments lookup texts of 4 or more code points and uses single characters
  // for shorter ones; any unrecognised tokenizer name also lands here.
  return code_point_count(lookup_text) >= 4 ? Terms::kSegments : Terms::kChars;
}

}  // namespace

std::vector<double> similarity_scores(const std::string& lookup_text, const std::vector<std::string>& keys,
                                      const std::string& tokenizer) {
  bool tfidf = false;
  Terms terms = choose_terms(lookup_text, keys, tokenizer, &tfidf);
  return scores_for(lookup_text, keys, terms, tfidf);
}

CellArray nlp_vlookup(const Value& lookup_value, const CellArray* table, const SimilarityOptions& o) {
  // Loads the shared segmenter even when no CJK is involved, so a load failure is thrown here.
  Segmenter::shared();  // a segmenter that cannot load fails every call
  if (lookup_value.is_empty() || !table || table->rows() == 0) {
    raise_value_error("Both lookup_value and table_array must be provided");
  }
  std::string lookup_text = py_str(lookup_value);
  const Value& th = o.threshold;
  // Booleans pass as numbers here.
  if (!(th.is_number() || th.is_int() || th.is_bool())) {
    raise_type_error("'<=' not supported between instances of 'int' and '" + std::string(py_type_name(th)) + "'");
  }
  double threshold = th.as_number();
  // Written negated so that NaN is rejected too.
  if (!(threshold >= 0 && threshold <= 1)) raise_value_error("threshold must be between 0 and 1");
  if (o.col_index_num < 1) raise_value_error("col_index_num must be an integer greater than or equal to 1");

  std::vector<std::string> keys(table->rows());
  for (std::size_t r = 0; r < table->rows(); ++r) {
    // A table without columns, or an empty first cell, gives the key "".
    const Value& first = table->cols() ? table->at(r, 0) : Value();
    keys[r] = first.is_empty() ? std::string() : py_str(first);
  }
  std::vector<double> scores = similarity_scores(lookup_text, keys, py_lower(py_str(o.tokenizer_type)));

  std::vector<std::size_t> kept;
  for (std::size_t r = 0; r < scores.size(); ++r)
    if (scores[r] >= threshold) kept.push_back(r);
  if (kept.empty()) return CellArray();
  // A stable sort keeps table order among equal scores: with scores [0.5, 0.8, 0.5] the rows come
  // out as 1, 0, 2.
  std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  if (!o.all_matches) kept.resize(1);
  std::size_t col = static_cast<std::size_t>(o.col_index_num - 1);
  // The column is only checked after some row has passed the threshold, so with no match an
  // out-of-range column still returns the empty array.
  if (col >= table->cols()) throw CallError(CallError::Kind::kIndex, "single positional indexer is out-of-bounds");
  CellArray out(kept.size(), o.include_score ? 2 : 1);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    out.at(i, 0) = table->at(kept[i], col);
    if (o.include_score) out.at(i, 1) = Value(scores[kept[i]]);
  }
  return out;
}

}  // namespace bx::text
