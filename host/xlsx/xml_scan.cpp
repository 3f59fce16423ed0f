#include "host/xlsx/xml_scan.h"

#include "core/utf8.h"

#include <iconv.h>

#include <algorithm>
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


// Where text that continues past `s` may be cut so that decode() reads the
// parts as it reads the whole: after its last byte, or before the first '&'
// whose reference may end in what follows (decode() looks for its ';' in the
// next 12 bytes), and never between CR and LF. 0 when nothing can be cut
// off yet.
std::size_t text_cut(std::string_view s) {
  std::size_t from = s.size() > 12 ? s.size() - 12 : 0;
  if (const std::size_t semi = s.rfind(';'); semi != std::string_view::npos && semi + 1 > from) from = semi + 1;
  std::size_t cut = std::min(s.find('&', from), s.size());
  if (cut > 0 && s[cut - 1] == '\r') --cut;
  return cut;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Token Scanner::fail(const char* why) {
  error_ = why;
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
      Token e;
      e.kind = Token::Kind::kError;
      e.begin = e.end = pos();
      return e;
    }
  }
}

Token Scanner::scan() {
  const std::size_t n = doc_.size();
  while (true) {
    Token t;
    t.begin = pos_;
    if (pos_ >= n) {
      if (more_) return need_more();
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
          // the size of a piece: cut where decoding the parts one by one
          // reads the same as the whole (never inside a reference, never
          // between CR and LF).
          const std::size_t cut = text_cut(doc_.substr(pos_));
          if (cut == 0) return need_more();
          lt = pos_ + cut;
        } else {
          lt = n;
        }
      }
      t.kind = Token::Kind::kText;
      t.text = doc_.substr(pos_, lt - pos_);
      pos_ = lt;
      t.end = pos_;
      return t;
    }
    // Markup.
    std::string_view rest = doc_.substr(pos_);
    if (rest.size() < 9 && more_) return need_more();
    if (rest.substr(0, 4) == "<!--") {
      auto e = doc_.find("-->", pos_ + 4);
      if (e == std::string_view::npos) return more_ ? need_more() : fail("unterminated comment");
      pos_ = e + 3;
      continue;
    }
    if (rest.substr(0, 9) == "<![CDATA[") {
      auto e = doc_.find("]]>", pos_ + 9);
      if (e == std::string_view::npos) return more_ ? need_more() : fail("unterminated CDATA section");
      t.kind = Token::Kind::kText;
      t.cdata = true;
      t.text = doc_.substr(pos_ + 9, e - pos_ - 9);
      pos_ = e + 3;
      t.end = pos_;
      return t;
    }
    if (rest.substr(0, 2) == "<?") {
      auto e = doc_.find("?>", pos_ + 2);
      if (e == std::string_view::npos) return more_ ? need_more() : fail("unterminated processing instruction");
      pos_ = e + 2;
      continue;
    }
    if (rest.substr(0, 2) == "<!") {
      // A declaration (DOCTYPE): skipped with its internal subset, if any.
      int depth = 0;
      std::size_t i = pos_ + 2;
      for (; i < n; ++i) {
        if (doc_[i] == '[') ++depth;
        else if (doc_[i] == ']') --depth;
        else if (doc_[i] == '>' && depth <= 0) break;
      }
      if (i >= n) return more_ ? need_more() : fail("unterminated declaration");
      pos_ = i + 1;
      saw_declaration_ = true;
      continue;
    }
    bool end_tag = rest.size() > 1 && rest[1] == '/';
    std::size_t i = pos_ + (end_tag ? 2 : 1);
    std::size_t name_start = i;
    while (i < n && !is_space(doc_[i]) && doc_[i] != '>' && doc_[i] != '/') ++i;
    if (i >= n && more_) return need_more();
    if (i == name_start || i >= n) return fail("malformed tag");
    t.name = doc_.substr(name_start, i - name_start);
    // Find the closing '>' outside quoted attribute values.
    std::size_t attrs_start = i;
    char quote = 0;
    for (; i < n; ++i) {
      char c = doc_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      } else if (c == '<') {
        return fail("'<' inside a tag");
      }
    }
    if (i >= n) return more_ ? need_more() : fail("unterminated tag");
    std::size_t attrs_end = i;
    if (!end_tag && attrs_end > attrs_start && doc_[attrs_end - 1] == '/') {
      t.self_closing = true;
      --attrs_end;
    }
    t.attrs = doc_.substr(attrs_start, attrs_end - attrs_start);
    t.kind = end_tag ? Token::Kind::kEnd : Token::Kind::kStart;
    pos_ = i + 1;
    t.end = pos_;
    return t;
  }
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
  bool by_local = name.find(':') == std::string_view::npos;
  std::size_t pos = 0;
  std::string_view n, v;
  while (next_attr(attrs, &pos, &n, &v)) {
    if (n == name || (by_local && local_name(n) == name && n.substr(0, 6) != "xmlns:")) {
      *raw = v;
      return true;
    }
  }
  return false;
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

void decode(std::string_view raw, std::string* out) {
  std::size_t i = 0;
  while (i < raw.size()) {
    auto amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      append_line_ends_normalized(raw.substr(i), out);
      return;
    }
    append_line_ends_normalized(raw.substr(i, amp - i), out);
    // A reference is short: its ';' is looked for in the next few bytes
    // only (a long text of '&' without ';' stays linear).
    auto semi = raw.substr(0, std::min(raw.size(), amp + 13)).find(';', amp);
    if (semi == std::string_view::npos) {
      out->push_back('&');
      i = amp + 1;
      continue;
    }
    std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
    if (ent == "lt") out->push_back('<');
    else if (ent == "gt") out->push_back('>');
    else if (ent == "amp") out->push_back('&');
    else if (ent == "quot") out->push_back('"');
    else if (ent == "apos") out->push_back('\'');
    else if (ent.size() > 1 && ent[0] == '#') {
      char32_t cp = 0;
      bool ok = true;
      if (ent[1] == 'x' || ent[1] == 'X') {
        ok = ent.size() > 2;
        for (std::size_t k = 2; k < ent.size() && ok; ++k) {
          int h = hex_value(ent[k]);
          if (h < 0) ok = false;
          else cp = cp * 16 + h;
        }
      } else {
        for (std::size_t k = 1; k < ent.size() && ok; ++k) {
          if (ent[k] < '0' || ent[k] > '9') ok = false;
          else cp = cp * 10 + (ent[k] - '0');
        }
      }
      if (ok && cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) append_utf8(out, cp);
      else out->append(raw.substr(amp, semi - amp + 1));
    } else {
      out->append(raw.substr(amp, semi - amp + 1));
    }
    i = semi + 1;
  }
}

std::string decoded(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  decode(raw, &out);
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
    std::size_t bad = invalid_utf8_at(result);
    if (bad != std::string_view::npos)
      return Status::Corruption("it holds bytes that are not UTF-8 text (at byte " + std::to_string(bad) + ")");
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
      std::size_t bad = invalid_utf8_at(got);
      if (bad != std::string_view::npos) {
        // A character cut at the end of the piece waits for the rest.
        const std::size_t tail = got.size() - bad;
        const int len = sequence_length(static_cast<unsigned char>(got[bad]));
        bool cut = more && len > 0 && static_cast<int>(tail) < len;
        for (std::size_t k = bad + 1; cut && k < got.size(); ++k)
          cut = (static_cast<unsigned char>(got[k]) & 0xC0) == 0x80;
        if (!cut)
          return fail("it holds bytes that are not UTF-8 text (at byte " + std::to_string(offset_ + bad) + ")", error);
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
