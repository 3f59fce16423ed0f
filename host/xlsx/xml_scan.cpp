#include "host/xlsx/xml_scan.h"

#include "core/utf8.h"

#include <iconv.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace bx::xml {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes a tag is scanned for: those that end its name (blanks, '>', '/'),
// and those that matter between its name and its '>' (quotes, '<', '>').
constexpr unsigned char kEndsName = 1, kInTag = 2;
constexpr auto kTagByte = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '/'}) t[c] |= kEndsName;
  t['>'] |= kEndsName | kInTag;
  for (unsigned char c : {'"', '\'', '<'}) t[c] |= kInTag;
  return t;
}();

// How far past a '&' its ';' is looked for: a reference is short (the
// longest of the five is "&quot;"; a character reference takes at most a
// few digits, and zeros before them), so a long text of '&' stays linear.
constexpr std::size_t kRefWindow = 64;

// Where text that continues past `s` may be cut so that checking and
// decoding the parts one by one reads them as the whole: after its last
// byte, or before the first '&' whose reference may end in what follows,
// never between CR and LF nor inside a "]]>". 0 when nothing can be cut off
// yet.
std::size_t text_cut(std::string_view s) {
  std::size_t from = s.size() > kRefWindow ? s.size() - kRefWindow : 0;
  if (const std::size_t semi = s.rfind(';'); semi != std::string_view::npos && semi + 1 > from) from = semi + 1;
  std::size_t cut = std::min(s.find('&', from), s.size());
  for (int k = 0; k < 2 && cut > 0 && s[cut - 1] == ']'; ++k) --cut;
  if (cut > 0 && s[cut - 1] == '\r') --cut;
  return cut;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// XML 1.0's characters.
bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The code point of the UTF-8 character at the start of `s` (whose length
// `len` is known valid).
char32_t code_point(const unsigned char* p, std::size_t len) {
  if (len == 1) return p[0];
  if (len == 2) return (char32_t{p[0] & 0x1Fu} << 6) | (p[1] & 0x3Fu);
  if (len == 3) return (char32_t{p[0] & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
  return (char32_t{p[0] & 0x07u} << 18) | (char32_t{p[1] & 0x3Fu} << 12) | (char32_t{p[2] & 0x3Fu} << 6) |
         (p[3] & 0x3Fu);
}

// XML 1.0's name characters (fifth edition), without ':'.
bool name_start(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
bool name_char(char32_t c) {
  return name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Whether `s` is a name of XML's: with `colon`, ':' counts as a name
// character (an entity's name); without, it is a name without one (the
// parts of a qualified name).
// ASCII name characters: 1 may start a name, 2 may follow.
constexpr auto kAsciiName = [] {
  std::array<unsigned char, 128> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = 3;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = 3;
  for (int c = '0'; c <= '9'; ++c) t[c] = 2;
  t['_'] = 3;
  t['-'] = t['.'] = 2;
  return t;
}();

bool is_name_text(std::string_view s, bool colon) {
  if (s.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  // Mostly ASCII: by the table.
  std::size_t ascii = 0;
  while (ascii < n && p[ascii] < 0x80 && (kAsciiName[p[ascii]] & (ascii == 0 ? 1 : 2))) ++ascii;
  if (ascii == n) return true;
  for (std::size_t i = 0; i < n;) {
    char32_t c;
    std::size_t len = 1;
    if (p[i] < 0x80) {
      c = p[i];
    } else {
      len = utf8_sequence_length(p + i, n - i);
      if (len == 0) return false;
      c = code_point(p + i, len);
    }
    if (!(colon && c == ':') && (i == 0 ? !name_start(c) : !name_char(c))) return false;
    i += len;
  }
  return true;
}
bool is_ncname(std::string_view s) { return is_name_text(s, false); }
bool is_name(std::string_view s) { return is_name_text(s, true); }

// Whether `s` is a qualified name (see is_qname()); *colon is then where
// its ':' is, npos when it has none. Names of ASCII letters, digits and
// "_-." are judged here at once, others by is_qname().
bool qname_colon(std::string_view s, std::size_t* colon) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t at = std::string_view::npos;
  std::size_t part = 0;  // where the part being read starts
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      *colon = s.find(':');
      return is_qname(s);
    }
    if (c == ':') {
      if (at != std::string_view::npos || i == part) return false;
      at = i;
      part = i + 1;
    } else if (!(kAsciiName[c] & (i == part ? 1 : 2))) {
      return false;
    }
  }
  *colon = at;
  return n > part;
}

// What is wrong with an XML declaration whose pseudo-attributes are `d`
// (the text between "<?xml" and "?>"), by XML's grammar: a version 1.n,
// then an encoding name, then standalone "yes" or "no", the last two
// optional, each once and in that order, parted by blanks and quoted.
// Empty when nothing is.
std::string declaration_problem(std::string_view d) {
  static constexpr std::string_view kNames[] = {"version", "encoding", "standalone"};
  auto ascii_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, next = 0;  // next: the first of kNames that may still come
  for (;;) {
    const std::size_t before = i;
    while (i < d.size() && is_space(d[i])) ++i;
    if (i == d.size()) break;
    if (i == before) return "its pseudo-attributes are not parted by blanks";
    std::size_t j = i;
    while (j < d.size() && !is_space(d[j]) && d[j] != '=') ++j;
    const std::string_view name = d.substr(i, j - i);
    std::size_t k = next;
    while (k < 3 && kNames[k] != name) ++k;
    if (k == 3 || (next == 0 && k != 0))
      return "it may give only its version, then an encoding and standalone, each once and in that order";
    while (j < d.size() && is_space(d[j])) ++j;
    if (j == d.size() || d[j] != '=') return std::string(name) + " without a value";
    ++j;
    while (j < d.size() && is_space(d[j])) ++j;
    const std::size_t close = j < d.size() && (d[j] == '"' || d[j] == '\'') ? d.find(d[j], j + 1) : std::string_view::npos;
    if (close == std::string_view::npos) return std::string(name) + " without a quoted value";
    const std::string_view v = d.substr(j + 1, close - j - 1);
    bool ok;
    if (k == 0) {
      ok = v.size() > 2 && v.substr(0, 2) == "1." && std::all_of(v.begin() + 2, v.end(), digit);
    } else if (k == 1) {
      ok = !v.empty() && ascii_alpha(v[0]) && std::all_of(v.begin() + 1, v.end(), [&](char c) {
             return ascii_alpha(c) || digit(c) || c == '.' || c == '_' || c == '-';
           });
    } else {
      ok = v == "yes" || v == "no";
    }
    if (!ok) return "the " + std::string(name) + " \"" + std::string(v) + "\"";
    next = k + 1;
    i = close + 1;
  }
  return next == 0 ? "it gives no version" : "";
}

// A character reference's body ("#65", "#x41"): the character, or -1 when
// it is malformed or names no character XML allows.
long long char_reference(std::string_view ref) {
  if (ref.size() < 2 || ref[0] != '#') return -1;
  const bool hex = ref[1] == 'x';
  const std::size_t from = hex ? 2 : 1;
  if (ref.size() <= from) return -1;
  long long v = 0;
  for (std::size_t k = from; k < ref.size(); ++k) {
    const int d = hex ? hex_value(ref[k]) : (ref[k] >= '0' && ref[k] <= '9' ? ref[k] - '0' : -1);
    if (d < 0) return -1;
    v = v * (hex ? 16 : 10) + d;
    if (v > 0x10FFFF) return -1;
  }
  return is_xml_char(static_cast<char32_t>(v)) ? v : -1;
}

// What the reference `ref` (between '&' and ';') stands for, appended;
// false when it is not one of the five nor a character reference.
bool append_reference(std::string_view ref, std::string* out) {
  if (ref == "lt") out->push_back('<');
  else if (ref == "gt") out->push_back('>');
  else if (ref == "amp") out->push_back('&');
  else if (ref == "quot") out->push_back('"');
  else if (ref == "apos") out->push_back('\'');
  else if (const long long c = char_reference(ref); c >= 0) append_utf8(out, static_cast<char32_t>(c));
  else return false;
  return true;
}

constexpr const char* kDeclarationRefused =
    "holds a document type declaration (<!DOCTYPE ...>), which no part of a workbook may hold";

}  // namespace

std::string bad_reference(std::string_view s, bool* refusal) {
  *refusal = false;
  std::string scratch;
  for (std::size_t amp = s.find('&'); amp != std::string_view::npos; amp = s.find('&', amp + 1)) {
    const std::size_t semi = s.substr(0, std::min(s.size(), amp + kRefWindow)).find(';', amp);
    if (semi == std::string_view::npos) return "a '&' that begins no reference";
    const std::string_view ref = s.substr(amp + 1, semi - amp - 1);
    scratch.clear();
    if (append_reference(ref, &scratch)) continue;
    if (!ref.empty() && ref[0] == '#')
      return "a character reference to no character XML allows (&" + std::string(ref) + ";)";
    if (!is_name(ref)) return "a '&' that begins no reference";
    *refusal = true;
    return "holds a reference to the entity &" + std::string(ref) +
           ";, which no part of a workbook may hold (only XML's five and character references are read)";
  }
  return {};
}

std::optional<std::string_view> Bindings::uri_of(std::string_view prefix) const {
  if (prefix == "xml") return kXmlNamespace;
  for (auto it = all_.rbegin(); it != all_.rend(); ++it)
    if (it->first == prefix) return std::string_view(it->second);
  if (prefix.empty()) return std::string_view();
  return std::nullopt;
}

Scanner::Scanner(std::string_view doc, const Bindings* outer) : doc_(doc) {
  if (!outer) return;
  fragment_ = true;
  for (const auto& [prefix, uri] : outer->all()) bindings_.push_back({prefix, intern(uri)});
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
    if (it->prefix.empty()) {
      default_ns_ = it->uri;
      break;
    }
}

Scanner::Scanner(TextSource* source) : src_(source), more_(source != nullptr) {}

std::string_view Scanner::intern(std::string uri) {
  for (const std::string& u : uris_)
    if (u == uri) return u;
  uris_.push_back(std::move(uri));
  return uris_.back();
}

std::optional<std::string_view> Scanner::uri_of(std::string_view prefix) const {
  if (prefix == "xml") return kXmlNamespace;
  if (prefix.empty()) return default_ns_;
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
    if (it->prefix == prefix) return it->uri;
  return std::nullopt;
}

std::string_view Scanner::attr_ns(std::string_view qname) const {
  const std::string_view prefix = prefix_of(qname);
  if (prefix.empty()) return {};
  return uri_of(prefix).value_or(std::string_view());
}

Bindings Scanner::bindings() const {
  Bindings b;
  for (const Binding& x : bindings_) b.bind(x.prefix, x.uri);
  return b;
}

void Scanner::pop() {
  const Open o = open_.back();
  open_.pop_back();
  names_used_ = o.name_at;
  if (bindings_.size() > o.bindings) {
    bindings_.resize(o.bindings);
    default_ns_ = {};
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
      if (it->prefix.empty()) {
        default_ns_ = it->uri;
        break;
      }
  }
  if (open_.empty()) root_done_ = true;
}

Token Scanner::fail(const char* why) { return fail(std::string(why)); }

Token Scanner::fail(std::string why, bool refusal) {
  error_ = std::move(why);
  refused_ = refusal;
  failed_ = true;
  Token t;
  t.kind = Token::Kind::kError;
  t.begin = t.end = pos_;
  return t;
}

Token Scanner::need_more() {
  short_ = true;
  return Token{};
}

// Drops what is no longer needed (everything before the token being read
// and any held offset), then reads at least as much again as is kept, so
// that a long token is rescanned a bounded number of times.
bool Scanner::refill() {
  std::size_t keep = pos_;
  if (hold_ != kNone && hold_ - base_ < keep) keep = hold_ - base_;
  buf_.erase(0, keep);
  base_ += keep;
  pos_ -= keep;
  if (buf_.size() - pos_ > kMaxTokenBytes) {
    source_failed_ = true;
    error_ = "a tag, comment or text section is larger than the " + std::to_string(kMaxTokenBytes >> 20) +
             " MB one may hold";
    more_ = false;
    return false;
  }
  const std::size_t before = buf_.size();
  // As much again as is kept, but not past the limit on a token (by more
  // than a piece): a longer one fails at the next refill.
  const std::size_t kept = before - pos_;
  const std::size_t want = std::max<std::size_t>(std::min(kept, kMaxTokenBytes + 1 - kept), 1);
  std::string why;
  while (more_ && buf_.size() - before < want) {
    if (!src_->read(&buf_, &why)) {
      more_ = false;
      if (!why.empty()) {
        source_failed_ = true;
        error_ = why;
      }
    }
  }
  doc_ = buf_;
  return !source_failed_;
}

Token Scanner::next() {
  if (failed_) {
    Token e;
    e.kind = Token::Kind::kError;
    e.begin = e.end = pos();
    return e;
  }
  settle();
  while (true) {
    const std::size_t start = pos_;
    Token t = scan();
    if (!short_) {
      if (base_) {
        t.begin += base_;
        t.end += base_;
      }
      return t;
    }
    // The token runs past what was read: read on and scan it again.
    short_ = false;
    pos_ = start;
    if (!refill()) {
      failed_ = true;
      Token e;
      e.kind = Token::Kind::kError;
      e.begin = e.end = pos();
      return e;
    }
  }
}

// A text's references and "]]>" (a part of a text handed on: text_cut()
// cut it where its parts check as the whole does); outside the root, only
// blanks.
bool Scanner::check_text(std::string_view text) {
  if (open_.empty()) {
    for (char c : text)
      if (!is_space(c)) {
        fail(root_seen_ ? "text after the root element" : "text before the root element");
        return false;
      }
    return true;
  }
  if (text.find('&') != std::string_view::npos) {
    bool refusal = false;
    if (std::string why = bad_reference(text, &refusal); !why.empty()) {
      fail(std::move(why), refusal);
      return false;
    }
  }
  if (text.find("]]>") != std::string_view::npos) {
    fail("\"]]>\" in a text");
    return false;
  }
  return true;
}

Token Scanner::scan() {
  const std::size_t n = doc_.size();
  while (true) {
    Token t;
    t.begin = pos_;
    if (pos_ >= n) {
      if (more_) return need_more();
      if (!open_.empty())
        return fail("the document ends inside <" + names_.substr(open_.back().name_at, open_.back().name_size) + ">");
      if (!root_seen_) return fail("no root element");
      t.kind = Token::Kind::kEnd_of_input;
      t.end = pos_;
      return t;
    }
    if (doc_[pos_] != '<') {
      std::size_t lt = doc_.find('<', pos_);
      if (lt == std::string_view::npos) {
        if (more_) {
          // Text running past what was read (a long run of blanks, one huge
          // text) is handed on in parts as it is read, so the buffer stays
          // the size of a piece: cut where checking and decoding the parts
          // one by one reads the same as the whole.
          const std::size_t cut = text_cut(doc_.substr(pos_));
          if (cut == 0) return need_more();
          lt = pos_ + cut;
        } else {
          lt = n;
        }
      }
      t.kind = Token::Kind::kText;
      t.text = doc_.substr(pos_, lt - pos_);
      if (!check_text(t.text)) {
        Token e;
        e.kind = Token::Kind::kError;
        e.begin = e.end = pos_;
        return e;
      }
      pos_ = lt;
      t.end = pos_;
      return t;
    }
    // Markup, told apart by its second character.
    std::string_view rest = doc_.substr(pos_);
    if (rest.size() < 9 && more_) return need_more();
    const char second = rest.size() > 1 ? rest[1] : '\0';
    if (second == '!' && rest.substr(0, 4) == "<!--") {
      auto e = doc_.find("-->", pos_ + 4);
      if (e == std::string_view::npos) return more_ ? need_more() : fail("unterminated comment");
      const std::string_view body = doc_.substr(pos_ + 4, e - pos_ - 4);
      if (body.find("--") != std::string_view::npos || (!body.empty() && body.back() == '-'))
        return fail("\"--\" inside a comment");
      pos_ = e + 3;
      continue;
    }
    if (second == '!' && rest.substr(0, 9) == "<![CDATA[") {
      if (open_.empty()) return fail("a CDATA section outside the root element");
      auto e = doc_.find("]]>", pos_ + 9);
      if (e == std::string_view::npos) return more_ ? need_more() : fail("unterminated CDATA section");
      t.kind = Token::Kind::kText;
      t.cdata = true;
      t.text = doc_.substr(pos_ + 9, e - pos_ - 9);
      pos_ = e + 3;
      t.end = pos_;
      return t;
    }
    if (second == '?') {
      auto e = doc_.find("?>", pos_ + 2);
      if (e == std::string_view::npos) return more_ ? need_more() : fail("unterminated processing instruction");
      std::size_t k = pos_ + 2;
      while (k < e && !is_space(doc_[k])) ++k;
      const std::string_view target = doc_.substr(pos_ + 2, k - pos_ - 2);
      if (!is_ncname(target)) return fail("a processing instruction without a target");
      // "xml" in any case is XML's own: the declaration, and only at the
      // start of the document, as its grammar has it.
      if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l') {
        if (base_ + pos_ != 0 || fragment_) return fail("an XML declaration after the start of the document");
        if (target != "xml") return fail("a processing instruction named " + std::string(target) + ", a name XML keeps");
        if (std::string why = declaration_problem(doc_.substr(k, e - k)); !why.empty())
          return fail("a malformed XML declaration: " + why);
      }
      pos_ = e + 2;
      continue;
    }
    if (second == '!') {
      // A document type declaration (or any other markup declaration): its
      // entities would read otherwise than the text says. Refused where it
      // begins; what it holds is never read.
      return fail(kDeclarationRefused, true);
    }
    const bool closing = second == '/';
    std::size_t i = pos_ + (closing ? 2 : 1);
    const std::size_t name_start = i;
    const char* const d = doc_.data();
    while (i < n && !(kTagByte[static_cast<unsigned char>(d[i])] & kEndsName)) ++i;
    if (i >= n && more_) return need_more();
    if (i == name_start || i >= n) return fail("malformed tag");
    t.name = doc_.substr(name_start, i - name_start);
    // Find the closing '>' outside quoted attribute values.
    const std::size_t attrs_start = i;
    for (; i < n; ++i) {
      const char c = d[i];
      if (!(kTagByte[static_cast<unsigned char>(c)] & kInTag)) continue;
      if (c == '>') break;
      if (c == '<') return fail("'<' inside a tag");
      // A quoted value, to its closing quote.
      const char q = c;
      for (++i; i < n && d[i] != q; ++i)
        if (d[i] == '<') return fail("'<' in an attribute value");
      if (i >= n) break;
    }
    if (i >= n) return more_ ? need_more() : fail("unterminated tag");
    std::size_t attrs_end = i;
    pos_ = i + 1;
    t.end = pos_;
    if (closing) return end_tag(t, attrs_start, attrs_end);
    bool self_closing = false;
    if (attrs_end > attrs_start && doc_[attrs_end - 1] == '/') {
      self_closing = true;
      --attrs_end;
    }
    return start_tag(t, attrs_start, attrs_end, self_closing);
  }
}

Token Scanner::end_tag(Token& t, std::size_t rest_start, std::size_t rest_end) {
  for (std::size_t k = rest_start; k < rest_end; ++k)
    if (!is_space(doc_[k])) return fail("malformed end tag </" + std::string(t.name) + ">");
  if (open_.empty()) return fail("an end tag </" + std::string(t.name) + "> with no element open");
  const Open& o = open_.back();
  const std::string_view open_name(names_.data() + o.name_at, o.name_size);
  if (open_name != t.name)
    return fail("</" + std::string(t.name) + "> ends <" + std::string(open_name) + ">");
  t.kind = Token::Kind::kEnd;
  t.local = t.name.substr(o.local_at);
  t.ns = o.ns;  // the element's namespace, as its start tag had it
  pop();
  return t;
}

Token Scanner::start_tag(Token& t, std::size_t attrs_start, std::size_t attrs_end, bool self_closing) {
  std::size_t colon = 0;
  if (!qname_colon(t.name, &colon)) return fail("malformed element name <" + std::string(t.name) + ">");
  if (root_done_) return fail("a second root element <" + std::string(t.name) + ">");
  if (open_.size() >= kMaxDepth)
    return fail("elements nested more than " + std::to_string(kMaxDepth) + " deep");
  const std::string_view attrs = doc_.substr(attrs_start, attrs_end - attrs_start);
  const char* const a = attrs.data();
  const std::size_t an = attrs.size();
  // The attributes: each after a blank, a name, '=', a quoted value.
  auto& seen = attrs_scratch_;
  seen.clear();
  const std::size_t bindings_before = bindings_.size();
  auto undo = [&](Token e) {
    bindings_.resize(bindings_before);
    return e;
  };
  std::size_t k = 0;
  bool defaults = false;  // declares the default namespace
  bool prefixed = false;  // an attribute's name has a prefix
  while (true) {
    const std::size_t blank = k;
    while (k < an && is_space(a[k])) ++k;
    if (k >= an) break;
    if (k == blank) return undo(fail("attributes of <" + std::string(t.name) + "> not parted by blanks"));
    const std::size_t ns = k;
    while (k < an && a[k] != '=' && !is_space(a[k])) ++k;
    const std::string_view name = attrs.substr(ns, k - ns);
    while (k < an && is_space(a[k])) ++k;
    if (k >= an || a[k] != '=') return undo(fail("malformed attribute in <" + std::string(t.name) + ">"));
    ++k;
    while (k < an && is_space(a[k])) ++k;
    if (k >= an || (a[k] != '"' && a[k] != '\''))
      return undo(fail("an attribute value without quotes in <" + std::string(t.name) + ">"));
    const char q = a[k++];
    const std::size_t vs = k;
    bool amp = false;  // the value holds a reference
    for (; k < an && a[k] != q; ++k) amp |= a[k] == '&';
    if (k >= an) return undo(fail("malformed attribute in <" + std::string(t.name) + ">"));
    const std::string_view value = attrs.substr(vs, k - vs);
    ++k;
    std::size_t name_colon = 0;
    if (!qname_colon(name, &name_colon))
      return undo(fail("malformed attribute name " + std::string(name) + " in <" + std::string(t.name) + ">"));
    if (amp) {
      bool refusal = false;
      if (std::string why = bad_reference(value, &refusal); !why.empty()) return undo(fail(std::move(why), refusal));
    }
    seen.emplace_back(name, value);
    if (name_colon != std::string_view::npos) prefixed = true;
    // Namespace declarations: xmlns, and xmlns:prefix.
    const bool declares = name.size() >= 5 && name.compare(0, 5, "xmlns") == 0 &&
                          (name.size() == 5 || name_colon == 5);
    if (declares) {
      const std::string_view prefix = name.size() == 5 ? std::string_view() : name.substr(6);
      std::string uri = attr_value(value);
      if (prefix == "xmlns" || (prefix == "xml") != (uri == kXmlNamespace) || uri == "http://www.w3.org/2000/xmlns/")
        return undo(fail("a reserved namespace misused in <" + std::string(t.name) + ">"));
      if (!prefix.empty() && uri.empty())
        return undo(fail("prefix " + std::string(prefix) + " declared without a namespace"));
      if (prefix.empty()) defaults = true;
      bindings_.push_back({std::string(prefix), intern(std::move(uri))});
    }
  }
  // Each attribute once, by its name as written and by its namespace and
  // local name (a few compared pairwise, many sorted).
  auto twice = [](std::vector<std::pair<std::string_view, std::string_view>>& names) {
    const std::size_t n = names.size();
    if (n < 2) return false;
    if (n <= 8) {
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
          if (names[i] == names[j]) return true;
      return false;
    }
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
  };
  auto& keys = keys_scratch_;
  keys.clear();
  if (seen.size() > 1) {
    bool again = false;
    if (seen.size() <= 8) {
      for (std::size_t i = 0; i < seen.size() && !again; ++i)
        for (std::size_t j = i + 1; j < seen.size() && !again; ++j) again = seen[i].first == seen[j].first;
    } else {
      for (const auto& x : seen) keys.emplace_back(x.first, std::string_view());
      again = twice(keys);
      keys.clear();
    }
    if (again) return undo(fail("an attribute written twice in <" + std::string(t.name) + ">"));
  }
  std::string_view default_before = default_ns_;
  if (defaults)
    for (std::size_t b = bindings_.size(); b-- > bindings_before;)
      if (bindings_[b].prefix.empty()) {
        default_ns_ = bindings_[b].uri;
        break;
      }
  auto undo_all = [&](Token e) {
    default_ns_ = default_before;
    return undo(e);
  };
  if (prefixed) {
    for (const auto& [name, value] : seen) {
      const std::string_view prefix = prefix_of(name);
      if (prefix.empty() || prefix == "xmlns") continue;
      const auto uri = uri_of(prefix);
      if (!uri)
        return undo_all(fail("prefix " + std::string(prefix) + " of attribute " + std::string(name) + " is not bound"));
      keys.emplace_back(*uri, local_name(name));
    }
    if (twice(keys)) return undo_all(fail("an attribute written twice in <" + std::string(t.name) + ">"));
  }
  const bool unprefixed = colon == std::string_view::npos;
  const std::string_view prefix = unprefixed ? std::string_view() : t.name.substr(0, colon);
  const auto uri = unprefixed ? std::optional<std::string_view>(default_ns_) : uri_of(prefix);
  if (!uri || prefix == "xmlns") return undo_all(fail("prefix " + std::string(prefix) + " of <" + std::string(t.name) + "> is not bound"));
  const std::size_t local_at = unprefixed ? 0 : colon + 1;
  t.kind = Token::Kind::kStart;
  t.local = t.name.substr(local_at);
  t.ns = *uri;
  t.attrs = attrs;
  t.self_closing = self_closing;
  const std::size_t at = names_used_;
  if (names_.size() < at + t.name.size()) names_.resize(std::max(2 * names_.size(), at + t.name.size()));
  std::memcpy(names_.data() + at, t.name.data(), t.name.size());
  names_used_ = at + t.name.size();
  open_.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(t.name.size()),
                   static_cast<std::uint32_t>(local_at), static_cast<std::uint32_t>(bindings_before), *uri});
  root_seen_ = true;
  if (self_closing) pop_pending_ = true;
  return t;
}

bool Scanner::skip_element() {
  int depth = 1;
  while (depth > 0) {
    Token t = next();
    switch (t.kind) {
      case Token::Kind::kStart:
        if (!t.self_closing) ++depth;
        break;
      case Token::Kind::kEnd: --depth; break;
      case Token::Kind::kText: break;
      default: return false;
    }
  }
  return true;
}

std::string_view local_name(std::string_view qname) {
  auto colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string_view prefix_of(std::string_view qname) {
  auto colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

bool is_qname(std::string_view s) {
  const auto colon = s.find(':');
  if (colon == std::string_view::npos) return is_ncname(s);
  return is_ncname(s.substr(0, colon)) && is_ncname(s.substr(colon + 1));
}

bool next_attr(std::string_view attrs, std::size_t* pos, std::string_view* name, std::string_view* value) {
  std::size_t i = *pos;
  const std::size_t n = attrs.size();
  while (i < n && is_space(attrs[i])) ++i;
  if (i >= n) return false;
  std::size_t ns = i;
  while (i < n && attrs[i] != '=' && !is_space(attrs[i])) ++i;
  if (i == ns) return false;
  *name = attrs.substr(ns, i - ns);
  while (i < n && is_space(attrs[i])) ++i;
  if (i >= n || attrs[i] != '=') return false;
  ++i;
  while (i < n && is_space(attrs[i])) ++i;
  if (i >= n || (attrs[i] != '"' && attrs[i] != '\'')) return false;
  char q = attrs[i++];
  std::size_t vs = i;
  while (i < n && attrs[i] != q) ++i;
  if (i >= n) return false;
  *value = attrs.substr(vs, i - vs);
  *pos = i + 1;
  return true;
}

bool find_attr(std::string_view attrs, std::string_view name, std::string_view* raw) {
  std::size_t pos = 0;
  std::string_view n, v;
  while (next_attr(attrs, &pos, &n, &v))
    if (n == name) {
      *raw = v;
      return true;
    }
  return false;
}

bool find_attr(const Scanner& sc, std::string_view attrs, std::string_view ns, std::string_view local,
               std::string_view* raw) {
  std::size_t pos = 0;
  std::string_view n, v;
  while (next_attr(attrs, &pos, &n, &v))
    if (local_name(n) == local && prefix_of(n) != "xmlns" && n != "xmlns" && sc.attr_ns(n) == ns) {
      *raw = v;
      return true;
    }
  return false;
}

bool start_tag(std::string_view element, std::string_view* name, std::string_view* attrs, bool* self_closing) {
  if (element.size() < 2 || element[0] != '<') return false;
  std::size_t i = 1;
  while (i < element.size() && !is_space(element[i]) && element[i] != '>' && element[i] != '/') ++i;
  *name = element.substr(1, i - 1);
  const std::size_t from = i;
  char quote = 0;
  for (; i < element.size(); ++i) {
    const char c = element[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (i >= element.size() || name->empty()) return false;
  std::size_t to = i;
  *self_closing = to > from && element[to - 1] == '/';
  if (*self_closing) --to;
  *attrs = element.substr(from, to - from);
  return true;
}

std::string with_attributes(std::string_view element, const std::vector<std::pair<std::string, std::string>>& values,
                            const std::vector<std::string_view>& remove) {
  std::string_view name, attrs;
  bool self_closing = false;
  if (!start_tag(element, &name, &attrs, &self_closing)) return std::string(element);
  std::vector<std::pair<std::string, std::string>> all;
  for_each_attr(attrs, [&](std::string_view n, std::string_view v) {
    if (std::find(remove.begin(), remove.end(), n) != remove.end()) return;
    // As written between double quotes.
    std::string q;
    for (char c : v) q += c == '"' ? std::string("&quot;") : std::string(1, c);
    all.emplace_back(n, std::move(q));
  });
  for (const auto& [n, v] : values) {
    bool set = false;
    for (auto& a : all)
      if (a.first == n) a.second = v, set = true;
    if (!set) all.emplace_back(n, v);
  }
  std::string out = "<" + std::string(name);
  for (const auto& [n, v] : all) out += " " + n + "=\"" + v + "\"";
  out += self_closing ? "/>" : ">";
  const std::size_t tag_end = static_cast<std::size_t>(attrs.data() + attrs.size() - element.data()) + (self_closing ? 2 : 1);
  out.append(element.substr(tag_end));
  return out;
}

void append_line_ends_normalized(std::string_view raw, std::string* out) {
  std::size_t i = 0;
  while (true) {
    auto cr = raw.find('\r', i);
    if (cr == std::string_view::npos) {
      out->append(raw.substr(i));
      return;
    }
    out->append(raw.substr(i, cr - i));
    out->push_back('\n');
    i = cr + 1;
    if (i < raw.size() && raw[i] == '\n') ++i;
  }
}

namespace {

// decode() and decode_checked(): false at the first reference that is not
// one (kept as written when `keep_bad`, else the decoding stops there).
bool decode_text(std::string_view raw, std::string* out, bool keep_bad) {
  std::size_t i = 0;
  bool all = true;
  while (i < raw.size()) {
    auto amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      append_line_ends_normalized(raw.substr(i), out);
      return all;
    }
    append_line_ends_normalized(raw.substr(i, amp - i), out);
    auto semi = raw.substr(0, std::min(raw.size(), amp + kRefWindow)).find(';', amp);
    if (semi != std::string_view::npos && append_reference(raw.substr(amp + 1, semi - amp - 1), out)) {
      i = semi + 1;
      continue;
    }
    if (!keep_bad) return false;
    all = false;
    out->push_back('&');
    i = amp + 1;
  }
  return all;
}

}  // namespace

void decode(std::string_view raw, std::string* out) { decode_text(raw, out, true); }

bool decode_checked(std::string_view raw, std::string* out) { return decode_text(raw, out, false); }

std::string decoded(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  decode(raw, &out);
  return out;
}

void decode_attr(std::string_view raw, std::string* out) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t at = raw.find_first_of("&\t\n\r", i);
    if (at == std::string_view::npos) {
      out->append(raw.substr(i));
      return;
    }
    out->append(raw.substr(i, at - i));
    const char c = raw[at];
    i = at + 1;
    if (c != '&') {
      // A literal blank of another kind is a space (CR LF one).
      out->push_back(' ');
      if (c == '\r' && i < raw.size() && raw[i] == '\n') ++i;
      continue;
    }
    auto semi = raw.substr(0, std::min(raw.size(), at + kRefWindow)).find(';', at);
    if (semi != std::string_view::npos && append_reference(raw.substr(at + 1, semi - at - 1), out)) {
      i = semi + 1;
      continue;
    }
    out->push_back('&');
  }
}

std::string attr_value(std::string_view raw) {
  std::string out;
  if (raw.find_first_of("&\t\n\r") == std::string_view::npos) return std::string(raw);
  out.reserve(raw.size());
  decode_attr(raw, &out);
  return out;
}

void escape_text(std::string_view s, std::string* out, bool attribute, bool protect_escapes) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  // Whether an ASCII byte is written as it is.
  auto plain = [&](unsigned char c) {
    if (c >= 0x20)
      return c != '&' && c != '<' && c != '>' && !(attribute && c == '"') && !(protect_escapes && c == '_');
    return !attribute && (c == '\n' || c == '\t');
  };
  std::size_t i = 0;
  while (i < n) {
    // The run of characters written as they are, appended at once.
    std::size_t j = i;
    while (j < n) {
      const unsigned char c = p[j];
      if (c < 0x80) {
        if (!plain(c)) break;
        ++j;
        continue;
      }
      const std::size_t len = utf8_sequence_length(p + j, n - j);
      // U+FFFE and U+FFFF (EF BF BE/BF) are not XML characters either.
      if (len == 0 || (len == 3 && c == 0xEF && p[j + 1] == 0xBF && p[j + 2] >= 0xBE)) break;
      j += len;
    }
    out->append(s.data() + i, j - i);
    if (j >= n) break;
    i = j;
    const unsigned char c = p[i];
    switch (c) {
      case '&': out->append("&amp;"); ++i; continue;
      case '<': out->append("&lt;"); ++i; continue;
      case '>': out->append("&gt;"); ++i; continue;
      case '"': out->append("&quot;"); ++i; continue;  // in an attribute (else plain)
      case '\r':
        // A raw carriage return would come back as a line feed (XML line-end
        // handling); a character reference reaches every reader as itself.
        out->append("&#13;");
        ++i;
        continue;
      case '\n':
      case '\t': {  // in an attribute (else plain)
        char buf[8];
        std::snprintf(buf, sizeof buf, "&#%d;", c);
        out->append(buf);
        ++i;
        continue;
      }
      case '_':
        // Protect a literal "_xHHHH_" so that reading it back does not decode it.
        if (i + 6 < n && s[i + 1] == 'x' && hex_value(s[i + 2]) >= 0 && hex_value(s[i + 3]) >= 0 &&
            hex_value(s[i + 4]) >= 0 && hex_value(s[i + 5]) >= 0 && s[i + 6] == '_')
          out->append("_x005F_");
        else
          out->push_back('_');
        ++i;
        continue;
      default: break;
    }
    if (c < 0x20) {
      char buf[10];
      std::snprintf(buf, sizeof buf, "_x%04X_", c);
      out->append(buf);
      ++i;
      continue;
    }
    if (c == 0xEF && i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) {
      out->append(p[i + 2] == 0xBE ? "_xFFFE_" : "_xFFFF_");
      i += 3;
      continue;
    }
    // A byte that is not part of valid UTF-8 (a text cut inside a character,
    // a peer's stray byte) would make the whole part unreadable: it is
    // written as U+FFFD, the replacement character.
    out->append("\xEF\xBF\xBD");
    ++i;
  }
}

std::string escaped(std::string_view s, bool attribute) {
  std::string out;
  out.reserve(s.size() + 8);
  escape_text(s, &out, attribute, true);
  return out;
}

namespace {
// Characters that only an escape can carry in XML 1.0 (a carriage return
// included, which readers would turn into a line feed).
bool needs_escape(int v) { return (v < 0x20 && v != '\t' && v != '\n') || v == 0xFFFE || v == 0xFFFF; }
}  // namespace

std::string unescape_ooxml(std::string s, bool only_unwritable) {
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
      int v = 0;
      bool ok = true;
      for (int k = 2; k < 6; ++k) {
        int h = hex_value(s[i + k]);
        if (h < 0) ok = false;
        v = v * 16 + (h < 0 ? 0 : h);
      }
      if (ok && (!only_unwritable || needs_escape(v))) {
        // A lone surrogate half has no UTF-8 form; everything else (NUL
        // included) comes back as the character it stands for.
        append_utf8(&out, static_cast<char32_t>((v >= 0xD800 && v <= 0xDFFF) ? 0xFFFD : v));
        i += 7;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

}  // namespace bx::xml

namespace bx::xml {

std::size_t invalid_utf8_at(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII first, eight bytes at a time.
    while (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

std::size_t invalid_xml_text_at(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII at or above ' ' first, sixteen bytes at a time (as
    // signed bytes, those below ' ' and those of 0x80 and up are the ones
    // less than ' '), then eight.
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(0x20);
    while (i + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      if (_mm_movemask_epi8(_mm_cmplt_epi8(v, blank))) break;
      i += 16;
    }
#endif
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ULL) || ((w - 0x2020202020202020ULL) & ~w & 0x8080808080808080ULL)) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return i;
      ++i;
      continue;
    }
    // A character of three bytes (most of CJK) checked here; the others,
    // and whatever is wrong, as utf8_sequence_length() judges them.
    auto three = [&](std::size_t k) {
      return k + 2 < n && p[k] >= 0xE1 && p[k] <= 0xEC && (p[k + 1] & 0xC0) == 0x80 && (p[k + 2] & 0xC0) == 0x80;
    };
    if (three(i)) {
      do i += 3;
      while (three(i));
      continue;
    }
    const std::size_t len = utf8_sequence_length(p + i, n - i);
    if (len == 0 || (len == 3 && c == 0xEF && p[i + 1] == 0xBF && p[i + 2] >= 0xBE)) return i;
    i += len;
  }
  return std::string_view::npos;
}

namespace {

// Why the text `s` (of which byte `at` is the first wrong one) cannot be
// read; `offset` is where `s` starts in the document.
std::string text_problem(std::string_view s, std::size_t at, std::size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
  const std::size_t len = utf8_sequence_length(p, s.size() - at);
  if (p[0] < 0x80 || len == 3) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", p[0] < 0x80 ? p[0] : (len == 3 && p[2] == 0xBE ? 0xFFFE : 0xFFFF));
    return std::string("it holds the character U+") + hex + ", which XML does not allow (at byte " +
           std::to_string(offset + at) + ")";
  }
  return "it holds bytes that are not UTF-8 text (at byte " + std::to_string(offset + at) + ")";
}

}  // namespace

DocumentCheck check_document(std::string_view doc) {
  DocumentCheck out;
  Scanner sc(doc);
  for (Token t = sc.next();; t = sc.next()) {
    if (t.kind == Token::Kind::kEnd_of_input) break;
    if (t.kind == Token::Kind::kError) {
      out.problem = sc.error();
      out.refused = sc.refused();
      return out;
    }
  }
  if (const std::size_t bad = invalid_xml_text_at(doc); bad != std::string_view::npos)
    out.problem = text_problem(doc, bad, 0);
  return out;
}

DocumentCheck check_prolog(TextSource* source) {
  DocumentCheck out;
  Scanner sc(source);
  for (Token t = sc.next(); t.kind != Token::Kind::kStart; t = sc.next()) {
    if (t.kind == Token::Kind::kError) {
      // Only a refusal counts here: the rest of a part read no further is
      // its readers' (or none's) to judge.
      if (sc.refused() || sc.source_failed()) {
        out.problem = sc.error();
        out.refused = sc.refused();
      }
      return out;
    }
    if (t.kind == Token::Kind::kEnd_of_input) break;
  }
  return out;
}

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Converts `in` from `encoding` to UTF-8; false when iconv does not know the
// encoding or the bytes are not valid in it.
bool convert_to_utf8(std::string_view in, const std::string& encoding, std::string* out) {
  iconv_t cd = ::iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out->clear();
  out->resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  std::size_t used = 0;
  bool ok = true;
  while (src_left > 0) {
    char* dst = out->data() + used;
    std::size_t dst_left = out->size() - used;
    std::size_t rc = ::iconv(cd, &src, &src_left, &dst, &dst_left);
    used = out->size() - dst_left;
    if (rc == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) {
        out->resize(out->size() * 2);
        continue;
      }
      ok = false;  // EILSEQ or EINVAL: bytes that are not text in `encoding`
      break;
    }
  }
  ::iconv_close(cd);
  out->resize(used);
  return ok;
}

}  // namespace

namespace {

// The encoding a document's start says it is in ("" for UTF-8) and the
// length of its byte-order mark.
std::string encoding_of(std::string_view d, std::size_t* skip) {
  *skip = 0;
  if (d.size() >= 2 && static_cast<unsigned char>(d[0]) == 0xFF && static_cast<unsigned char>(d[1]) == 0xFE) {
    *skip = 2;
    return "UTF-16LE";
  }
  if (d.size() >= 2 && static_cast<unsigned char>(d[0]) == 0xFE && static_cast<unsigned char>(d[1]) == 0xFF) {
    *skip = 2;
    return "UTF-16BE";
  }
  if (d.size() >= 3 && d.substr(0, 3) == "\xEF\xBB\xBF") {
    *skip = 3;
    return {};
  }
  if (d.substr(0, 5) == "<?xml") {
    std::size_t end = d.find("?>");
    std::string_view decl = d.substr(0, end == std::string_view::npos ? 0 : end);
    std::size_t at = decl.find("encoding");
    if (at != std::string_view::npos) {
      std::size_t q = decl.find_first_of("\"'", at);
      std::size_t q2 = q == std::string_view::npos ? q : decl.find(decl[q], q + 1);
      if (q2 != std::string_view::npos) {
        std::string e(decl.substr(q + 1, q2 - q - 1));
        std::string le = lower_ascii(e);
        if (le != "utf-8" && le != "utf8") return e;
      }
    }
  }
  return {};
}

}  // namespace

Status to_utf8_document(std::string* doc, bool validate) {
  std::string_view d = *doc;
  std::size_t skip = 0;
  const std::string encoding = encoding_of(d, &skip);
  std::string converted;
  if (!encoding.empty()) {
    if (!convert_to_utf8(d.substr(skip), encoding, &converted))
      return Status::Corruption("its text cannot be read in its declared encoding " + encoding);
    // The declaration must now say what the bytes are.
    if (converted.compare(0, 5, "<?xml") == 0) {
      std::size_t end = converted.find("?>");
      std::size_t at = converted.find("encoding");
      if (at != std::string::npos && at < end) {
        std::size_t q = converted.find_first_of("\"'", at);
        std::size_t q2 = converted.find(converted[q], q + 1);
        converted.replace(q + 1, q2 - q - 1, "UTF-8");
      }
    }
  } else if (skip) {
    converted.assign(d.substr(skip));
  }
  std::string_view result = (encoding.empty() && !skip) ? d : std::string_view(converted);
  if (validate) {
    std::size_t bad = invalid_xml_text_at(result);
    if (bad != std::string_view::npos) return Status::Corruption(text_problem(result, bad, 0));
  }
  if (!encoding.empty() || skip) *doc = std::move(converted);
  return Status::Ok();
}

bool StringSource::read(std::string* out, std::string* /*error*/) {
  if (at_ >= text_.size()) {
    text_ = std::string();
    return false;
  }
  const std::size_t n = std::min(piece_, text_.size() - at_);
  out->append(text_, at_, n);
  at_ += n;
  return true;
}

namespace {

// Length of the UTF-8 sequence a lead byte starts (0: not a lead byte).
int sequence_length(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

class Utf8Source : public TextSource {
 public:
  static constexpr std::size_t kMaxConvertedBytes = std::size_t{32} << 20;

  Utf8Source(std::unique_ptr<TextSource> inner, bool validate) : inner_(std::move(inner)), validate_(validate) {}

  bool read(std::string* out, std::string* error) override {
    if (failed_ || done_) return false;
    if (!started_ && !start(error)) return false;
    if (whole_) {  // converted: given in one piece
      done_ = true;
      if (converted_.empty()) return false;
      out->append(converted_);
      converted_ = std::string();
      return true;
    }
    const std::size_t old = out->size();
    out->append(pending_);
    pending_.clear();
    std::string why;
    bool more = true;
    // At least one byte more than a split character held back.
    while (more && out->size() - old <= 4) {
      more = inner_->read(out, &why);
      if (!more && !why.empty()) return fail(why, error);
      if (!validate_) break;
    }
    if (!more && out->size() == old) {
      done_ = true;
      return false;
    }
    if (validate_) {
      std::string_view got(out->data() + old, out->size() - old);
      std::size_t bad = invalid_xml_text_at(got);
      if (bad != std::string_view::npos) {
        // A character cut at the end of the piece waits for the rest.
        const std::size_t tail = got.size() - bad;
        const int len = sequence_length(static_cast<unsigned char>(got[bad]));
        bool cut = more && len > 0 && static_cast<int>(tail) < len;
        for (std::size_t k = bad + 1; cut && k < got.size(); ++k)
          cut = (static_cast<unsigned char>(got[k]) & 0xC0) == 0x80;
        if (!cut) return fail(text_problem(got, bad, offset_), error);
        pending_.assign(got.substr(bad));
        out->resize(old + bad);
      }
    }
    offset_ += out->size() - old;
    if (out->size() == old) return read(out, error);
    return true;
  }

 private:
  bool fail(const std::string& why, std::string* error) {
    failed_ = true;
    *error = why;
    return false;
  }

  // Reads enough to see a byte-order mark and the XML declaration; a
  // document in another encoding is read whole and converted.
  bool start(std::string* error) {
    started_ = true;
    std::string head, why;
    bool open = true;
    while (open && head.size() < 5) open = inner_->read(&head, &why);
    if (open && head.compare(0, 5, "<?xml") == 0)
      while (open && head.size() < 4096 && head.find("?>") == std::string::npos) open = inner_->read(&head, &why);
    if (!why.empty()) return fail(why, error);
    std::size_t skip = 0;
    const std::string encoding = encoding_of(head, &skip);
    if (!encoding.empty()) {
      // Converted whole (a few times its size at once): bounded.
      while (inner_->read(&head, &why))
        if (head.size() > kMaxConvertedBytes)
          return fail("it is in " + encoding + " and larger than the " + std::to_string(kMaxConvertedBytes >> 20) +
                          " MB a part in another encoding than UTF-8 may hold",
                      error);
      if (!why.empty()) return fail(why, error);
      if (Status s = to_utf8_document(&head, validate_); !s.ok()) return fail(s.message(), error);
      converted_ = std::move(head);
      whole_ = true;
      return true;
    }
    pending_ = head.substr(skip);
    return true;
  }

  std::unique_ptr<TextSource> inner_;
  bool validate_;
  bool started_ = false, whole_ = false, done_ = false, failed_ = false;
  std::string converted_;
  std::string pending_;     // read but not yet given (the start, or a cut character)
  std::size_t offset_ = 0;  // bytes given so far
};

}  // namespace

std::unique_ptr<TextSource> utf8_source(std::unique_ptr<TextSource> inner, bool validate) {
  return std::make_unique<Utf8Source>(std::move(inner), validate);
}

namespace {

class ReadAhead : public TextSource {
 public:
  ReadAhead(std::unique_ptr<TextSource> inner, std::size_t ahead)
      : inner_(std::move(inner)), ahead_(std::max<std::size_t>(ahead, 1)), worker_([this] { run(); }) {}
  ~ReadAhead() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    room_.notify_one();
    worker_.join();
  }

  bool read(std::string* out, std::string* error) override {
    std::string piece;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ready_.wait(lock, [&] { return !pieces_.empty() || ended_; });
      if (pieces_.empty()) {
        *error = error_;
        return false;
      }
      piece = std::move(pieces_.front());
      pieces_.pop_front();
    }
    room_.notify_one();
    out->append(piece);
    piece.clear();
    std::lock_guard<std::mutex> lock(mu_);
    if (spare_.size() < ahead_) spare_.push_back(std::move(piece));
    return true;
  }

 private:
  void run() {
    while (true) {
      std::string piece;
      {
        std::unique_lock<std::mutex> lock(mu_);
        room_.wait(lock, [&] { return pieces_.size() < ahead_ || stop_; });
        if (stop_) return;
        if (!spare_.empty()) {
          piece = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      std::string why;
      const bool more = inner_->read(&piece, &why);
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (more) {
          pieces_.push_back(std::move(piece));
        } else {
          ended_ = true;
          error_ = why;
        }
      }
      ready_.notify_one();
      if (!more) return;
    }
  }

  std::unique_ptr<TextSource> inner_;
  const std::size_t ahead_;
  std::mutex mu_;
  std::condition_variable ready_, room_;
  std::deque<std::string> pieces_;  // read, not yet given
  std::vector<std::string> spare_;  // buffers to read into again
  bool ended_ = false, stop_ = false;
  std::string error_;
  std::thread worker_;  // last: started once the rest is made
};

}  // namespace

std::unique_ptr<TextSource> read_ahead(std::unique_ptr<TextSource> inner, std::size_t ahead) {
  return std::make_unique<ReadAhead>(std::move(inner), ahead);
}

}  // namespace bx::xml
