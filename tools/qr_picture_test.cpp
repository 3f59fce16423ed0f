// QR codes read back by zbarimg (plain, long, with a blended picture), and
// web pictures from a loopback server (a picture, 404, a web page, refused
// schemes).
#include "tools/qr_picture.h"

#include <gtest/gtest.h>

#include "host/testing/files.h"
#include "host/testing/loopback_server.h"
#include "host/testing/process.h"

namespace bx::tools {
namespace {

using bx::testing::LoopbackServer;
using bx::testing::read_file;
using bx::testing::run_program;
using bx::testing::TempDir;
using bx::testing::write_file;

bool have_zbar() { return run_program({"zbarimg", "--version"}).exit_code == 0; }

// The text zbarimg reads from a PNG ("" when it finds no code).
std::string scan(const TempDir& dir, const EncodedPicture& p) {
  write_file(dir / "qr.png", p.data);
  std::string out = run_program({"zbarimg", "-q", "--raw", (dir / "qr.png").string()}).out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(QrTextTest, PercentEncodedUtf8) {
  struct {
    Value words;
    std::string text;
  } cases[] = {
      {Value("hello"), "hello"},
      {Value("a b"), "a%20b"},
      {Value("https://x.cn/a?b=1&c=2"), "https://x.cn/a?b=1&c=2"},
      {Value("_.-~"), "_.-~"},
      {Value("中文"), "%E4%B8%AD%E6%96%87"},
      {Value(std::int64_t{42}), "42"},
      {Value(42.0), "42"},
      {Value(2.5), "2.5"},
      {Value("#+%"), "%23%2B%25"},
      {Value(std::string("a\0b", 3)), "a%00b"},  // a NUL byte never goes into the link raw
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qr_text(c.words), c.text);
  }
  for (const Value& v : {Value(""), Value(), Value(0.0), Value(false)}) EXPECT_TRUE(qr_words_empty(v)) << py_str(v);
  for (const Value& v : {Value("0"), Value(1.0), Value(true)}) EXPECT_FALSE(qr_words_empty(v)) << py_str(v);
}

TEST(QrCodeTest, ZbarReadsTheTextBack) {
  if (!have_zbar()) GTEST_SKIP() << "zbarimg not installed";
  TempDir dir("qr");
  // A colourful picture to blend in, pasted with an invisible U+202A.
  ASSERT_EQ(run_program({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=120x80", "-frames:v", "1",
                         (dir / "art.png").string()})
                .exit_code,
            0);
  const std::string art = "\xE2\x80\xAA" + (dir / "art.png").string();
  const std::string long_text(300, 'x');
  struct Case {
    Value words;
    std::optional<std::string> picture;
    bool colorized;
  } cases[] = {
      {Value("hello"), std::nullopt, true},
      {Value("报表 https://example.cn/a?b=1"), std::nullopt, true},
      {Value(long_text), std::nullopt, true},  // far beyond version 1
      {Value("带图片的二维码"), art, true},
      {Value("grey picture"), art, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(py_str(c.words));
    EncodedPicture p = make_qrcode(c.words, c.picture, c.colorized);
    EXPECT_EQ(p.format, "png");
    EXPECT_EQ(p.width, p.height);
    EXPECT_EQ(scan(dir, p), qr_text(c.words));
  }
  EXPECT_THROW(make_qrcode(Value(std::string(8000, 'x')), std::nullopt, true), std::runtime_error);
  EXPECT_THROW(make_qrcode(Value("x"), (dir / "missing.png").string(), true), std::runtime_error);
}

// The largest text a level-H code holds is encoded; one byte more, or a
// text that only grows past the limit by its percent-encoding, or a huge
// one, is refused before encoding with the same message.
TEST(QrCodeTest, TextsBeyondTheLargestCodeAreRefusedFirst) {
  EXPECT_NO_THROW(make_qrcode(Value(std::string(kQrMaxBytes, 'x')), std::nullopt, true));
  struct {
    const char* name;
    Value words;
    std::size_t bytes;
  } cases[] = {
      {"one byte more", Value(std::string(kQrMaxBytes + 1, 'x')), kQrMaxBytes + 1},
      {"grows by encoding", Value(std::string(500, ' ')), 1500},
      {"30 MB", Value(std::string(30u << 20, 'x')), 30u << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      make_qrcode(c.words, std::nullopt, true);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "text too long for a QR code (" + std::to_string(c.bytes) + " bytes, at most 1273)");
    }
  }
}

TEST(WebPictureTest, FetchesDecodesAndRefuses) {
  LoopbackServer server;
  LoopbackServer::Response png;
  png.content_type = "image/png";
  png.body = make_qrcode(Value("hi"), std::nullopt, true).data;
  server.route("/logo.png", png);
  LoopbackServer::Response page;
  page.content_type = "text/html";
  page.body = "<html><body>not a picture</body></html>";
  server.route("/page", page);

  EncodedPicture p = fetch_picture(server.url("/logo.png"));
  EXPECT_EQ(p.format, "png");
  EXPECT_EQ(p.data, png.body);
  EXPECT_GT(p.width, 100);

  struct {
    std::string url;
    std::string error;  // the start of the message
  } failures[] = {
      {server.url("/missing.png"), "Failed to download image. HTTP status code: 404"},
      {server.url("/page"), "Unrecognized image file format"},
      {"file:///etc/passwd", ""},
      {"ftp://127.0.0.1/x.png", ""},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.url);
    try {
      fetch_picture(f.url);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(f.error, 0), 0u) << e.what();
    }
  }
  // The refused schemes sent nothing.
  EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace bx::tools
