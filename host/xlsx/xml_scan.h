// A small pull tokenizer for XML, for reading the parts of an .xlsx package
// (sheet data, shared strings, the workbook, relationships, styles, ...)
// without building a DOM, plus the escaping helpers the writer uses.
//
// Every part brivex reads goes through this scanner, which holds it to one
// rule, XML's own grammar, so that what brivex reads is what a conforming
// XML reader reads, or nothing:
// - A document type declaration (<!DOCTYPE ...>, or any other markup
//   declaration such as <!ENTITY ...>) is refused where it starts: its
//   entities would make the part read otherwise than its text says, and no
//   producer of workbooks writes one. Comments, processing instructions and
//   CDATA sections are found by their own delimiters, so a "<!DOCTYPE" inside
//   one is their text. (refused() is then true.)
// - A reference to an entity other than XML's five (&lt; &gt; &amp; &quot;
//   &apos;) is refused the same way; character references must name a
//   character XML allows (&#65; &#x4E2D;).
// - The document must be well formed: one root element, end tags matching
//   their start tags, attributes written once, quoted and without '<',
//   names of XML's name characters, no "]]>" in text, comments without
//   "--", nothing but blanks, comments and processing instructions outside
//   the root, an XML declaration only at the start and by its grammar
//   (version 1.n, then encoding and standalone yes|no, each optional, once
//   and in that order; no other instruction named "xml" in any case),
//   elements nested at most kMaxDepth deep. Anything else is an
//   error token ("malformed"); each part's reader decides what that means
//   for the book (most refuse it).
// - Namespaces are resolved: each element's token carries its namespace
//   name (Token::ns) and local name, so readers match elements by both (a
//   foreign <o:c> is not a cell, and <c xmlns="..."> redefining the
//   default namespace is in that namespace). A prefix that is not bound,
//   an empty prefixed declaration, or the reserved prefixes misused, are
//   malformed. Unprefixed attributes are in no namespace; prefixed ones are
//   resolved through uri_of() while their start tag is the last token.
// - CDATA sections are text (Token::cdata tells them apart).
// The characters themselves (UTF-8, and those XML allows) are checked as a
// part is brought to UTF-8 (to_utf8_document(), utf8_source()).
//
// The scanner works either on a whole text it does not own, every view it
// returns pointing into that text, or on a document supplied in pieces by a
// TextSource, holding only the bytes of the token being read (and of a held
// element, see hold()). It checks bounds on every step and reports malformed
// input as an error token instead of reading past the end. Thread-safe per
// instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The namespace names in scope at a place of a document: prefix -> name.
// The prefix "xml" is always bound to XML's own namespace; an unbound
// default prefix ("") means no namespace.
class Bindings {
 public:
  // The namespace name of `prefix` ("" for the default one: "" when none is
  // declared); nullopt when the prefix is not bound.
  std::optional<std::string_view> uri_of(std::string_view prefix) const;
  // Binds `prefix` from here on (an inner binding hides an outer one).
  void bind(std::string_view prefix, std::string_view uri) { all_.emplace_back(prefix, uri); }
  // Every binding made, in order (a prefix may come more than once: the
  // last one holds).
  const std::vector<std::pair<std::string, std::string>>& all() const { return all_; }

 private:
  std::vector<std::pair<std::string, std::string>> all_;
};

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

struct Token {
  enum class Kind { kStart, kEnd, kText, kEnd_of_input, kError } kind = Kind::kEnd_of_input;
  std::string_view name;   // kStart/kEnd: qualified name
  std::string_view local;  // kStart/kEnd: local name ("c" of "x:c")
  // kStart/kEnd: the namespace name the element is in ("" for none). Stays
  // valid as long as the scanner.
  std::string_view ns;
  std::string_view attrs;  // kStart: raw attribute text (checked; see the attribute helpers)
  // kText: raw text (references checked, not decoded); CDATA content as
  // is. A text read from a source may come as several kText tokens in a
  // row (it is handed on as it is read); each ends where decoding the
  // tokens one by one gives the whole text's decoding.
  std::string_view text;
  bool self_closing = false;
  bool cdata = false;      // kText from a CDATA section
  std::size_t begin = 0;   // offset of the token's first byte
  std::size_t end = 0;     // offset just past the token
};

class Scanner {
 public:
  // Elements may be nested this deep (as deep as libxml2 takes by default;
  // the parts of a workbook nest a few dozen at most).
  static constexpr std::size_t kMaxDepth = 256;

  // Scans `doc`, a whole document. `outer`, when given, holds the bindings
  // in scope around it: `doc` is then an element cut out of a document
  // already scanned (a record of a list), read in the namespaces it sits in.
  explicit Scanner(std::string_view doc, const Bindings* outer = nullptr);
  // Reads the document from `source` as tokens need it. Token offsets count
  // from the start of the whole document, and the views of a token stay
  // valid only until the next call to next() or skip_element() (a token is
  // never split: the scanner reads on until it is whole). `source` must
  // outlive the scanner.
  explicit Scanner(TextSource* source);
  // The most bytes one token (a tag, a comment, a CDATA section; a text is
  // handed on in parts) may take when read from a source, past which next()
  // gives kError as a failing source does (source_failed(), error()): what
  // one token holds is read whole. (A held element counts its tokens one by
  // one; its holder bounds the whole.)
  static constexpr std::size_t kMaxTokenBytes = std::size_t{32} << 20;
  // Next element start/end or text; comments and processing instructions
  // are skipped. kError on a document that breaks the rule above (then
  // error() says why and refused() whether it is a refusal), and when the
  // source fails (then source_failed() is true and error() is its
  // message). After the root element's end, the rest must be blanks,
  // comments or instructions: kEnd_of_input comes only then (an end before
  // the root is closed, or with no root, is an error).
  Token next();
  // Skips to just past the end tag matching a start tag already read. False
  // on malformed input.
  bool skip_element();
  // Offset just past the last token read.
  std::size_t pos() const { return base_ + pos_; }
  const std::string& error() const { return error_; }
  bool source_failed() const { return source_failed_; }
  // Whether the error is the refusal of a document type declaration or of
  // an entity reference (see above); error() then reads "holds ...".
  bool refused() const { return refused_; }

  // The namespace name `prefix` is bound to where the last token was read
  // (after a start tag, with the declarations it makes); nullopt when it is
  // not bound.
  std::optional<std::string_view> uri_of(std::string_view prefix) const;
  // The namespace of attribute `qname` of the start tag last read: "" for
  // an unprefixed one, XML's for "xml:".
  std::string_view attr_ns(std::string_view qname) const;
  // The bindings in scope where the last token was read (owned copies).
  Bindings bindings() const;

  // The bytes already in memory past the last token read, for a caller's
  // fast path over markup whose form it knows; may end anywhere (mid-token)
  // and be empty. may_continue(): more of the document may follow them.
  // What a fast path reads of them must keep the rule above (it reads only
  // what the scanner would read alike: unprefixed names in the default
  // namespace, default_ns(), checked references).
  std::string_view buffered() {
    settle();
    return doc_.substr(pos_);
  }
  bool may_continue() const { return more_; }
  // The default namespace where the next token will be read.
  std::string_view default_ns() {
    settle();
    return default_ns_;
  }
  // Moves past the first n bytes of buffered(), which the caller has read
  // as whole tokens, balanced but for `closes` end tags closing as many
  // elements open (the innermost first; the caller has matched their names).
  // REQUIRES: n <= buffered().size(), closes <= the elements open.
  void consume(std::size_t n, int closes = 0) {
    settle();
    pos_ += n;
    for (; closes > 0 && !open_.empty(); --closes) pop();
  }

  // Keeps the document's bytes from offset `from` (the start of a token just
  // read) in memory until release(), so that text() can give them whole.
  void hold(std::size_t from) { hold_ = from; }
  void release() { hold_ = kNone; }
  // Bytes [from, to) of the document; both must lie in the last token read
  // or after an offset held.
  std::string_view text(std::size_t from, std::size_t to) const { return doc_.substr(from - base_, to - from); }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Open {
    std::uint32_t name_at, name_size;  // in names_
    std::uint32_t local_at;            // where the local name starts in it
    std::uint32_t bindings;            // bindings_ size before its own
    std::string_view ns;               // its namespace (interned)
  };
  struct Binding {
    std::string prefix;
    std::string_view uri;  // interned
  };
  Token scan();
  Token fail(const char* why);
  Token fail(std::string why, bool refusal = false);
  Token need_more();
  bool refill();
  Token start_tag(Token& t, std::size_t attrs_start, std::size_t attrs_end, bool self_closing);
  Token end_tag(Token& t, std::size_t rest_start, std::size_t rest_end);
  bool check_text(std::string_view text);
  std::string_view intern(std::string uri);
  void pop();
  void settle() {
    if (pop_pending_) pop_pending_ = false, pop();
  }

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
  bool refused_ = false;
  bool failed_ = false;      // an error was given: every later call gives it again
  // The elements open, innermost last, their names in names_; the bindings
  // in scope, the innermost last. A self-closing start tag's element is
  // closed when the next token is asked for (pop_pending_), so that its
  // attributes' namespaces can be looked up meanwhile.
  std::vector<Open> open_;
  std::string names_;          // grown as needed; the first names_used_ bytes in use
  std::size_t names_used_ = 0;
  std::vector<Binding> bindings_;
  std::deque<std::string> uris_;  // the namespace names seen, each once
  std::string_view default_ns_;   // of the innermost scope
  bool pop_pending_ = false;
  std::vector<std::pair<std::string_view, std::string_view>> attrs_scratch_;  // of the start tag being read
  std::vector<std::pair<std::string_view, std::string_view>> keys_scratch_;   // ... its names, to find one twice
  bool root_seen_ = false;        // the root element has started
  bool root_done_ = false;        // ... and ended
  bool fragment_ = false;         // scanning an element cut out of a document
};

// "x:c" -> "c".
std::string_view local_name(std::string_view qname);
// "x:c" -> "x"; "" when unprefixed.
std::string_view prefix_of(std::string_view qname);

// Finds attribute `name` (its qualified name compared exactly: an
// unprefixed name finds an attribute of no namespace only) in a raw
// attribute text; false when absent or malformed. *raw gets the value
// without quotes, references not decoded (see attr_value()).
bool find_attr(std::string_view attrs, std::string_view name, std::string_view* raw);
// Finds the attribute of namespace `ns` and local name `local` of the start
// tag `sc` read last, whose attribute text is `attrs`.
bool find_attr(const Scanner& sc, std::string_view attrs, std::string_view ns, std::string_view local,
               std::string_view* raw);
// Iterates all attributes: fn(qname, raw_value). Stops at malformed text.
template <class Fn>
void for_each_attr(std::string_view attrs, Fn&& fn);

// The name and attribute text of the start tag `element` begins with (an
// element already scanned, its text whole); false when it begins with none.
bool start_tag(std::string_view element, std::string_view* name, std::string_view* attrs, bool* self_closing);

// `element` (an element's text, whole or its start tag alone, already
// scanned) with the attributes of its start tag set to `values` (raw
// values, escaped; replaced where present, added after the others where
// not) and those named in `remove` left out; the rest as it was.
std::string with_attributes(std::string_view element, const std::vector<std::pair<std::string, std::string>>& values,
                            const std::vector<std::string_view>& remove = {});

// Whether `s` is a qualified name: one name of XML's name characters, or
// two joined by one ':'.
bool is_qname(std::string_view s);

// Appends `raw` with its line ends as XML reads them: CR LF and a lone CR
// become LF (a carriage return reaches a text only as "&#13;").
void append_line_ends_normalized(std::string_view raw, std::string* out);
// Decodes the five entities and numeric character references of a text;
// literal line ends are normalized as above. (A reference that is not
// one, which the scanner lets through only in an error, is kept as
// written.) Appends to *out.
void decode(std::string_view raw, std::string* out);
std::string decoded(std::string_view raw);
// Decodes a text as decode() does; false, having appended part of it, at a
// reference the scanner refuses (an entity of the document's own, a
// malformed reference, a character XML does not allow). For fast paths over
// buffered() text.
bool decode_checked(std::string_view raw, std::string* out);
// An attribute value as XML reads it: references decoded, and every
// literal blank of another kind (tab, line feed, carriage return, CR LF
// as one) a space; a character reference stays the character it names.
void decode_attr(std::string_view raw, std::string* out);
std::string attr_value(std::string_view raw);

// The problem with the first reference in `s` that the scanner refuses
// ("" when every reference is one XML reads alike everywhere), and whether
// it is a refusal (an entity reference) rather than malformed markup.
std::string bad_reference(std::string_view s, bool* refusal);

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
// `validate`, bytes that are not valid UTF-8 afterwards, and characters XML
// does not allow (invalid_xml_text_at()), are refused. The
// error text says what is wrong (the caller adds the part's name); `*doc` is
// unchanged on failure.
Status to_utf8_document(std::string* doc, bool validate);

// Offset of the first byte that is not part of a valid UTF-8 sequence, or
// npos when the whole text is valid.
std::size_t invalid_utf8_at(std::string_view s);
// Offset of the first byte that is not part of valid UTF-8 or begins a
// character XML does not allow in a document (a control character other
// than tab, line feed and carriage return; U+FFFE, U+FFFF), or npos.
std::size_t invalid_xml_text_at(std::string_view s);

// What scanning a whole document (already UTF-8) to its end found, its
// characters checked too: `problem` is "" when it keeps the rule of the
// scanner, else why not; `refused` as Scanner::refused() (the problem then
// reads "holds ...").
struct DocumentCheck {
  std::string problem;
  bool refused = false;
  bool ok() const { return problem.empty(); }
};
DocumentCheck check_document(std::string_view doc);
// The same for the start of a document only, up to its root element's start
// tag: where a document type declaration would stand. The document is read
// from `source` only as far as that.
DocumentCheck check_prolog(TextSource* source);

}  // namespace bx::xml
