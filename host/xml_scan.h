// A small pull tokenizer for XML, for reading the large parts of an .xlsx
// package (sheet data, shared strings) without building a DOM, plus the
// escaping helpers the writer uses.
//
// The scanner works on a text it does not own; every view it returns points
// into that text. It checks bounds on every step and reports malformed input
// as an error token instead of reading past the end. Namespaces are not
// resolved: local_name() drops a prefix ("x:c" -> "c"). Thread-safe per
// instance.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/status.h"

namespace bx::xml {

struct Token {
  enum class Kind { kStart, kEnd, kText, kEnd_of_input, kError } kind = Kind::kEnd_of_input;
  std::string_view name;   // kStart/kEnd: qualified name
  std::string_view attrs;  // kStart: raw attribute text
  std::string_view text;   // kText: raw text (entities not decoded); CDATA content as is
  bool self_closing = false;
  bool cdata = false;      // kText from a CDATA section
  std::size_t begin = 0;   // offset of the token's first byte
  std::size_t end = 0;     // offset just past the token
};

class Scanner {
 public:
  explicit Scanner(std::string_view doc) : doc_(doc) {}
  // Next element start/end or text; comments, processing instructions and
  // declarations are skipped. kError on malformed markup.
  Token next();
  // Skips to just past the end tag matching a start tag already read (depth
  // counted by name-agnostic nesting). False on malformed input.
  bool skip_element();
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t p) { pos_ = p; }
  std::string_view doc() const { return doc_; }
  const std::string& error() const { return error_; }

 private:
  Token fail(const char* why);
  std::string_view doc_;
  std::size_t pos_ = 0;
  std::string error_;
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

// Decodes the five entities and numeric character references; invalid
// references are kept as written. Appends to *out.
void decode(std::string_view raw, std::string* out);
std::string decoded(std::string_view raw);

// Escapes text for element content (&, <, >) or attribute values (also ").
// Characters XML 1.0 cannot hold (controls other than tab and LF, U+FFFE,
// U+FFFF) are written as the spreadsheet's _xHHHH_ escapes, a carriage return
// too (as &#13; in attributes), so that no reader turns it into a line feed,
// and a literal "_xHHHH_" is protected as "_x005F_xHHHH_". Any text then
// reads back exactly through unescape_ooxml().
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
