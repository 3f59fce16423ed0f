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
      "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x \"y\">]><r a=\"1 &amp; 2\" b='>'><!-- a > b -->"
      "<c r=\"A1\" t=\"s\"><v>12345.678</v></c><t xml:space=\"preserve\"> 中文 &#x4E2D;&lt;&gt; </t>"
      "<![CDATA[<not a tag> ]] ]]><e/><?pi data?></r>\n",
      "text before<a/>text after",
      // Texts handed on in parts: never cut inside a reference or a CR LF.
      "<t>a&amp;b&#x4E2D;c\r\nd&bogus e;&&#49;\r</t><v>     \n\t  1  </v>x&lt",
      "<a><b>unterminated",  // malformed: errors at the same place
      "<a x=\"1\"",
      "",
  };
  for (const auto& doc : docs) {
    Scanner whole(doc);
    const auto expect = tokens(whole);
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
