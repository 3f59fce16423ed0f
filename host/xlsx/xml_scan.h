// A small pull tokenizer for XML, for reading the large parts of an .xlsx
// package (sheet data, shared strings) without building a DOM, plus the
// escaping helpers the writer uses.
//
// The scanner works either on a whole text it does not own, every view it
// returns pointing into that text, or on a document supplied in pieces by a
// TextSource, holding only the bytes of the token being read (and of a held
// element, see hold()). It checks bounds on every step and reports malformed
// input as an error token instead of reading past the end. Namespaces are not
// resolved: local_name() drops a prefix ("x:c" -> "c"). Thread-safe per
// instance.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/status.h"

namespace bx::xml {

// Supplies a document in pieces, in order.
class TextSource {
 public:
  virtual ~TextSource() = default;
  // Appends the next piece (at least one byte) to *out and returns true;
  // false once the document is complete, or when it cannot be read, then with
  // *error saying why (left empty at a plain end).
  virtual bool read(std::string* out, std::string* error) = 0;
};

// A text held in memory, given `piece` bytes at a time (at least 1).
class StringSource : public TextSource {
 public:
  StringSource(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece ? piece : 1) {}
  bool read(std::string* out, std::string* error) override;

 private:
  std::string text_;
  std::size_t piece_, at_ = 0;
};

// `inner`'s document as UTF-8, as to_utf8_document() gives it: a document in
// another declared encoding (or UTF-16 with a byte-order mark) is read whole
// and converted (one over 32 MB fails); a UTF-8 document passes through piece by piece, its
// byte-order mark dropped and, with `validate`, every piece checked (a
// character split between two pieces is completed first). A failure is
// reported as read() fails, with to_utf8_document()'s message.
std::unique_ptr<TextSource> utf8_source(std::unique_ptr<TextSource> inner, bool validate);

// `inner` read on a thread of its own, up to `ahead` pieces before they are
// asked for, so that producing a piece (unpacking, checking) overlaps
// scanning the one before. `inner` is used only by that thread until the
// returned source is destroyed.
std::unique_ptr<TextSource> read_ahead(std::unique_ptr<TextSource> inner, std::size_t ahead);

struct Token {
  enum class Kind { kStart, kEnd, kText, kEnd_of_input, kError } kind = Kind::kEnd_of_input;
  std::string_view name;   // kStart/kEnd: qualified name
  std::string_view attrs;  // kStart: raw attribute text
  // kText: raw text (entities not decoded); CDATA content as is. A text read
  // from a source may come as several kText tokens in a row (it is handed
  // on as it is read); each ends where decoding the tokens one by one gives
  // the whole text's decoding.
  std::string_view text;
  bool self_closing = false;
  bool cdata = false;      // kText from a CDATA section
  std::size_t begin = 0;   // offset of the token's first byte
  std::size_t end = 0;     // offset just past the token
};

class Scanner {
 public:
  explicit Scanner(std::string_view doc) : doc_(doc) {}
  // Reads the document from `source` as tokens need it. Token offsets count
  // from the start of the whole document, and the views of a token stay
  // valid only until the next call to next() or skip_element() (a token is
  // never split: the scanner reads on until it is whole). `source` must
  // outlive the scanner.
  explicit Scanner(TextSource* source) : src_(source), more_(source != nullptr) {}
  // The most bytes one token (a tag, a comment, a CDATA section; a text is
  // handed on in parts) may take when read from a source, past which next()
  // gives kError as a failing source does (source_failed(), error()): what
  // one token holds is read whole. (A held element counts its tokens one by
  // one; its holder bounds the whole.)
  static constexpr std::size_t kMaxTokenBytes = std::size_t{32} << 20;
  // Next element start/end or text; comments, processing instructions and
  // declarations are skipped. kError on malformed markup, and when the
  // source fails (then source_failed() is true and error() is its message).
  Token next();
  // Skips to just past the end tag matching a start tag already read (depth
  // counted by name-agnostic nesting). False on malformed input.
  bool skip_element();
  // Offset just past the last token read.
  std::size_t pos() const { return base_ + pos_; }
  const std::string& error() const { return error_; }
  bool source_failed() const { return source_failed_; }
  // Whether a declaration (<!DOCTYPE ...>, or one out of place) has been
  // skipped so far: its entities are not read, so a text using them would
  // read otherwise than the document says.
  bool saw_declaration() const { return saw_declaration_; }

  // The bytes already in memory past the last token read, for a caller's
  // fast path over markup whose form it knows; may end anywhere (mid-token)
  // and be empty. may_continue(): more of the document may follow them.
  std::string_view buffered() const { return doc_.substr(pos_); }
  bool may_continue() const { return more_; }
  // Moves past the first n bytes of buffered(), which the caller has read
  // as whole tokens. REQUIRES: n <= buffered().size().
  void consume(std::size_t n) { pos_ += n; }

  // Keeps the document's bytes from offset `from` (the start of a token just
  // read) in memory until release(), so that text() can give them whole.
  void hold(std::size_t from) { hold_ = from; }
  void release() { hold_ = kNone; }
  // Bytes [from, to) of the document; both must lie in the last token read
  // or after an offset held.
  std::string_view text(std::size_t from, std::size_t to) const { return doc_.substr(from - base_, to - from); }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  Token scan();
  Token fail(const char* why);
  Token need_more();
  bool refill();

  std::string_view doc_;
  std::size_t pos_ = 0;
  std::string error_;
  // Reading from a source: doc_ views buf_, which starts at document offset
  // base_; more_ while the source may give more.
  TextSource* src_ = nullptr;
  std::string buf_;
  std::size_t base_ = 0;
  std::size_t hold_ = kNone;
  bool more_ = false;
  bool short_ = false;  // the last scan() stopped at the end of what was read
  bool source_failed_ = false;
  bool saw_declaration_ = false;
};

// "x:c" -> "c".
std::string_view local_name(std::string_view qname);

// Finds attribute `name` (qualified name compared exactly, or by local name
// when `name` has no prefix and the attribute's prefix is not "xmlns") in a
// raw attribute text; false when absent or malformed. *raw gets the value
// without quotes, entities not decoded.
bool find_attr(std::string_view attrs, std::string_view name, std::string_view* raw);
// Iterates all attributes: fn(qname, raw_value). Stops at malformed text.
template <class Fn>
void for_each_attr(std::string_view attrs, Fn&& fn);

// Appends `raw` with its line ends as XML reads them: CR LF and a lone CR
// become LF (a carriage return reaches a text only as "&#13;").
void append_line_ends_normalized(std::string_view raw, std::string* out);
// Decodes the five entities and numeric character references; invalid
// references are kept as written; literal line ends are normalized as
// above. Appends to *out.
void decode(std::string_view raw, std::string* out);
std::string decoded(std::string_view raw);

// Escapes text for element content (&, <, >) or attribute values (also ").
// Characters XML 1.0 cannot hold (controls other than tab and LF, U+FFFE,
// U+FFFF) are written as the spreadsheet's _xHHHH_ escapes, a carriage return
// as the character reference &#13; (which no reader turns into a line feed,
// and which every reader decodes, unlike "_x000D_" in a formula's saved
// text), and a literal "_xHHHH_" is protected as "_x005F_xHHHH_". Any text then
// reads back exactly through unescape_ooxml(). A byte that is not part of
// valid UTF-8 (which no XML reader takes) is written as U+FFFD.
// Formulas are written with `protect_escapes` false: other programs read a
// formula's "_xHHHH_" literally, so only what XML cannot hold is escaped.
void escape_text(std::string_view s, std::string* out, bool attribute = false, bool protect_escapes = true);
std::string escaped(std::string_view s, bool attribute = false);
// Undoes the _xHHHH_ escapes of cell texts and formulas (a lone surrogate
// half, which has no UTF-8 form, becomes U+FFFD).
// With `only_unwritable` (formulas), only escapes of characters XML cannot
// hold are decoded; any other "_xHHHH_" stays as written.
std::string unescape_ooxml(std::string s, bool only_unwritable = false);

// ---- template body ----
bool next_attr(std::string_view attrs, std::size_t* pos, std::string_view* name, std::string_view* value);
template <class Fn>
void for_each_attr(std::string_view attrs, Fn&& fn) {
  std::size_t pos = 0;
  std::string_view n, v;
  while (next_attr(attrs, &pos, &n, &v)) fn(n, v);
}

}  // namespace bx::xml

namespace bx::xml {

// Brings an XML document to UTF-8 in place: a UTF-16 byte-order mark or an
// encoding other than UTF-8 in the XML declaration is converted (iconv), the
// declaration then says UTF-8 and a UTF-8 byte-order mark is dropped. With
// `validate`, bytes that are not valid UTF-8 afterwards are refused. The
// error text says what is wrong (the caller adds the part's name); `*doc` is
// unchanged on failure.
Status to_utf8_document(std::string* doc, bool validate);

// Offset of the first byte that is not part of a valid UTF-8 sequence, or
// npos when the whole text is valid.
std::size_t invalid_utf8_at(std::string_view s);

}  // namespace bx::xml
