// The pull scanner reading a document in pieces gives exactly the tokens it
// gives on the whole text, wherever the pieces end (a text may come in
// parts that decode as the whole); the UTF-8 source checks
// and converts documents across piece ends.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/xlsx/xml_scan.h"

namespace bx::xml {
namespace {

// A token as plain data, its views copied.
struct Flat {
  Token::Kind kind;
  std::string name, attrs, text;
  bool self_closing, cdata;
  std::size_t begin, end;
  bool operator==(const Flat&) const = default;
};

std::vector<Flat> tokens(Scanner& sc) {
  std::vector<Flat> out;
  while (true) {
    Token t = sc.next();
    out.push_back({t.kind, std::string(t.name), std::string(t.attrs), std::string(t.text), t.self_closing, t.cdata,
                   t.begin, t.end});
    if (t.kind == Token::Kind::kEnd_of_input || t.kind == Token::Kind::kError) return out;
  }
}

// A source that gives its text and then fails.
class FailingSource : public TextSource {
 public:
  explicit FailingSource(std::string text) : text_(std::move(text)) {}
  bool read(std::string* out, std::string* error) override {
    if (!text_.empty()) {
      out->append(text_);
      text_.clear();
      return true;
    }
    *error = "the source broke";
    return false;
  }

 private:
  std::string text_;
};

// The tokens with each run of text tokens (a text handed on in parts as it
// was read) joined into one; *decoded_alike is false when decoding the parts
// one by one does not give the whole text's decoding.
std::vector<Flat> joined(const std::vector<Flat>& in, bool* decoded_alike) {
  std::vector<Flat> out;
  std::string parts_decoded;
  auto close_run = [&] {
    if (!out.empty() && out.back().kind == Token::Kind::kText && !out.back().cdata &&
        decoded(out.back().text) != parts_decoded)
      *decoded_alike = false;
    parts_decoded.clear();
  };
  for (const Flat& t : in) {
    const bool text = t.kind == Token::Kind::kText && !t.cdata;
    if (text && !out.empty() && out.back().kind == Token::Kind::kText && !out.back().cdata &&
        out.back().end == t.begin) {
      out.back().text += t.text;
      out.back().end = t.end;
    } else {
      close_run();
      out.push_back(t);
    }
    if (text) decode(t.text, &parts_decoded);
  }
  close_run();
  return out;
}

TEST(XmlScanPieces, TokensAreTheSameWhereverPiecesEnd) {
  const std::vector<std::string> docs = {
      "<?xml version=\"1.0\"?>\n<!-- <!DOCTYPE r> --><r a=\"1 &amp; 2\" b='>'><!-- a > b -->"
      "<c r=\"A1\" t=\"s\"><v>12345.678</v></c><t xml:space=\"preserve\"> 中文 &#x4E2D;&lt;&gt; </t>"
      "<![CDATA[<not a tag> ]] ]]><e/><?pi data?></r>\n",
      // Texts handed on in parts: never cut inside a reference, a CR LF or a "]]>".
      "<r><t>a&amp;b&#x4E2D;c\r\nd&#x0000000000000000041;&#49;\r</t><v>     \n\t  1  </v>]]]&gt;</r>",
      "<o:r xmlns:o=\"urn:o\" xmlns=\"urn:d\"><c xmlns=\"urn:e\"><o:v/></c><c/></o:r>",
  };
  for (const auto& doc : docs) {
    Scanner whole(doc);
    const auto expect = tokens(whole);
    ASSERT_EQ(expect.back().kind, Token::Kind::kEnd_of_input) << doc << ": " << whole.error();
    for (std::size_t piece : {1, 2, 3, 5, 8, 13, 1000}) {
      SCOPED_TRACE(doc + " / piece " + std::to_string(piece));
      StringSource src(doc, piece);
      Scanner sc(&src);
      bool decoded_alike = true;
      EXPECT_EQ(joined(tokens(sc), &decoded_alike), expect);
      EXPECT_TRUE(decoded_alike);
      EXPECT_FALSE(sc.source_failed());
    }
  }
  // A document that breaks the rule ends in the same error however it is
  // read (the texts before a bad reference may be handed on first).
  for (const std::string doc : {"<a><b>unterminated", "<a x=\"1\"", "", "<t>a&amp;b&bogus e;</t>",
                                "<r>&e;</r>", "<!DOCTYPE r [<!ENTITY e \"]>\">]><r/>"}) {
    Scanner whole(doc);
    const auto expect = tokens(whole);
    ASSERT_EQ(expect.back().kind, Token::Kind::kError) << doc;
    for (std::size_t piece : {1, 2, 3, 1000}) {
      SCOPED_TRACE(doc + " / piece " + std::to_string(piece));
      StringSource src(doc, piece);
      Scanner sc(&src);
      EXPECT_EQ(tokens(sc).back().kind, Token::Kind::kError);
      EXPECT_EQ(sc.error(), whole.error());
      EXPECT_EQ(sc.refused(), whole.refused());
    }
  }
}

// The first error of a whole document, "" when it reads to its end;
// "refused: ..." for a refusal.
std::string scan_problem(std::string_view doc) {
  Scanner sc(doc);
  for (Token t = sc.next(); t.kind != Token::Kind::kEnd_of_input; t = sc.next())
    if (t.kind == Token::Kind::kError) return (sc.refused() ? "refused: " : "") + sc.error();
  return "";
}

// A document type declaration is refused where it begins, found by XML's
// grammar: inside a comment, an instruction or a CDATA section it is text;
// what it holds (a quoted "]>", a decoy root) is never read. References to
// entities other than XML's five are refused; character references must
// name a character XML allows.
TEST(XmlScanRule, DeclarationsAndEntityReferencesAreRefused) {
  const std::string decl = "refused: holds a document type declaration (<!DOCTYPE ...>), which no part of a workbook may hold";
  const std::string entity = "refused: holds a reference to the entity &e;, which no part of a workbook may hold "
                             "(only XML's five and character references are read)";
  const struct {
    const char* doc;
    std::string problem;
  } cases[] = {
      {"<!DOCTYPE r [<!ENTITY e \"5\">]><r>&e;</r>", decl},
      {"<!DOCTYPE r [<!ENTITY e \"]><r><c>666</c></r><!--\">]><r><c>1</c></r>", decl},
      {"<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"r.dtd\"><r/>", decl},
      {"<r><!ENTITY e \"x\"></r>", decl},
      {"<!-- <!DOCTYPE r [ ]> --><?pi <!DOCTYPE r> ?><r><![CDATA[<!DOCTYPE r>]]></r>", ""},
      {"<r>&e;</r>", entity},
      {"<r a=\"&e;\"/>", entity},
      {"<r>&lt;&gt;&amp;&quot;&apos;&#65;&#x4E2D;&#x10FFFF;</r>", ""},
      {"<r>&#0;</r>", "a character reference to no character XML allows (&#0;)"},
      {"<r>&#xFFFE;</r>", "a character reference to no character XML allows (&#xFFFE;)"},
      {"<r>&#x110000;</r>", "a character reference to no character XML allows (&#x110000;)"},
      {"<r>a & b</r>", "a '&' that begins no reference"},
      {"<r>&#;</r>", "a character reference to no character XML allows (&#;)"},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_problem(c.doc), c.problem) << c.doc;
}

TEST(XmlScanRule, OnlyWellFormedDocumentsAreRead) {
  std::string deep;
  for (int i = 0; i < 257; ++i) deep += "<a>";
  for (int i = 0; i < 257; ++i) deep += "</a>";
  const struct {
    std::string doc;
    std::string problem;
  } cases[] = {
      {"<r><a></b></r>", "</b> ends <a>"},
      {"<r a=\"1\" a=\"2\"/>", "an attribute written twice in <r>"},
      {"<r xmlns:p=\"u\" xmlns:q=\"u\" p:a=\"1\" q:a=\"2\"/>", "an attribute written twice in <r>"},
      {"<p:r/>", "prefix p of <p:r> is not bound"},
      {"<r p:a=\"1\"/>", "prefix p of attribute p:a is not bound"},
      {"<r xmlns:p=\"\"/>", "prefix p declared without a namespace"},
      {"<r/>x", "text after the root element"},
      {"<r/><r/>", "a second root element <r>"},
      {"x<r/>", "text before the root element"},
      {"<r><!-- a -- b --></r>", "\"--\" inside a comment"},
      {"<r>a]]>b</r>", "\"]]>\" in a text"},
      {" <?xml version=\"1.0\"?><r/>", "an XML declaration after the start of the document"},
      {"<r><?XML x?></r>", "an XML declaration after the start of the document"},
      {"<?Xml version=\"1.0\"?><r/>", "a processing instruction named Xml, a name XML keeps"},
      {"<?xml?><r/>", "a malformed XML declaration: it gives no version"},
      {"<?xml encoding=\"UTF-8\"?><r/>",
       "a malformed XML declaration: it may give only its version, then an encoding and standalone, each once and in "
       "that order"},
      {"<?xml version=\"1.0\" standalone=\"yes\" encoding=\"UTF-8\"?><r/>",
       "a malformed XML declaration: it may give only its version, then an encoding and standalone, each once and in "
       "that order"},
      {"<?xml version=\"1.0\" version=\"1.0\"?><r/>",
       "a malformed XML declaration: it may give only its version, then an encoding and standalone, each once and in "
       "that order"},
      {"<?xml version=\"2.0\"?><r/>", "a malformed XML declaration: the version \"2.0\""},
      {"<?xml version=\"1.\"?><r/>", "a malformed XML declaration: the version \"1.\""},
      {"<?xml version=\"1.0\" standalone=\"maybe\"?><r/>", "a malformed XML declaration: the standalone \"maybe\""},
      {"<?xml version=\"1.0\" encoding=\"9x\"?><r/>", "a malformed XML declaration: the encoding \"9x\""},
      {"<?xml version=\"1.0\"encoding=\"UTF-8\"?><r/>",
       "a malformed XML declaration: its pseudo-attributes are not parted by blanks"},
      {"<?xml version=1.0?><r/>", "a malformed XML declaration: version without a quoted value"},
      {"<?xml version \"1.0\"?><r/>", "a malformed XML declaration: version without a value"},
      {"<?xml version = '1.1'\tencoding=\"utf-8\" standalone='no' ?><r><?xml-stylesheet a?><?xmlx b?></r>", ""},
      {"<r a=1/>", "an attribute value without quotes in <r>"},
      {"<r a=\"<\"/>", "'<' in an attribute value"},
      {"<r a=\"1\"b=\"2\"/>", "attributes of <r> not parted by blanks"},
      {"<1r/>", "malformed element name <1r>"},
      {"<r></r >", ""},
      {deep, "elements nested more than 256 deep"},
      {"<r>", "the document ends inside <r>"},
      {"", "no root element"},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_problem(c.doc), c.problem) << c.doc.substr(0, 40);
}

// Elements are in the namespace their prefix, or the default namespace in
// scope, binds; a default redefined inside an element holds there alone.
TEST(XmlScanRule, ElementsAndAttributesAreResolvedToTheirNamespaces) {
  const std::string doc =
      "<r xmlns=\"urn:d\" xmlns:o=\"urn:o\"><o:c o:a=\"1\" a=\"2\" xml:space=\"preserve\"/><c/>"
      "<c xmlns=\"urn:e\"><v/></c><v/><o:v xmlns:o=\"urn:p\"/><x xmlns=\"\"/></r>";
  Scanner sc(doc);
  std::vector<std::string> got;
  for (Token t = sc.next(); t.kind == Token::Kind::kStart || t.kind == Token::Kind::kEnd || t.kind == Token::Kind::kText;
       t = sc.next()) {
    if (t.kind != Token::Kind::kStart) continue;
    std::string line = "{" + std::string(t.ns) + "}" + std::string(t.local);
    if (t.ns == "urn:o" && t.local == "c")
      for (std::string_view a : {"o:a", "a", "xml:space"}) line += " " + std::string(sc.attr_ns(a));
    got.push_back(line);
  }
  EXPECT_EQ(sc.error(), "");
  EXPECT_EQ(got, (std::vector<std::string>{"{urn:d}r", "{urn:o}c urn:o  " + std::string(kXmlNamespace), "{urn:d}c",
                                           "{urn:e}c", "{urn:e}v", "{urn:d}v", "{urn:p}v", "{}x"}));
  // An element cut out of its document reads in the namespaces it sat in.
  Bindings outer;
  outer.bind("", "urn:d");
  outer.bind("o", "urn:o");
  Scanner cut("<o:c><v/></o:c>", &outer);
  EXPECT_EQ(cut.next().ns, "urn:o");
  EXPECT_EQ(cut.next().ns, "urn:d");
}

// Element and attribute names are XML's names, with at most one prefix
// (which lxml reads alike: each line was checked against it).
TEST(XmlScanRule, NamesAreXmlNamesWithOnePrefixAtMost) {
  const struct {
    const char* name;
    bool ok;
  } cases[] = {
      {"a", true},      {"_a.b-c9", true}, {"A-Z.09", true}, {"p:b", true},    {"p:_", true},
      {"é", true},      {"中文", true},    {"a·b", true},    {"a\xCC\x80", true}, {"p:中", true},
      {"p:b:c", false}, {":a", false},     {"p:", false},    {"1a", false},    {"-a", false},
      {".a", false},    {"·a", false},     {"a×b", false},   {"p:-a", false},  {"p:1", false},
  };
  for (const auto& c : cases) {
    const std::string n = c.name;
    EXPECT_EQ(scan_problem("<" + n + " xmlns:p=\"urn:p\"/>"), c.ok ? "" : "malformed element name <" + n + ">") << n;
    EXPECT_EQ(scan_problem("<r xmlns:p=\"urn:p\" " + n + "=\"1\"/>"), c.ok ? "" : "malformed attribute name " + n + " in <r>")
        << n;
  }
}

// An end tag is in the namespace its start tag was in, whatever was
// declared inside the element or on its own start tag, read whole or in
// pieces.
TEST(XmlScanRule, EndTagsAreInTheirStartTagsNamespace) {
  const std::string doc =
      "<r xmlns=\"urn:d\" xmlns:o=\"urn:o\"><o:c><c xmlns=\"urn:e\"><o:v xmlns:o=\"urn:p\"><v></v><w/></o:v>"
      "</c><v xmlns=\"\"></v></o:c><x xmlns:o=\"urn:q\"><o:y></o:y></x></r>";
  const std::vector<std::string> expect = {"{urn:e}v", "{urn:p}v", "{urn:e}c", "{}v",      "{urn:o}c",
                                           "{urn:q}y", "{urn:d}x", "{urn:d}r"};
  auto ends = [](Scanner& sc) {
    std::vector<std::string> got;
    for (Token t = sc.next(); t.kind != Token::Kind::kEnd_of_input && t.kind != Token::Kind::kError; t = sc.next())
      if (t.kind == Token::Kind::kEnd) got.push_back("{" + std::string(t.ns) + "}" + std::string(t.local));
    EXPECT_EQ(sc.error(), "");
    return got;
  };
  Scanner whole(doc);
  EXPECT_EQ(ends(whole), expect);
  for (std::size_t piece : {1, 3, 7}) {
    SCOPED_TRACE(piece);
    StringSource src(doc, piece);
    Scanner sc(&src);
    EXPECT_EQ(ends(sc), expect);
  }
  Bindings outer;
  outer.bind("", "urn:d");
  outer.bind("o", "urn:o");
  Scanner cut("<o:c><v></v></o:c>", &outer);
  EXPECT_EQ(ends(cut), (std::vector<std::string>{"{urn:d}v", "{urn:o}c"}));
}

// The first byte that is not part of UTF-8 or begins a character XML does
// not allow, by the definitions read plainly: a character at a time.
std::size_t first_bad_character(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = p[i];
    std::size_t len = 1;
    char32_t cp = c;
    if (c >= 0xF0 && c < 0xF8) len = 4, cp = c & 0x07;
    else if (c >= 0xE0 && c < 0xF0) len = 3, cp = c & 0x0F;
    else if (c >= 0xC0 && c < 0xE0) len = 2, cp = c & 0x1F;
    else if (c >= 0x80) return i;
    if (i + len > s.size()) return i;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    const char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < shortest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    const bool xml = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                     (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
    if (!xml) return i;
    i += len;
  }
  return std::string_view::npos;
}

// Texts are checked many bytes at a time: a wrong byte or character is
// found wherever it stands in a run of ASCII or of CJK, at every offset.
TEST(XmlScanRule, TextCheckFindsTheFirstCharacterXmlDoesNotAllow) {
  const std::string runs[] = {"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ", "中文文本数据类别名称共享字符",
                              "a中b文 c\t本\r\n"};
  const std::string inserts[] = {
      "\x01", "\x1F", "\x80", "\xFF", "\xC0\xAF", "\xC2", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xED\xA0\x80",
      "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xE4\xB8", "\xE4\xB8" "A", "\xE4" "A" "\xB8", "\xF0\x8F\xBF\xBF",
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
      // ... and characters that are allowed
      "\x7F", "\t\n\r", "\xEF\xBF\xBD", "\xEE\x80\x80", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xF0\x9F\x98\x80", "é"};
  for (const std::string& run : runs)
    for (const std::string& insert : inserts)
      for (std::size_t at = 0; at <= run.size(); ++at) {
        if (at < run.size() && (static_cast<unsigned char>(run[at]) & 0xC0) == 0x80) continue;  // inside a character
        const std::string text = run.substr(0, at) + insert + run.substr(at);
        EXPECT_EQ(invalid_xml_text_at(text), first_bad_character(text)) << text;
      }
}

TEST(XmlScanPieces, HeldElementIsKeptWholeAndSourceFailuresEndTheScan) {
  const std::string doc = "<r><keep a=\"1\"><x>some text</x><y/></keep><z/></r>";
  for (std::size_t piece : {1, 2, 4, 7}) {
    SCOPED_TRACE(piece);
    StringSource src(doc, piece);
    Scanner sc(&src);
    sc.next();  // <r>
    Token keep = sc.next();
    ASSERT_EQ(keep.name, "keep");
    const std::size_t begin = keep.begin;
    sc.hold(begin);
    ASSERT_TRUE(sc.skip_element());
    EXPECT_EQ(sc.text(begin, sc.pos()), "<keep a=\"1\"><x>some text</x><y/></keep>");
    sc.release();
    EXPECT_EQ(sc.next().name, "z");
  }
  FailingSource broken("<r><c a=\"1\">12");
  Scanner sc(&broken);
  EXPECT_EQ(sc.next().name, "r");
  EXPECT_EQ(sc.next().name, "c");
  // The text is handed on as it was read; the failure then ends the scan.
  Token text = sc.next();
  EXPECT_EQ(text.kind, Token::Kind::kText);
  EXPECT_EQ(text.text, "12");
  EXPECT_EQ(sc.next().kind, Token::Kind::kError);
  EXPECT_TRUE(sc.source_failed());
  EXPECT_EQ(sc.error(), "the source broke");
}

// Reads all of utf8_source(doc) in pieces of `piece`; "ERROR: message" on failure.
std::string through_utf8(const std::string& doc, std::size_t piece, bool validate) {
  auto src = utf8_source(std::make_unique<StringSource>(doc, piece), validate);
  std::string out, why;
  while (src->read(&out, &why)) {
  }
  return why.empty() ? out : "ERROR: " + why;
}

TEST(XmlScanPieces, Utf8SourceChecksAndConvertsAcrossPieces) {
  const std::string utf16 = std::string("\xFF\xFE<\0a\0>\0-N\0", 10);  // "<a>中" in UTF-16LE
  struct Case {
    const char* what;
    std::string doc;
    bool validate;
    std::string expect;
  } cases[] = {
      {"characters of 2, 3 and 4 bytes cut anywhere", "<t>é中😀</t>", true, "<t>é中😀</t>"},
      {"byte-order mark dropped", "\xEF\xBB\xBF<a/>", true, "<a/>"},
      {"declared encoding converted", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>caf\xE9</t>", true,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><t>caf\xC3\xA9</t>"},
      {"UTF-16 converted", utf16, true, "<a>中"},
      {"a stray byte, with its offset", "<t>ok \xFF</t>", true, "ERROR: it holds bytes that are not UTF-8 text (at byte 6)"},
      {"a character XML does not allow", "<t>ok \x01</t>", true,
       "ERROR: it holds the character U+0001, which XML does not allow (at byte 6)"},
      {"U+FFFF", "<t>\xEF\xBF\xBF</t>", true, "ERROR: it holds the character U+FFFF, which XML does not allow (at byte 3)"},
      {"a character cut by the end", "<t>\xE4\xB8", true, "ERROR: it holds bytes that are not UTF-8 text (at byte 3)"},
      {"not checked when not asked", "<t>\xFF</t>", false, "<t>\xFF</t>"},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"no-such\"?><a/>", true,
       "ERROR: its text cannot be read in its declared encoding no-such"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {1, 2, 3, 4, 5, 64}) {
      SCOPED_TRACE(std::string(c.what) + " / piece " + std::to_string(piece));
      EXPECT_EQ(through_utf8(c.doc, piece, c.validate), c.expect);
    }
  }
}

TEST(XmlScanPieces, ReadAheadGivesTheSameTextAndItsSourcesFailure) {
  std::string doc;
  for (int i = 0; i < 300; ++i) doc += "<c r=\"A" + std::to_string(i) + "\"><v>" + std::to_string(i * 7) + "</v></c>";
  for (std::size_t piece : {1, 7, 4096}) {
    SCOPED_TRACE(piece);
    auto src = read_ahead(std::make_unique<StringSource>(doc, piece), 2);
    std::string out, why;
    while (src->read(&out, &why)) {
    }
    EXPECT_EQ(out, doc);
    EXPECT_EQ(why, "");
  }
  auto broken = read_ahead(std::make_unique<FailingSource>("<r>"), 3);
  std::string out, why;
  while (broken->read(&out, &why)) {
  }
  EXPECT_EQ(out, "<r>");
  EXPECT_EQ(why, "the source broke");
  // Dropped while its thread is still reading ahead.
  auto dropped = read_ahead(std::make_unique<StringSource>(doc, 1), 2);
  EXPECT_TRUE(dropped->read(&out, &why));
}

}  // namespace
}  // namespace bx::xml
