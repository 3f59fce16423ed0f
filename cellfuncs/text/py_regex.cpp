// Translates Python `re` pattern syntax into PCRE2 syntax and runs Python-style search, match,
// findall, sub and split over UTF-8 text. translate() scans the pattern once, rewriting escapes,
// classes, brace quantifiers, named groups and inline flags. Before that, when the pattern
// contains "(?<", a WidthCheck pass rejects look-behinds that are not fixed-width. compile() wraps
// the PCRE2 code, optional JIT code and the group-name map in a PyRegex, and cached() keeps a
// small per-thread list of recent ones. for_each drives findall, sub and split; per-thread buffers
// avoid reallocating on every call.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "cellfuncs/text/py_regex.h"

#include <pcre2.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <list>
#include <unordered_map>

#include <unicode/uchar.h>

#include "cellfuncs/text/py_text.h"
#include "core/status.h"

namespace bx::text {

namespace {

// Python's str.isspace() set, as class contents and as its complement.
constexpr const char* kSpaceSet =
    "\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{"
    "3000}";
// Written as explicit ranges, not a negated class, so it can be pasted inside an enclosing class
// for \S in both positive and negated classes.
constexpr const char* kNonSpaceSet =
    "\\x{0}-\\x{8}\\x{e}-\\x{1b}\\x{21}-\\x{84}\\x{86}-\\x{9f}\\x{a1}-\\x{167f}\\x{1681}-\\x{1fff}\\x{200b}-\\x{2027}"
    "\\x{202a}-\\x{202e}\\x{2030}-\\x{205e}\\x{2060}-\\x{2fff}\\x{3001}-\\x{10ffff}";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Error positions are reported in code points, as Python counts them, not bytes. The byte offset
// is clamped so an offset past the end counts the whole pattern.
std::size_t cp_index(std::string_view s, std::size_t byte) {
  return code_point_count(s.substr(0, std::min(byte, s.size())));
}

// Produces messages such as "bad escape \q at position 3", where the position is the character
// index of `byte_pos`.
[[noreturn]] void pattern_error(std::string_view pattern, const std::string& what, std::size_t byte_pos) {
  raise_value_error(what + " at position " + std::to_string(cp_index(pattern, byte_pos)));
}

// Each literal produced by translation is written as "\x{hex}", which stays literal both inside
// and outside classes; for example, cp 0x41 gives "\x{41}".
std::string hex_escape(char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(cp));
  return buf;
}

// Translates one escape (pattern[i] == '\\'); returns the PCRE2 text and
// advances i past it. `groups_so_far` counts capturing groups opened before;
// `is_open(n)` says whether group n is still open (no reference to it yet).
// Under the ASCII flag (re.A) the classes and word boundaries of ASCII
// alone: \d, \w, \s, their complements, \b and \B.
std::string ascii_escape(char c, bool in_class) {
  // Inside a class the result must be bare ranges, because classes cannot nest; outside it is a
  // complete bracketed class. \b and \B are built from look-arounds on the ASCII word class, and
  // \B also fails on empty text, as in the Unicode path.
  constexpr const char* kWord = "A-Za-z0-9_";
  const std::string word_class = std::string("[") + kWord + "]";
  switch (c) {
    case 'd': return in_class ? "0-9" : "[0-9]";
    case 'D': return in_class ? "\\x{0}-\\x{2f}\\x{3a}-\\x{10ffff}" : "[^0-9]";
    case 'w': return in_class ? kWord : word_class;
    case 'W':
      return in_class ? "\\x{0}-\\x{2f}\\x{3a}-\\x{40}\\x{5b}-\\x{5e}\\x{60}\\x{7b}-\\x{10ffff}"
                      : std::string("[^") + kWord + "]";
    case 's': return in_class ? "\\x{9}-\\x{d}\\x{20}" : "[\\x{9}-\\x{d}\\x{20}]";
    case 'S': return in_class ? "\\x{0}-\\x{8}\\x{e}-\\x{1f}\\x{21}-\\x{10ffff}" : "[^\\x{9}-\\x{d}\\x{20}]";
    case 'b':
      return "(?:(?<=" + word_class + ")(?!" + word_class + ")|(?<!" + word_class + ")(?=" + word_class + "))";
    case 'B':
      return "(?:(?!\\A\\z)(?:(?<=" + word_class + ")(?=" + word_class + ")|(?<!" + word_class + ")(?!" + word_class +
             ")))";
    default: return {};
  }
}

std::string translate_escape(std::string_view p, std::size_t& i, bool in_class, int groups_so_far,
                             const std::function<bool(int)>& is_open, bool ascii) {
  // `at` keeps the backslash position for error messages after `i` has moved on.
  std::size_t at = i;
  if (i + 1 >= p.size()) pattern_error(p, "bad escape (end of pattern)", at);
  char c = p[i + 1];
  i += 2;
  auto bad = [&](std::size_t len) {
    pattern_error(p, "bad escape " + std::string(p.substr(at, len)), at);
  };
  // Under ASCII, \b inside a class still means backspace, so it is excluded here and handled by
  // the switch below.
  if (ascii && std::string_view("dDwWsSbB").find(c) != std::string_view::npos && !(in_class && c == 'b')) {
    if (in_class && c == 'B') bad(2);
    return ascii_escape(c, in_class);
  }
  switch (c) {
    // With PCRE2_UCP set at compile time, these PCRE2 escapes already use Unicode digit and word
    // properties, so they pass through unchanged.
    case 'd': case 'D': case 'w': case 'W':
      return std::string("\\") + c;
    // \s uses Python's isspace set rather than PCRE2's own whitespace definition.
    case 's': return in_class ? kSpaceSet : std::string("[") + kSpaceSet + "]";
    case 'S': return in_class ? kNonSpaceSet : std::string("[") + kNonSpaceSet + "]";
    case 'A':
      if (in_class) bad(2);
      return "\\A";
    case 'B':
      // Python's \B never matches in the empty text.
      if (in_class) bad(2);
      return "(?:(?!\\A\\z)\\B)";
    case 'Z':
      if (in_class) bad(2);
      // Python's \Z matches only at the very end; PCRE2's \z has that meaning, while PCRE2's \Z
      // would also match before a final newline.
      return "\\z";
    // Inside a class \b is the backspace character, code point 8.
    case 'b': return in_class ? "\\x{8}" : "\\b";
    case 'a': return "\\x{7}";
    case 'f': return "\\x{c}";
    case 'n': return "\\n";
    case 'r': return "\\r";
    case 't': return "\\t";
    case 'v': return "\\x{b}";
    case 'x': case 'u': case 'U': {
      std::size_t want = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      std::size_t k = 0;
      while (k < want && i + k < p.size() && is_hex(p[i + k])) ++k;
      if (k != want) pattern_error(p, "incomplete escape " + std::string(p.substr(at, 2 + k)), at);
      unsigned long cp = std::stoul(std::string(p.substr(i, want)), nullptr, 16);
      i += want;
      // Code points beyond U+10FFFF and surrogates are refused; the error text covers the
      // backslash, the letter and the digits.
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) bad(2 + want);
      return hex_escape(static_cast<char32_t>(cp));
    }
    case 'N': {
      if (i >= p.size() || p[i] != '{') pattern_error(p, "missing {", at);
      std::size_t close = p.find('}', i);
      if (close == std::string_view::npos) pattern_error(p, "missing }, unterminated name", at);
      std::string name(p.substr(i + 1, close - i - 1));
      UErrorCode err = U_ZERO_ERROR;
      // ICU looks up the formal Unicode name first and falls back to name aliases; the error state
      // is reset between the two lookups.
      UChar32 cp = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &err);
      if (U_FAILURE(err)) {
        err = U_ZERO_ERROR;
        cp = u_charFromName(U_CHAR_NAME_ALIAS, name.c_str(), &err);
      }
      if (U_FAILURE(err) || name.empty()) pattern_error(p, "undefined character name '" + name + "'", at);
      i = close + 1;
      return hex_escape(static_cast<char32_t>(cp));
    }
    default: break;
  }
  // \0 followed by up to two more octal digits is always a character, never a reference. For
  // "\012", octal 12 gives code point 10, emitted as "\x{a}".
  if (c == '0') {
    std::size_t k = 0;
    while (k < 2 && i + k < p.size() && is_oct(p[i + k])) ++k;
    unsigned v = k ? std::stoul(std::string(p.substr(i, k)), nullptr, 8) : 0;
    i += k;
    return hex_escape(v);
  }
  if (in_class && is_oct(c)) {
    // In a class an escape of octal digits is always a character: up to
    // three digits ("[\\41]" is "!").
    std::size_t k = 0;
    while (k < 2 && i + k < p.size() && is_oct(p[i + k])) ++k;
    // The digits are read from i - 1, so `c` itself is included. "[\777]" gives octal 777 = 511,
    // which is above 0377 and raises an error.
    unsigned v = std::stoul(std::string(p.substr(i - 1, k + 1)), nullptr, 8);
    if (v > 0377)
      pattern_error(p, "octal escape value " + std::string(p.substr(at, k + 2)) + " outside of range 0-0o377", at);
    i += k;
    return hex_escape(v);
  }
  // Outside a class, one or two digits form a back-reference, unless there are three octal digits.
  // "\12" refers to group 12, and "\123" is octal 123 = 83, one character.
  if (is_digit(c)) {
    if (i < p.size() && is_digit(p[i])) {
      char c2 = p[i];
      if (is_oct(c) && is_oct(c2) && i + 1 < p.size() && is_oct(p[i + 1])) {
        unsigned v = std::stoul(std::string(p.substr(i - 1, 3)), nullptr, 8);
        if (v > 0377) {
          pattern_error(p, "octal escape value " + std::string(p.substr(at, 4)) + " outside of range 0-0o377", at);
        }
        i += 2;
        return hex_escape(v);
      }
      // Here `c` is 8 or 9 inside a class, because octal digits were handled above; such an escape
      // can be neither a character nor a reference there.
      if (in_class) bad(2);
      ++i;
    } else if (in_class) {
      bad(2);
    }
    // The number covers the digits after the backslash: one digit, or two when `i` was advanced
    // above.
    int group = std::stoi(std::string(p.substr(at + 1, i - at - 1)));
    // A reference to a group number not yet opened is refused, even if that group appears later in
    // the pattern.
    if (group > groups_so_far) pattern_error(p, "invalid group reference " + std::to_string(group), at + 1);
    if (is_open(group)) pattern_error(p, "cannot refer to an open group", at);
    // The braces of \g{n} stop PCRE2 from reading digits that follow the reference as part of the
    // group number.
    return "\\g{" + std::to_string(group) + "}";
  }
  // Python refuses unknown escapes of ASCII letters; other characters escape to themselves.
  if (is_ascii_letter(c)) bad(2);
  // Any other character stands for itself. A multi-byte character is copied
  // whole (PCRE2 reads a backslash before a non-ASCII character as literal).
  std::size_t len = 1;
  auto b = static_cast<unsigned char>(c);
  // The UTF-8 lead byte gives the sequence length, so the backslash and the whole character are
  // emitted together.
  if (b >= 0xF0) len = 4; else if (b >= 0xE0) len = 3; else if (b >= 0xC0) len = 2;
  std::string out = "\\" + std::string(p.substr(at + 1, len));
  i = at + 1 + len;
  return out;
}

}  // namespace

namespace {

// Python's group names: identifiers (a letter or "_", then letters, digits
// and "_"; non-ASCII letters included).
bool is_group_name(std::string_view name) {
  if (name.empty()) return false;
  bool first = true;
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = next_code_point(name, &i);
    // ASCII is checked directly and non-ASCII through ICU's identifier properties. For non-ASCII,
    // XID_Continue is accepted after the first character.
    bool letter = cp == '_' || (cp < 0x80 ? is_ascii_letter(static_cast<char>(cp)) : u_hasBinaryProperty(cp, UCHAR_XID_START));
    bool digit = cp < 0x80 ? is_digit(static_cast<char>(cp)) : u_hasBinaryProperty(cp, UCHAR_XID_CONTINUE);
    if (!(letter || (!first && digit))) return false;
    first = false;
  }
  return true;
}

// Under IGNORECASE Python's re also treats "İ" (U+0130) and "ı" (U+0131) as
// cases of "i", which Unicode case folding (and so PCRE2) does not.
constexpr const char* kDottedI = "\xC4\xB0";
constexpr const char* kDotlessI = "\xC4\xB1";
constexpr const char* kAllI = "iI\xC4\xB0\xC4\xB1";

// Whether a class body (Python syntax, between "[" or "[^" and "]") holds a
// letter i in any case: literally or inside a range of plain characters.
bool class_holds_i(std::string_view body) {
  // The dotted and dotless forms are multi-byte, so they are found by substring search anywhere in
  // the body.
  if (body.find(kDottedI) != std::string_view::npos || body.find(kDotlessI) != std::string_view::npos) return true;
  for (std::size_t k = 0; k < body.size(); ++k) {
    if (body[k] == '\\') {
      ++k;
      continue;
    }
    if (body[k] == 'i' || body[k] == 'I') return true;
    // A '-' between two unescaped bytes is a range whose bounds are compared as bytes; "a-z" has
    // lo 'a' and hi 'z', which includes 'i'.
    if (body[k] == '-' && k > 0 && k + 1 < body.size() && body[k + 1] != '\\' && (k < 2 || body[k - 2] != '\\')) {
      unsigned char lo = body[k - 1], hi = body[k + 1];
      if ((lo <= 'i' && 'i' <= hi) || (lo <= 'I' && 'I' <= hi)) return true;
    }
  }
  return false;
}

// Python refuses a look-behind whose body can match texts of different
// lengths (PCRE2 accepts alternatives of different fixed lengths). Widths are
// counted in characters as Python counts them: a character, an escape, a
// class or "." is one; anchors and look-arounds none; a group its body; a
// back-reference its group's width.
class WidthCheck {
 public:
  explicit WidthCheck(std::string_view p) : p_(p) {}
  // The result is discarded; the only effect is the ValueError raised for a look-behind whose
  // minimum and maximum widths differ.
  void run() {
    std::size_t i = 0;
    alternatives(i);
  }

 private:
  // 2^40 stands for "unbounded". add and mul saturate at this value, so repeated quantifiers
  // cannot wrap the width around.
  static constexpr std::size_t kMany = std::size_t{1} << 40;
  struct Width {
    std::size_t lo = 0, hi = 0;
  };
  static std::size_t add(std::size_t a, std::size_t b) { return std::min(kMany, a + b); }
  // A zero factor gives 0 even when the other factor is kMany, so an empty group repeated without
  // limit stays zero-width.
  static std::size_t mul(std::size_t a, std::size_t n) { return a == 0 || n == 0 ? 0 : std::min(kMany, a * n); }

  // Alternatives up to an unmatched ')' (left in place) or the end.
  Width alternatives(std::size_t& i) {
    // The minimum is taken over the branches and the maximum likewise; "ab|c" gives {1, 2}.
    Width all = sequence(i);
    bool more = false;
    while (i < p_.size() && p_[i] == '|') {
      ++i;
      more = true;
      Width w = sequence(i);
      all.lo = std::min(all.lo, w.lo);
      all.hi = std::max(all.hi, w.hi);
    }
    // The flag is read by the conditional-group case straight after its own call; nested calls
    // overwrite it.
    last_had_no_ = more;
    return all;
  }

  Width sequence(std::size_t& i) {
    Width total;
    // Stops at '|' or ')' without consuming them, leaving those to alternatives() and to the group
    // code in atom().
    while (i < p_.size() && p_[i] != '|' && p_[i] != ')') {
      Width w = atom(i);
      quantify(i, &w);
      total.lo = add(total.lo, w.lo);
      total.hi = add(total.hi, w.hi);
    }
    return total;
  }

  void quantify(std::size_t& i, Width* w) {
    if (i >= p_.size()) return;
    std::size_t lo = 1, hi = 1;
    char c = p_[i];
    // "a+" gives lo 1 and hi kMany, "a?" gives 0 and 1, and "a*" gives 0 and kMany.
    if (c == '*' || c == '+' || c == '?') {
      lo = c == '+' ? 1 : 0;
      hi = c == '?' ? 1 : kMany;
      ++i;
    } else if (c == '{') {
      std::size_t k = i + 1;
      std::string a, b;
      while (k < p_.size() && is_digit(p_[k])) a += p_[k++];
      bool comma = k < p_.size() && p_[k] == ',';
      if (comma)
        for (++k; k < p_.size() && is_digit(p_[k]);) b += p_[k++];
      // A brace that is not a valid quantifier leaves the width unchanged; the next atom() call
      // reads the '{' as a one-character literal.
      if (k >= p_.size() || p_[k] != '}' || (a.empty() && !comma)) return;  // a literal brace
      // Only the first 12 digits are parsed, which keeps stoull within range for absurdly long
      // counts.
      lo = a.empty() ? 0 : std::stoull(a.substr(0, 12));
      hi = comma ? (b.empty() ? kMany : std::stoull(b.substr(0, 12))) : lo;
      i = k + 1;
    } else {
      return;
    }
    if (i < p_.size() && (p_[i] == '?' || p_[i] == '+')) ++i;  // lazy or possessive
    w->lo = mul(w->lo, lo);
    // An unbounded repeat of a non-empty atom is unbounded; a zero-width atom stays at 0 whatever
    // the count.
    w->hi = hi == kMany && w->hi ? kMany : mul(w->hi, hi);
  }

  Width atom(std::size_t& i) {
    char c = p_[i];
    if (c == '\\') {
      char e = i + 1 < p_.size() ? p_[i + 1] : 0;
      i += 2;
      // Anchors and word boundaries consume no characters.
      if (e == 'A' || e == 'Z' || e == 'b' || e == 'B') return {0, 0};
      if (is_digit(e) && e != '0') {
        std::size_t n = static_cast<std::size_t>(e - '0');
        // The same digit rule as translate_escape: two digits are a reference unless three octal
        // digits make an octal escape.
        if (i < p_.size() && is_digit(p_[i]) && !(is_oct(e) && is_oct(p_[i]) && i + 1 < p_.size() && is_oct(p_[i + 1]))) {
          n = n * 10 + static_cast<std::size_t>(p_[i] - '0');
          ++i;
        } else if (is_oct(e) && i + 1 < p_.size() && is_oct(p_[i]) && is_oct(p_[i + 1])) {
          i += 2;  // an octal escape: one character
          return {1, 1};
        }
        auto it = groups_.find(n);
        // A reference to a group whose width is not yet known gets {0, kMany}, which is never
        // fixed-width.
        return it != groups_.end() ? it->second : Width{0, kMany};
      }
      // The hex digits are skipped without checking; translate_escape validates them afterwards.
      if (e == 'x') i += 2;
      else if (e == 'u') i += 4;
      else if (e == 'U') i += 8;
      else if (e == 'N' && i < p_.size() && p_[i] == '{') i = std::min(p_.size(), p_.find('}', i) + 1);
      // The clamp keeps `i` within the pattern when an escape's digits are cut off by the end of
      // the pattern.
      i = std::min(i, p_.size());
      return {1, 1};
    }
    if (c == '^' || c == '$') {
      ++i;
      return {0, 0};
    }
    if (c == '[') {
      std::size_t k = i + 1;
      if (k < p_.size() && p_[k] == '^') ++k;
      // A ']' that comes right after "[" or "[^" is a member and does not close the class; each
      // escape skips two bytes.
      std::size_t body = k;
      while (k < p_.size() && !(p_[k] == ']' && k > body)) k += p_[k] == '\\' ? 2 : 1;
      i = std::min(p_.size(), k + 1);
      return {1, 1};
    }
    if (c != '(') {
      ++i;
      // One character (a UTF-8 sequence counts once).
      while (i < p_.size() && (static_cast<unsigned char>(p_[i]) & 0xC0) == 0x80) ++i;
      return {1, 1};
    }
    // Groups.
    std::string_view rest = p_.substr(i + 1);
    // A comment group "(?#...)" has no width and ends at the first ')'.
    if (rest.starts_with("?#")) {
      std::size_t close = p_.find(')', i);
      i = close == std::string_view::npos ? p_.size() : close + 1;
      return {0, 0};
    }
    // A named back-reference "(?P=name)" gets its group's width through names_, or {0, kMany} if
    // the name is unknown so far.
    if (rest.starts_with("?P=")) {
      std::size_t close = p_.find(')', i);
      std::string name(p_.substr(i + 4, close == std::string_view::npos ? 0 : close - i - 4));
      i = close == std::string_view::npos ? p_.size() : close + 1;
      auto n = names_.find(name);
      if (n == names_.end()) return {0, kMany};
      auto it = groups_.find(n->second);
      return it != groups_.end() ? it->second : Width{0, kMany};
    }
    bool behind = rest.starts_with("?<=") || rest.starts_with("?<!");
    bool around = behind || rest.starts_with("?=") || rest.starts_with("?!");
    std::size_t number = 0;
    std::size_t k = i + 1;
    if (around) {
      k += behind ? 3 : 2;
    } else if (rest.starts_with("?P<")) {
      std::size_t close = p_.find('>', i);
      // Named groups draw from the same counter as plain groups, so numbers match those used by
      // translate().
      number = ++groups_seen_;
      if (close != std::string_view::npos) names_.emplace(std::string(p_.substr(i + 4, close - i - 4)), number);
      k = close == std::string_view::npos ? p_.size() : close + 1;
    } else if (rest.starts_with("?(")) {
      std::size_t close = p_.find(')', i + 3);
      k = close == std::string_view::npos ? p_.size() : close + 1;
      Width w = alternatives(k);  // yes|no
      // Without a "no" branch the group can match nothing, so its minimum is 0.
      if (!last_had_no_) w.lo = 0;  // no "no" branch: it matches the empty text
      i = std::min(p_.size(), k + 1);
      return w;
    } else if (rest.starts_with("?")) {
      k = i + 2;
      while (k < p_.size() && p_[k] != ':' && p_[k] != ')') ++k;
      if (k < p_.size() && p_[k] == ')') {  // global flags
        i = k + 1;
        return {0, 0};
      }
      ++k;
    } else {
      number = ++groups_seen_;
    }
    Width w = alternatives(k);
    i = std::min(p_.size(), k + 1);
    // The width is stored only after the body is read, so a reference from inside its own group
    // sees {0, kMany}.
    if (number) groups_[number] = w;
    // "(?<=a|bc)" gives {1, 2} and is refused, while "(?<=ab|cd)" gives {2, 2} and passes.
    if (behind && w.lo != w.hi) raise_value_error("look-behind requires fixed-width pattern");
    // Look-arounds consume nothing, so they add no width to the enclosing sequence.
    return around ? Width{0, 0} : w;
  }

  std::string_view p_;
  bool last_had_no_ = false;  // whether the last alternatives() read a "|"
  std::size_t groups_seen_ = 0;
  std::unordered_map<std::size_t, Width> groups_;
  std::unordered_map<std::string, std::size_t> names_;
};

}  // namespace

// Without IGNORECASE and without reporting group names.
std::string PyRegex::translate(std::string_view p) { return translate(p, false, nullptr); }

std::string PyRegex::translate(std::string_view p, bool ignore_case,
                               std::unordered_map<std::string, std::size_t>* names_out) {
  // Only patterns containing "(?<" can hold a look-behind, so other patterns skip this pass; any
  // error it raises comes before translation starts.
  if (p.find("(?<") != std::string_view::npos) WidthCheck(p).run();
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  std::size_t class_body = 0;  // where the current class's members start
  // Counts capturing groups as they open; translate_escape uses this count to refuse forward
  // references.
  int groups = 0;
  bool ci = ignore_case;  // IGNORECASE in force here
  bool ascii = false;     // ASCII in force here
  // Whether the top level has had an item yet: global flags must come first.
  bool items = false;
  // Open groups: their number (0 when not capturing) and the case and ASCII
  // flags outside them.
  struct Open {
    int group;
    bool ci;
    bool ascii = false;
  };
  std::vector<Open> open;
  std::unordered_map<std::string, std::size_t> names;
  // A linear scan is enough here, since the stack holds only the groups that are currently nested.
  auto is_open = [&](int g) {
    for (const auto& o : open)
      if (o.group == g) return true;
    return false;
  };
  // A group name ending at '>' (or ')' for a reference) at p[i...].
  auto take_name = [&](std::size_t& i, char close, std::size_t at) {
    // The name runs to the first `close` character. `at` places the "bad character" error at the
    // start of the name.
    std::size_t end = p.find(close, i);
    if (end == std::string_view::npos)
      pattern_error(p, close == '>' ? "missing >, unterminated name" : "missing ), unterminated name", i);
    std::string name(p.substr(i, end - i));
    if (name.empty()) pattern_error(p, "missing group name", i);
    if (!is_group_name(name)) pattern_error(p, "bad character in group name " + py_quote(name), at);
    i = end + 1;
    return name;
  };
  for (std::size_t i = 0; i < p.size();) {
    char c = p[i];
    // The previous value is kept so a comment group can restore it, and so global flags can check
    // whether anything came before them.
    const bool items_before = items;
    items = true;
    if (c == '\\') {
      // Escapes are translated both inside and outside classes; `in_class` chooses between the
      // class form and the standalone form.
      out += translate_escape(p, i, in_class, groups, is_open, ascii);
      continue;
    }
    if (in_class) {
      // A ']' at the very start of the body is a member and does not close the class.
      if (c == ']' && i > class_body) {
        in_class = false;
        // Under IGNORECASE, a class holding any form of i gets all four forms added before it
        // closes; "[a-z]" becomes "[a-z" followed by the four forms and "]".
        if (ci && class_holds_i(p.substr(class_body, i - class_body))) out += kAllI;
        out += ']';
      } else if (c == '[') {
        // In PCRE2 a '[' inside a class may begin a POSIX class such as "[:alpha:]"; escaping it
        // keeps it the plain character Python reads.
        out += "\\[";
      } else if (c == ']') {
        // A leading ']' is escaped so that PCRE2, too, reads it as a member.
        out += "\\]";
      } else {
        out += c;
      }
      ++i;
      continue;
    }
    // Outside classes, under IGNORECASE, each form of i becomes a class of all four forms; the
    // dotted and dotless forms take two bytes.
    if (ci && (c == 'i' || c == 'I' || p.substr(i, 2) == kDottedI || p.substr(i, 2) == kDotlessI)) {
      out += std::string("[") + kAllI + "]";
      i += (c == 'i' || c == 'I') ? 1 : 2;
      continue;
    }
    switch (c) {
      case '[':
        in_class = true;
        out += '[';
        ++i;
        if (i < p.size() && p[i] == '^') {
          out += '^';
          ++i;
        }
        class_body = i;
        continue;
      case '{': {
        // {m,n} with m and/or n omitted; anything else is a literal brace.
        std::size_t k = i + 1;
        // "x{,3}" becomes "x{0,3}", "x{3,}" stays "x{3,}", and "x{a}" gets its brace escaped and
        // the rest copied as literals.
        std::string lo, hi;
        while (k < p.size() && is_digit(p[k])) lo += p[k++];
        bool comma = k < p.size() && p[k] == ',';
        if (comma) {
          ++k;
          while (k < p.size() && is_digit(p[k])) hi += p[k++];
        }
        if (k < p.size() && p[k] == '}' && (!lo.empty() || comma)) {
          out += "{" + (lo.empty() ? std::string("0") : lo) + (comma ? "," + hi : std::string()) + "}";
          i = k + 1;
        } else {
          out += "\\{";
          ++i;
        }
        continue;
      }
      case ')':
        // Closing a group restores the flags that were in force before it opened. An unmatched ')'
        // is passed through, and PCRE2's compile reports it.
        if (!open.empty()) {
          ci = open.back().ci;
          ascii = open.back().ascii;
          open.pop_back();
        }
        out += ')';
        ++i;
        continue;
      case '(': {
        // "(*" would open a PCRE2 verb; Python reads it as a group starting with a bare
        // quantifier.
        if (i + 1 < p.size() && p[i + 1] == '*') pattern_error(p, "nothing to repeat", i + 1);
        if (i + 1 >= p.size() || p[i + 1] != '?') {
          // A plain capturing group saves the outer flags so its ')' can restore them.
          open.push_back({++groups, ci, ascii});
          out += '(';
          ++i;
          continue;
        }
        std::string_view rest = p.substr(i + 2);
        if (rest.starts_with("P<")) {
          // Named groups reach PCRE2 as plain numbered groups (its names are
          // limited to 32 ASCII characters; Python's are not).
          std::size_t at = i;
          std::size_t k = i + 4;
          std::string name = take_name(k, '>', at + 4);
          // Named groups take the next number in the same sequence, so PCRE2's numbering matches
          // Python's.
          int number = ++groups;
          // Defining the same name twice is refused with the numbers of both groups, as Python
          // reports it.
          if (auto it = names.find(name); it != names.end())
            pattern_error(p, "redefinition of group name " + py_quote(name) + " as group " + std::to_string(number) +
                                 "; was group " + std::to_string(it->second), at + 4);
          names.emplace(name, number);
          open.push_back({number, ci, ascii});
          out += '(';
          i = k;
          continue;
        }
        if (rest.starts_with("P=")) {
          std::size_t k = i + 4;
          std::string name = take_name(k, ')', i + 4);
          auto it = names.find(name);
          if (it == names.end()) pattern_error(p, "unknown group name " + py_quote(name), i + 4);
          if (is_open(static_cast<int>(it->second))) pattern_error(p, "cannot refer to an open group", i);
          // The reference becomes a numbered \g{n}, wrapped so that a following quantifier applies
          // to the whole reference.
          out += "(?:\\g{" + std::to_string(it->second) + "})";
          i = k;
          continue;
        }
        if (rest.starts_with("(")) {
          // (?(group)yes|no): a group number or name.
          std::size_t k = i + 3;
          std::size_t end = p.find(')', k);
          if (end == std::string_view::npos) pattern_error(p, "missing ), unterminated name", k);
          std::string ref(p.substr(k, end - k));
          std::string number;
          // A reference made only of digits is taken as a group number; anything else must be a
          // known group name and is turned into its number.
          if (!ref.empty() && std::all_of(ref.begin(), ref.end(), [](char d) { return is_digit(d); })) {
            number = ref;
          } else {
            if (!is_group_name(ref)) pattern_error(p, "bad character in group name " + py_quote(ref), k);
            auto it = names.find(ref);
            if (it == names.end()) pattern_error(p, "unknown group name " + py_quote(ref), k);
            number = std::to_string(it->second);
          }
          // The entry stores no group number and only saves the outer flags; the conditional's
          // closing ')' pops it.
          open.push_back({0, ci, ascii});
          out += "(?(" + number + ")";
          i = end + 1;
          continue;
        }
        if (rest.starts_with(":") || rest.starts_with("=") || rest.starts_with("!") || rest.starts_with("<=") ||
            rest.starts_with("<!") || rest.starts_with(">")) {
          // Non-capturing groups, look-aheads, look-behinds and atomic groups keep their syntax;
          // only the "(?" prefix is written here, and the body follows.
          open.push_back({0, ci, ascii});
          out += "(?";
          i += 2;
          continue;
        }
        if (rest.starts_with("#")) {
          std::size_t close = p.find(')', i);
          if (close == std::string_view::npos) pattern_error(p, "missing ), unterminated comment", i);
          i = close + 1;
          // A comment is not an item, so global flags that come after it still count as first.
          items = items_before;
          continue;
        }
        // Inline flags, read as Python reads them: (?flags) sets flags for
        // the whole pattern and must come first; (?flags-flags:...) scopes
        // them. "a" (ASCII), "u" (Unicode, the default) and "L" (refused on
        // text patterns) are type flags: one at most, never turned off.
        {
          const std::size_t start = i;
          std::size_t k = i + 2;  // the first flag letter
          if (k >= p.size()) pattern_error(p, "unexpected end of pattern", k);
          auto is_flag = [](char f) { return std::string_view("aiLmsux").find(f) != std::string_view::npos; };
          auto at_end = [&] { return k >= p.size(); };
          auto is_alpha = [](char f) { return is_ascii_letter(f); };
          std::string on, off;
          char type = 0;
          // A leading '-' means no flags are turned on; the text goes straight to the turn-off
          // part.
          if (p[k] != '-') {
            if (!is_flag(p[k])) pattern_error(p, "unknown extension ?" + std::string(1, p[k]), i + 1);
            while (true) {
              char f = p[k++];
              // The position `k` is already one past the flag letter here, which places this and
              // the next error just after the offending flag.
              if (f == 'L') pattern_error(p, "bad inline flags: cannot use 'L' flag with a str pattern", k);
              if (f == 'a' || f == 'u') {
                if (type && type != f) pattern_error(p, "bad inline flags: flags 'a', 'u' and 'L' are incompatible", k);
                type = f;
              }
              // Repeated letters are recorded once, so "(?ii)" passes "(?i)" on.
              if (on.find(f) == std::string::npos) on += f;
              if (at_end()) pattern_error(p, "missing -, : or )", k);
              if (p[k] == ')' || p[k] == '-' || p[k] == ':') break;
              if (!is_flag(p[k])) pattern_error(p, is_alpha(p[k]) ? "unknown flag" : "missing -, : or )", k);
            }
          }
          // Global flags such as "(?i)" push no Open entry, so their effect lasts to the end of
          // the pattern.
          if (p[k] == ')') {
            // Global flags.
            if (items_before || !open.empty())
              pattern_error(p, "global flags not at the start of the expression", start);
            // Resetting `items` lets several global flag groups stand together at the start.
            items = false;
            if (on.find('i') != std::string::npos) ci = true;
            if (type == 'a') ascii = true;
            std::string pass;
            for (char f : on)
              if (f != 'a' && f != 'u') pass += f;
            // 'a' and 'u' are applied through this function's `ascii` state and escape
            // translation, not passed on; the other letters go to PCRE2 as written.
            if (!pass.empty()) out += "(?" + pass + ")";
            i = k + 1;
            continue;
          }
          if (p[k] == '-') {
            // Turn-off letters end only at ':'; ')' here is an error, since turning flags off
            // needs a scope.
            ++k;
            if (at_end()) pattern_error(p, "missing flag", k);
            if (!is_flag(p[k])) pattern_error(p, is_alpha(p[k]) ? "unknown flag" : "missing flag", k);
            while (true) {
              char f = p[k++];
              if (f == 'a' || f == 'u' || f == 'L')
                pattern_error(p, "bad inline flags: cannot turn off flags 'a', 'u' and 'L'", k);
              if (off.find(f) == std::string::npos) off += f;
              if (at_end()) pattern_error(p, "missing :", k);
              if (p[k] == ':') break;
              if (!is_flag(p[k])) pattern_error(p, is_alpha(p[k]) ? "unknown flag" : "missing :", k);
            }
          }
          ++k;  // past ':'
          // A letter in both lists, as in "(?i-i:...)", is refused.
          for (char f : on)
            if (off.find(f) != std::string::npos) pattern_error(p, "bad inline flags: flag turned on and off", k - 1);
          // The outer flags are saved before this scope changes ci and ascii, so its ')' restores
          // them.
          open.push_back({0, ci, ascii});
          std::string pass;
          for (char f : on)
            if (f != 'a' && f != 'u') pass += f;
          // "(?i-s:" keeps that form; with no letters left, "(?a:" becomes "(?:".
          out += "(?" + pass + (off.empty() ? std::string() : "-" + off) + ":";
          if (on.find('i') != std::string::npos) ci = true;
          if (off.find('i') != std::string::npos) ci = false;
          if (type == 'a') ascii = true;
          if (type == 'u') ascii = false;
          i = k;
          continue;
        }
      }
      default:
        out += c;
        ++i;
    }
  }
  if (names_out) *names_out = std::move(names);
  return out;
}

std::string PyRegex::escape(std::string_view text) {
  // Each special character gets a backslash; "a.b" becomes "a\.b". Other bytes, non-ASCII ones
  // included, pass through unchanged.
  static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// ---- compiled code ------------------------------------------------------------

struct PyRegex::Impl {
  pcre2_code* code = nullptr;
  bool jit = false;
  std::unordered_map<std::string, std::size_t> names;
  // Impl owns the compiled code and frees it when the last PyRegex holding it goes away.
  ~Impl() { pcre2_code_free(code); }
};

PyRegex::PyRegex(std::unique_ptr<Impl> impl, std::size_t groups) : impl_(std::move(impl)), groups_(groups) {}
PyRegex::~PyRegex() = default;

std::shared_ptr<const PyRegex> PyRegex::compile(std::string_view pattern, bool ignore_case) {
  std::unordered_map<std::string, std::size_t> names;
  std::string translated = translate(pattern, ignore_case, &names);
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> cctx(
      pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
  // LF as the only newline makes '.', '^' and '$' under MULTILINE treat just "\n" as a line end,
  // as Python does.
  pcre2_set_newline(cctx.get(), PCRE2_NEWLINE_LF);
  // UTF reads the text as UTF-8 code points, UCP makes \d, \w and \b Unicode-aware, and
  // NEVER_BACKSLASH_C refuses \C, which matches a single byte.
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C;
  if (ignore_case) options |= PCRE2_CASELESS;
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options, &err,
                                   &offset, cctx.get());
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    raise_value_error(std::string(reinterpret_cast<char*>(buf)) + " in pattern " + py_quote(pattern));
  }
  auto impl = std::make_unique<Impl>();
  impl->code = code;
  // Falls back to the interpreter when JIT is unavailable.
  impl->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  uint32_t capture_count = 0;
  // Named groups became numbered groups during translation, so PCRE2's capture count equals
  // Python's group count.
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  impl->names = std::move(names);
  return std::shared_ptr<const PyRegex>(new PyRegex(std::move(impl), capture_count));
}

std::shared_ptr<const PyRegex> PyRegex::cached(std::string_view pattern, bool ignore_case) {
  // A small most-recently-used list per thread: formulas filled down a column
  // use the same few patterns over and over.
  struct Entry {
    std::string pattern;
    bool ignore_case;
    std::shared_ptr<const PyRegex> re;
  };
  // Being per-thread, the list needs no lock, and each thread compiles its own copies.
  thread_local std::list<Entry> cache;
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if (it->ignore_case == ignore_case && it->pattern == pattern) {
      // splice moves the hit to the front without copying the entry.
      cache.splice(cache.begin(), cache, it);
      return cache.front().re;
    }
  }
  auto re = compile(pattern, ignore_case);
  cache.push_front({std::string(pattern), ignore_case, re});
  // At most 32 entries are kept and the least recently used one is dropped; callers still holding
  // its shared_ptr keep that regex alive.
  if (cache.size() > 32) cache.pop_back();
  return re;
}

// ---- matching -----------------------------------------------------------------

namespace {

// Match data sized for the pattern; small ones reuse one block per thread.
struct MatchData {
  // `md` is either the thread's shared block or a block owned by this object.
  pcre2_match_data* md;
  bool owned;
  explicit MatchData(const pcre2_code* code) {
    uint32_t captures = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
    // One 32-pair block per thread is created on first use and reused by later matches on that
    // thread.
    thread_local std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> shared(
        pcre2_match_data_create(32, nullptr), &pcre2_match_data_free);
    thread_local bool busy = false;  // a match run inside another one's callback
    // A pattern with fewer than 32 groups fits the shared block, since group 0 also needs a pair;
    // a nested match finds it busy and allocates its own.
    if (captures < 32 && !busy) {
      md = shared.get();
      owned = false;
      busy = true;
      // The flag is recorded only when the shared block is borrowed, so only that borrower clears
      // it in the destructor.
      busy_flag = &busy;
    } else {
      md = pcre2_match_data_create_from_pattern(code, nullptr);
      owned = true;
    }
  }
  ~MatchData() {
    if (owned) pcre2_match_data_free(md);
    // Clearing the flag frees the shared block for the next match on this thread.
    if (busy_flag) *busy_flag = false;
  }
  bool* busy_flag = nullptr;
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
};

// Runs one match; false on no match, throws on engine errors.
// Whether `s` is well-formed UTF-8 (no surrogates, no overlongs).
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      // memcpy reads the eight bytes without alignment requirements; if no byte has its high bit
      // set, all eight are ASCII.
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    char32_t min;
    // The lead byte gives the sequence length and the smallest code point allowed for that length;
    // continuation or invalid lead bytes fail.
    if ((p[i] & 0xE0) == 0xC0) len = 2, min = 0x80;
    else if ((p[i] & 0xF0) == 0xE0) len = 3, min = 0x800;
    else if ((p[i] & 0xF8) == 0xF0) len = 4, min = 0x10000;
    else return false;
    if (i + len > n) return false;
    // 0x7F >> len keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    char32_t cp = p[i] & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms are refused (C0 80 decodes to 0, which is below 0x80), as are values past
    // U+10FFFF and surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Runs one match; false on no match, throws on engine errors. With
// PCRE2_NO_UTF_CHECK the caller has checked the text.
bool run(const pcre2_code* code, bool jit, std::string_view s, std::size_t start, uint32_t options,
         MatchData& data, std::size_t groups, PyRegex::Match* out) {
  int rc;
  // The JIT path is taken only for unanchored calls on text already checked; pcre2_jit_match does
  // no UTF check, so the flag is removed from the options.
  if (jit && (options & PCRE2_NO_UTF_CHECK) && !(options & PCRE2_ANCHORED)) {
    rc = pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), start,
                         options & ~PCRE2_NO_UTF_CHECK, data.md, nullptr);
  } else {
    rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), start, options, data.md, nullptr);
  }
  // No match is the usual result and returns false without touching `out`.
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    // PCRE2's UTF-8 error codes are a consecutive negative range, ERR1 down to ERR21.
    if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) raise_value_error("text is not valid UTF-8");
    // Hitting a resource limit is reported as a complexity error rather than a generic engine
    // failure.
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      raise_runtime_error("regular expression too complex for this text (match limit reached)");
    }
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(rc, buf, sizeof buf);
    raise_runtime_error(reinterpret_cast<char*>(buf));
  }
  if (out) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.md);
    out->spans.resize(groups + 1);
    for (std::size_t g = 0; g <= groups; ++g) {
      // rc is one more than the highest group that was set; groups beyond it, or unset ones, get
      // an npos span.
      if (static_cast<int>(g) < rc && ov[2 * g] != PCRE2_UNSET) out->spans[g] = {ov[2 * g], ov[2 * g + 1]};
      else out->spans[g] = {std::string_view::npos, std::string_view::npos};
    }
  }
  return true;
}

// Moves past one whole UTF-8 character by skipping continuation bytes.
std::size_t advance_one(std::string_view s, std::size_t pos) {
  ++pos;
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace

// Like Python's re.search: the first match anywhere. The UTF check is left to PCRE2, whose errors
// run() turns into exceptions.
bool PyRegex::search(std::string_view subject, Match* out) const {
  MatchData data(impl_->code);
  return run(impl_->code, impl_->jit, subject, 0, 0, data, groups_, out);
}

// PCRE2_ANCHORED gives Python's re.match: the match must start at offset 0 but need not reach the
// end.
bool PyRegex::match_at_start(std::string_view subject, Match* out) const {
  MatchData data(impl_->code);
  return run(impl_->code, impl_->jit, subject, 0, PCRE2_ANCHORED, data, groups_, out);
}

void PyRegex::for_each(std::string_view s, const std::function<bool(const Match&)>& fn) const {
  MatchData data(impl_->code);
  // The group spans reuse one buffer per thread between calls (a call made
  // from inside a callback finds it taken and uses a fresh one).
  thread_local std::vector<std::pair<std::size_t, std::size_t>> spare;
  // Lend borrows the per-thread buffer and gives back whichever buffer is larger when it goes out
  // of scope, even if the callback throws.
  struct Lend {
    Match m;
    Lend() { m.spans.swap(spare); }
    ~Lend() {
      if (spare.capacity() < m.spans.capacity()) spare.swap(m.spans);
    }
  } lend;
  Match& m = lend.m;
  std::size_t pos = 0;
  bool after_empty = false;
  // The text is validated once here so every run below can pass PCRE2_NO_UTF_CHECK, which also
  // enables the JIT path.
  if (!valid_utf8(s)) raise_value_error("text is not valid UTF-8");
  const uint32_t checked = PCRE2_NO_UTF_CHECK;
  while (pos <= s.size()) {
    bool found;
    if (after_empty) {
      // Python never takes a second empty match at the same place: try a
      // non-empty match starting here, else search again one character on.
      found = run(impl_->code, impl_->jit, s, pos, checked | PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED, data, groups_, &m);
      if (!found) {
        // At the end of the text there is no character left to step over, so iteration ends.
        if (pos >= s.size()) break;
        pos = advance_one(s, pos);
        after_empty = false;
        continue;
      }
    } else {
      found = run(impl_->code, impl_->jit, s, pos, checked, data, groups_, &m);
      if (!found) break;
    }
    // A callback that returns false stops the walk; sub uses this to stop once its output exceeds
    // the limit.
    if (!fn(m)) return;
    // For "a*" on "ba" the matches are "" at 0, "a" at 1 and "" at 2, with the empty-match rule
    // applied after each empty one.
    after_empty = m.start() == m.end();
    pos = m.end();
  }
}

std::vector<std::string> PyRegex::findall(std::string_view s) const {
  std::vector<std::string> out;
  for_each(s, [&](const Match& m) {
    // Python gives tuples when there are two or more groups; only strings are returned here, so
    // such patterns raise a TypeError.
    if (groups_ >= 2) {
      raise_type_error("sequence item 0: expected str instance, tuple found");
    }
    // With one group the list holds that group's text; with none, the whole match.
    out.emplace_back(m.group(s, groups_ == 1 ? 1 : 0));
    return true;
  });
  return out;
}

namespace {

struct TemplatePiece {
  std::string literal;
  // A piece is either literal text or a group number, never both.
  std::ptrdiff_t group = -1;  // -1: literal
};

// Splits a replacement template into literal runs and group references, checking each reference
// against `groups` and `names` so errors are raised before any matching.
std::vector<TemplatePiece> parse_template(std::string_view t, std::size_t groups,
                                          const std::unordered_map<std::string, std::size_t>& names) {
  std::vector<TemplatePiece> pieces;
  std::string lit;
  // Consecutive literal characters share one piece; flush ends the current run before a group
  // piece.
  auto flush = [&] {
    if (!lit.empty()) pieces.push_back({std::move(lit), -1});
    lit.clear();
  };
  auto add_group = [&](std::size_t g, std::size_t pos) {
    if (g > groups) {
      raise_value_error("invalid group reference " + std::to_string(g) + " at position " +
                        std::to_string(cp_index(t, pos)));
    }
    flush();
    pieces.push_back({{}, static_cast<std::ptrdiff_t>(g)});
  };
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] != '\\') {
      lit += t[i++];
      continue;
    }
    std::size_t at = i;
    if (i + 1 >= t.size()) raise_value_error("bad escape (end of pattern) at position " + std::to_string(cp_index(t, at)));
    char c = t[i + 1];
    i += 2;
    if (c == 'g') {
      if (i >= t.size() || t[i] != '<') raise_value_error("missing < at position " + std::to_string(cp_index(t, i)));
      std::size_t close = t.find('>', i + 1);
      if (close == std::string_view::npos) {
        raise_value_error("missing >, unterminated name at position " + std::to_string(cp_index(t, i + 1)));
      }
      std::string name(t.substr(i + 1, close - i - 1));
      if (name.empty()) raise_value_error("missing group name at position " + std::to_string(cp_index(t, i + 1)));
      bool numeric = true;
      for (char ch : name) numeric = numeric && is_digit(ch);
      // A name that is not all digits counts as an identifier when it does not start with a digit
      // and has only letters, digits, '_' or non-ASCII bytes.
      bool identifier = !numeric && !is_digit(name[0]);
      for (char ch : name) {
        identifier = identifier && (is_ascii_letter(ch) || is_digit(ch) || ch == '_' ||
                                    static_cast<unsigned char>(ch) >= 0x80);
      }
      if (numeric) {
        // More than 9 digits are refused before stoul, so the number cannot overflow.
        if (name.size() > 9) raise_value_error("invalid group reference " + name);
        add_group(std::stoul(name), i + 1);
      } else if (identifier) {
        auto it = names.find(name);
        // An unknown name raises an index-kind CallError, not a ValueError.
        if (it == names.end()) throw CallError(CallError::Kind::kIndex, "unknown group name " + py_quote(name));
        add_group(it->second, i + 1);
      } else {
        raise_value_error("bad character in group name " + py_quote(name) + " at position " +
                          std::to_string(cp_index(t, i + 1)));
      }
      i = close + 1;
      continue;
    }
    // "\0" with up to two more octal digits is a character; "\012" appends code point 10.
    if (c == '0') {
      std::size_t k = 0;
      while (k < 2 && i + k < t.size() && is_oct(t[i + k])) ++k;
      unsigned v = k ? std::stoul(std::string(t.substr(i, k)), nullptr, 8) : 0;
      i += k;
      append_utf8(&lit, v & 0xFF);
      continue;
    }
    if (is_digit(c)) {
      if (i < t.size() && is_digit(t[i])) {
        // Three octal digits form a character, as in the pattern rules; "\101" appends code point
        // 65.
        if (is_oct(c) && is_oct(t[i]) && i + 1 < t.size() && is_oct(t[i + 1])) {
          unsigned v = std::stoul(std::string(t.substr(i - 1, 3)), nullptr, 8);
          if (v > 0377) {
            raise_value_error("octal escape value " + std::string(t.substr(at, 4)) +
                              " outside of range 0-0o377 at position " + std::to_string(cp_index(t, at)));
          }
          i += 2;
          append_utf8(&lit, v);
          continue;
        }
        ++i;
      }
      // One or two digits form a group reference: "\1" is group 1 and "\10" is group 10.
      add_group(std::stoul(std::string(t.substr(at + 1, i - at - 1))), at + 1);
      continue;
    }
    switch (c) {
      case 'a': lit += '\a'; continue;
      case 'b': lit += '\b'; continue;
      case 'f': lit += '\f'; continue;
      case 'n': lit += '\n'; continue;
      case 'r': lit += '\r'; continue;
      case 't': lit += '\t'; continue;
      case 'v': lit += '\v'; continue;
      case '\\': lit += '\\'; continue;
      default: break;
    }
    // Unknown letter escapes are errors, as in patterns.
    if (is_ascii_letter(c)) {
      raise_value_error("bad escape \\" + std::string(1, c) + " at position " + std::to_string(cp_index(t, at)));
    }
    // Unknown escapes of other characters keep their backslash.
    lit += '\\';
    lit += c;
  }
  flush();
  return pieces;
}

}  // namespace

std::string PyRegex::sub(std::string_view s, std::string_view templ, std::size_t max_bytes) const {
  // The same template is used cell after cell: keep the last one parsed.
  thread_local const Impl* last_impl = nullptr;
  thread_local std::size_t last_groups = 0;
  thread_local std::string last_templ;
  thread_local std::vector<TemplatePiece> last_pieces;
  // The cache key is the compiled code, the group count and the template text. last_impl is
  // cleared first so that a parse that throws leaves no stale match for the next call.
  if (last_impl != impl_.get() || last_groups != groups_ || last_templ != templ) {
    last_impl = nullptr;
    last_pieces = parse_template(templ, groups_, impl_->names);
    last_impl = impl_.get();
    last_groups = groups_;
    last_templ.assign(templ);
  }
  const auto& pieces = last_pieces;
  std::string out;
  out.reserve(s.size());
  std::size_t last = 0;
  for_each(s, [&](const Match& m) {
    // The text between the previous match and this one is copied unchanged.
    out.append(s.substr(last, m.start() - last));
    for (const auto& piece : pieces) {
      if (piece.group < 0) out += piece.literal;
      else out.append(m.group(s, static_cast<std::size_t>(piece.group)));
    }
    last = m.end();
    // Returning false stops the walk once the output exceeds max_bytes; the output can then end
    // past the limit by the last replacement.
    return out.size() <= max_bytes;
  });
  // The tail after the last match is added only when the output is still within the limit.
  if (out.size() <= max_bytes) out.append(s.substr(last));
  return out;
}

std::vector<std::string> PyRegex::split(std::string_view s) const {
  std::vector<std::string> out;
  std::size_t last = 0;
  for_each(s, [&](const Match& m) {
    out.emplace_back(s.substr(last, m.start() - last));
    // As in Python, each group's text goes between the pieces, one item per group for every match.
    for (std::size_t g = 1; g <= groups_; ++g) out.emplace_back(m.group(s, g));
    last = m.end();
    return true;
  });
  // The remainder after the last match is always added, so text with no match gives a one-item
  // list holding the whole text.
  out.emplace_back(s.substr(last));
  return out;
}

}  // namespace bx::text
