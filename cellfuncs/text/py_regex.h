// PyRegex: regular expressions with the syntax and matching rules of
// Python's `re` module, run by PCRE2 (UTF, Unicode classes, JIT).
//
// What differs between the two engines is handled here: the pattern is
// rewritten from Python syntax before PCRE2 sees it (\Z, \v, \x/\u/\U/\N{..},
// octal escapes, {,n} and {,}, "[" inside a class, Python's whitespace set
// for \s and \S, unknown ASCII-letter escapes refused); the iteration of
// findall/sub/split follows Python 3.7+ (an empty match may follow a
// non-empty one directly, never another empty match at the same place);
// replacement templates are parsed the way re.sub parses them (\1, \g<1>,
// \g<name>, \n and the other escapes, octal escapes).
//
// A compiled PyRegex is immutable and may be shared between threads; each
// call allocates its own match data. Failures (an invalid pattern or
// template, a text that is not valid UTF-8) throw bx::CallError (ValueError)
// with Python's wording where we produce the error ourselves and PCRE2's
// otherwise.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bx::text {

class PyRegex {
 public:
  struct Match {
    // Byte offsets of the whole match (group 0) and of each group; a group
    // that took no part has start == npos.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t start() const { return spans[0].first; }
    std::size_t end() const { return spans[0].second; }
    bool group_matched(std::size_t g) const { return spans[g].first != std::string_view::npos; }
    std::string_view group(std::string_view subject, std::size_t g) const {
      return group_matched(g) ? subject.substr(spans[g].first, spans[g].second - spans[g].first) : std::string_view();
    }
  };

  // Compiles `pattern` (Python syntax). Throws CallError(kValue) on an
  // invalid pattern.
  static std::shared_ptr<const PyRegex> compile(std::string_view pattern, bool ignore_case = false);
  // Cached compile for hot loops (a small per-thread cache keyed by pattern).
  static std::shared_ptr<const PyRegex> cached(std::string_view pattern, bool ignore_case = false);

  // re.escape(text) (Python 3.7+ rule: only the special characters).
  static std::string escape(std::string_view text);
  // The PCRE2 pattern a Python pattern becomes (exposed for tests). Named
  // groups become numbered ones; `names` (when given) receives each name's
  // group number. Under `ignore_case` (or an inline "i" flag) "i", "I", "İ"
  // and "ı" are one letter, as in Python.
  static std::string translate(std::string_view pattern);
  static std::string translate(std::string_view pattern, bool ignore_case,
                               std::unordered_map<std::string, std::size_t>* names);

  ~PyRegex();
  PyRegex(const PyRegex&) = delete;
  PyRegex& operator=(const PyRegex&) = delete;

  std::size_t group_count() const { return groups_; }

  // re.search: the first match anywhere.
  bool search(std::string_view subject, Match* out = nullptr) const;
  // re.match: a match that starts at the first character.
  bool match_at_start(std::string_view subject, Match* out = nullptr) const;
  // re.finditer: calls `fn` for every match in Python's order; stops early
  // when `fn` returns false.
  void for_each(std::string_view subject, const std::function<bool(const Match&)>& fn) const;
  // re.findall restricted to what the worksheet functions use: whole matches
  // without groups, the group's text with one group. With two or more groups
  // throws TypeError (a tuple cannot be joined as text).
  std::vector<std::string> findall(std::string_view subject) const;
  // re.sub(pattern, template, subject): every match replaced.
  // With `max_bytes`, building stops once the text grows past that many
  // bytes: a result longer than max_bytes was cut short there.
  std::string sub(std::string_view subject, std::string_view templ,
                  std::size_t max_bytes = std::string::npos) const;
  // re.split(pattern, subject) without maxsplit; group texts are inserted
  // between the parts as Python does (an unmatched group as the empty text).
  std::vector<std::string> split(std::string_view subject) const;

 private:
  struct Impl;
  explicit PyRegex(std::unique_ptr<Impl> impl, std::size_t groups);
  std::unique_ptr<Impl> impl_;
  std::size_t groups_ = 0;
};

}  // namespace bx::text
