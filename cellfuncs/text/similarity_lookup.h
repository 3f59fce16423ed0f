// nlp_vlookup: similarity lookup of `cellmatch`.
//
// Scores every row of a table by the cosine similarity between the lookup
// text and the row's first cell: TF-IDF vectors (smooth idf, l2 norm, as
// sklearn's TfidfVectorizer) over word segments or single characters when a
// key holds a CJK ideograph, plain term counts over \w\w+ words (sklearn's
// CountVectorizer) otherwise. Returns the chosen column of the best row, or
// of every row at or above the threshold, best first, with the score when
// asked: one row per match, [value] or [value, score]; no row reaching the
// threshold gives an empty (0 x 0) array.
//
// Host thread (or any: nothing is shared but the loaded segmenter). Errors
// are CallErrors with the texts of the original function.
#pragma once

#include <string>
#include <vector>

#include "core/cell_array.h"
#include "core/value.h"
#include "host/calc/registry.h"

namespace bx::text {

struct SimilarityOptions {
  std::int64_t col_index_num = 1;
  bool include_score = false;
  bool all_matches = false;
  Value threshold = Value(0.3);
  Value tokenizer_type = Value(std::string());
};

CellArray nlp_vlookup(const Value& lookup_value, const CellArray* table, const SimilarityOptions& options);

// The scores alone, one per table row (exposed for tests and benchmarks).
// `tokenizer`: "jieba", "char" or "" for the automatic choice.
std::vector<double> similarity_scores(const std::string& lookup_text, const std::vector<std::string>& keys,
                                      const std::string& tokenizer);

}  // namespace bx::text
