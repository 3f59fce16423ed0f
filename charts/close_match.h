// Close-match search over texts, with the results of Python's difflib:
// SequenceMatcher(None, a, b).ratio() (Ratcliff/Obershelp, with difflib's
// "popular element" heuristic for b of 200 or more characters) and
// get_close_matches(word, possibilities, n=1, cutoff). Texts are compared by
// Unicode code points. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bx::charts {

// SequenceMatcher(None, a, b).ratio() for UTF-8 texts.
double sequence_ratio(const std::string& a, const std::string& b);

// get_close_matches(word, possibilities, n=1, cutoff)[0], or nullopt: the
// best-scoring possibility at or above `cutoff`; equal scores go to the
// larger text, as Python's heapq.nlargest on (score, text) pairs does.
std::optional<std::string> best_close_match(const std::string& word, const std::vector<std::string>& possibilities,
                                            double cutoff = 0.6);

}  // namespace bx::charts
