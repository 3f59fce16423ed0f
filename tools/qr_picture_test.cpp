// QR codes read back by zbarimg (plain, long, with a blended picture), and
// web pictures from a loopback server (a picture, 404, a web page, refused
// schemes).
#include "tools/qr_picture.h"

#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>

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

// zbarimg is an external program; the tests that read codes back skip when it cannot be run.
bool have_zbar() { return run_program({"zbarimg", "--version"}).exit_code == 0; }

// The text zbarimg reads from a PNG ("" when it finds no code).
std::string scan(const TempDir& dir, const EncodedPicture& p) {
  // Each scan overwrites the same file in dir.
  write_file(dir / "qr.png", p.data);
  std::string out = run_program({"zbarimg", "-q", "--raw", (dir / "qr.png").string()}).out;
  // zbarimg ends its raw output with a newline, and dropping it lets the text compare equal.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Each case pairs a value with its exact encoded text: a space becomes %20, each UTF-8 byte of 中文
// is escaped, 42 and 42.0 both give "42", and ":/?=&" and "_.-~" stay raw.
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
  // These lists test qr_words_empty at its border: the text "0" is not empty, while 0.0 is.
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
  // The U+202A prefix checks that make_qrcode strips it before opening the file.
  const std::string art = "\xE2\x80\xAA" + (dir / "art.png").string();
  // 300 bytes force a version well past 1 at level H.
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
    // Each code must read back as qr_text of its words, so the blended picture and its pad must
    // leave the code readable in colour and in grey.
    EXPECT_EQ(scan(dir, p), qr_text(c.words));
  }
  // 8000 bytes exceed kQrMaxBytes; the next throw comes from a picture file that does not exist.
  EXPECT_THROW(make_qrcode(Value(std::string(8000, 'x')), std::nullopt, true), std::runtime_error);
  EXPECT_THROW(make_qrcode(Value("x"), (dir / "missing.png").string(), true), std::runtime_error);
}

// The largest text a level-H code holds is encoded; one byte more, or a
// text that only grows past the limit by its percent-encoding, or a huge
// one, is refused before encoding with the same message.
TEST(QrCodeTest, TextsBeyondTheLargestCodeAreRefusedFirst) {
  // Exactly 1273 bytes is the boundary that must still encode.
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
  // The reported count shows which check fired: 1274 for one byte more, 1500 for 500 encoded
  // spaces, and 31457280 for the raw 30 MB text.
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
  // The served body is a QR code made here, so the test has a valid PNG to compare against.
  png.body = make_qrcode(Value("hi"), std::nullopt, true).data;
  server.route("/logo.png", png);
  LoopbackServer::Response page;
  page.content_type = "text/html";
  page.body = "<html><body>not a picture</body></html>";
  server.route("/page", page);

  EncodedPicture p = fetch_picture(server.url("/logo.png"));
  EXPECT_EQ(p.format, "png");
  // A PNG is kept byte for byte, not re-encoded.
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
      // rfind(prefix, 0) == 0 checks that the message starts with the prefix; an empty prefix
      // accepts any message for the refused schemes.
      EXPECT_EQ(std::string(e.what()).rfind(f.error, 0), 0u) << e.what();
    }
  }
  // The refused schemes sent nothing.
  EXPECT_EQ(server.requests().size(), 3u);
}

// A PNG header claiming `w` x `h` pixels, with a little blank data.
std::string png_claiming(int w, int h) {
  // be writes a 32-bit value big-endian, the way PNG stores lengths, sizes and CRCs.
  auto be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // A PNG chunk is its data length, then type and data, then a CRC-32 over type and data.
  auto chunk = [&](const std::string& kind, const std::string& data) {
    const std::string kd = kind + data;
    return be(static_cast<std::uint32_t>(data.size())) + kd + be(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(kd.data()), static_cast<uInt>(kd.size()))));
  };
  std::string ihdr = be(static_cast<std::uint32_t>(w)) + be(static_cast<std::uint32_t>(h)) + std::string("\x01\x00\x00\x00\x00", 5);
  // Each row is one filter byte plus w / 8 zero bytes, and at most 64 rows are compressed, so the
  // file stays small while IHDR claims the full size.
  const std::string row(1 + static_cast<std::size_t>(w) / 8, '\0');
  std::string raw;
  for (int y = 0; y < std::min(h, 64); ++y) raw += row;
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  z.resize(n);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

// A real 8x8 JPEG whose frame header is made to claim `w` x `h` pixels.
std::string jpeg_claiming(int w, int h) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 8, 8);
  gdk_pixbuf_fill(pb, 0x808080ff);
  gchar* buf = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &size, "jpeg", nullptr, nullptr);
  g_object_unref(pb);
  std::string out(buf, size);
  g_free(buf);
  // Looks for the frame marker; if it is absent the JPEG is returned unchanged.
  const std::size_t sof = out.find("\xff\xc0");
  if (sof == std::string::npos) return out;
  // A 2-byte length and a 1-byte precision follow the marker, so the height sits at offsets 5-6
  // and the width at 7-8, big-endian.
  out[sof + 5] = static_cast<char>(h >> 8);
  out[sof + 6] = static_cast<char>(h);
  out[sof + 7] = static_cast<char>(w >> 8);
  out[sof + 8] = static_cast<char>(w);
  return out;
}

// The sizes straddle the budget: 50000x1001 is 50050000 pixels, just over 50000000, while
// 8000x6000 is 48000000 and decodes. SVG is refused by its format before any size is read.
TEST(DecodePictureTest, BombsAreRefusedBeforeTheirPixelsAreMade) {
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="30000" height="30000"/>)";
  struct {
    const char* name;
    std::string bytes;
    std::string error;  // the start of the message; "" decodes
  } cases[] = {
      {"svg of 30000x30000", svg, "Unrecognized image file format"},
      {"svg behind an xml declaration", "<?xml version=\"1.0\"?>" + svg, "Unrecognized image file format"},
      {"png of 30000x30000", png_claiming(30000, 30000), "picture too large: 30000x30000 pixels"},
      {"png of 50000x1001", png_claiming(50000, 1001), "picture too large: 50000x1001 pixels"},
      {"png of 8000x6000", png_claiming(8000, 6000), ""},
      {"jpeg of 65000x65000", jpeg_claiming(65000, 65000), "picture too large: 65000x65000 pixels"},
      {"jpeg of 8x8", jpeg_claiming(8, 8), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EncodedPicture p = decode_picture(c.bytes);
      EXPECT_EQ(c.error, "") << "decoded " << p.width << "x" << p.height;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
      // This checks the other direction: a throw is right only when an error was expected.
      EXPECT_NE(c.error, "") << e.what();
    }
  }
}

}  // namespace
}  // namespace bx::tools
