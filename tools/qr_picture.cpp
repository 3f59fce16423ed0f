/*
 * Builds cell pictures two ways and returns each as encoded bytes with a format name and pixel
 * size. make_qrcode turns a cell value into percent-encoded text through qr_text and encodes it
 * with libqrencode. It draws the modules into an in-memory gdk-pixbuf, can paste a scaled picture
 * into the middle and redraw the code's own patterns over it, then saves a PNG. fetch_picture
 * checks the address, downloads with picture_fetch_options, and passes the answer through
 * picture_from_answer to decode_picture. decode_picture detects a raster format, refuses oversized
 * pictures from the size announced before any pixels exist, and keeps or re-encodes the bytes.
 * Every failure surfaces as std::runtime_error.
 */
#include "tools/qr_picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <stdexcept>

#include "host/net/http_client.h"
#include "host/net/url.h"

namespace bx::tools {

namespace {

// Each QR module is drawn as a 10x10 pixel square inside 4 modules of white quiet zone, so a
// version-1 code of 21 modules becomes (21 + 8) * 10 = 290 pixels a side.
constexpr int kModulePixels = 10;
constexpr int kQuietModules = 4;

// Deleter that lets unique_ptr drop a GObject reference instead of calling delete; null is
// skipped.
struct GObjectFree {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, GObjectFree>;

// Takes ownership of err: its message wins over fallback, and it is freed before the throw so no
// GError is left behind.
[[noreturn]] void throw_gerror(GError* err, const std::string& fallback) {
  std::string msg = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  throw std::runtime_error(msg);
}

// Sets only the first three channels of each pixel in the rectangle to grey level v; nothing here
// clips, so callers must keep the rectangle inside the pixbuf.
void fill_rect(GdkPixbuf* pb, int x0, int y0, int w, int h, guchar v) {
  const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      for (int c = 0; c < 3; ++c) px[y * stride + x * n + c] = v;
}

// Copies `src` (RGB or RGBA, alpha blended onto white) into `dst` at x0, y0;
// in grey when !colorized.
void paste(GdkPixbuf* dst, GdkPixbuf* src, int x0, int y0, bool colorized) {
  const int dn = gdk_pixbuf_get_n_channels(dst), ds = gdk_pixbuf_get_rowstride(dst);
  const int sn = gdk_pixbuf_get_n_channels(src), ss = gdk_pixbuf_get_rowstride(src);
  const bool alpha = gdk_pixbuf_get_has_alpha(src);
  guchar* d = gdk_pixbuf_get_pixels(dst);
  const guchar* s = gdk_pixbuf_get_pixels(src);
  for (int y = 0; y < gdk_pixbuf_get_height(src); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(src); ++x) {
      const guchar* p = s + y * ss + x * sn;
      // Blend example: a channel value of 200 at alpha 128 gives a = 0.502, so 200 * 0.502 + 255 *
      // 0.498 ≈ 227.
      const double a = alpha ? p[3] / 255.0 : 1.0;
      double rgb[3];
      for (int c = 0; c < 3; ++c) rgb[c] = p[c] * a + 255 * (1 - a);
      // Grey uses the Rec. 601 luma weights, applied after blending so transparent areas come out
      // white in both modes.
      if (!colorized) rgb[0] = rgb[1] = rgb[2] = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
      guchar* q = d + (y0 + y) * ds + (x0 + x) * dn;
      for (int c = 0; c < 3; ++c) q[c] = static_cast<guchar>(std::lround(rgb[c]));
    }
}

// gdk_pixbuf_save_to_buffer allocates buf; it is copied into the string and then released with
// g_free.
std::string encode_png(GdkPixbuf* pb) {
  gchar* buf = nullptr;
  gsize size = 0;
  GError* err = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pb, &buf, &size, "png", &err, nullptr)) throw_gerror(err, "cannot encode PNG");
  std::string out(buf, size);
  g_free(buf);
  return out;
}

// Removes every U+202A left-to-right embedding mark, which a pasted path can carry invisibly and
// which would make the file name differ from the one on disk.
std::string without_ltr_embedding(std::string s) {
  static const std::string mark = "\xE2\x80\xAA";  // U+202A
  for (std::size_t p; (p = s.find(mark)) != std::string::npos;) s.erase(p, mark.size());
  return s;
}

}  // namespace

// Empty text, an absent value, false and a numeric zero count as empty; anything else, including
// the text "0", does not.
bool qr_words_empty(const Value& words) {
  if (words.is_empty()) return true;
  if (words.is_text()) return words.as_text().empty();
  if (words.is_bool()) return !words.as_bool();
  if (words.is_numeric()) return words.as_number() == 0;
  return false;
}

std::string qr_text(const Value& words) {
  std::string text;
  if (words.is_text()) {
    text = words.as_text();
  } else if (words.is_number() && std::isfinite(words.as_number()) && words.as_number() == std::floor(words.as_number()) &&
             std::fabs(words.as_number()) < 1e15) {
    text = std::to_string(static_cast<long long>(words.as_number()));  // a whole cell number: "42"
  } else {
    text = py_str(words);
  }
  return net::percent_encode(text, ":/?=&");
}

EncodedPicture make_qrcode(const Value& words, const std::optional<std::string>& picture, bool colorized) {
  // Refused before encoding: the encoder's work grows with the text long
  // before it finds that no version holds it.
  auto too_long = [](std::size_t n) {
    return std::runtime_error("text too long for a QR code (" + std::to_string(n) + " bytes, at most " +
                              std::to_string(kQrMaxBytes) + ")");
  };
  // Percent-encoding never shortens text, so a raw text already over the limit is refused here
  // without being encoded; the count reported is then the raw size, 31457280 for a 30 MB text.
  if (words.is_text() && words.as_text().size() > kQrMaxBytes) throw too_long(words.as_text().size());
  const std::string text = qr_text(words);
  // Catches text that passes the limit only once it is encoded: 500 spaces become 1500 bytes of
  // "%20".
  if (text.size() > kQrMaxBytes) throw too_long(text.size());
  // Cleared so that the errno read after a failure comes from the encoder and not an earlier call;
  // libqrencode reports ERANGE when no version holds the data.
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
      QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_H), QRcode_free);
  if (!qr) {
    if (errno == ERANGE) throw std::runtime_error("text too long for a QR code (" + std::to_string(text.size()) + " bytes)");
    throw std::runtime_error(std::string("cannot make the QR code: ") + std::strerror(errno ? errno : EINVAL));
  }
  const int modules = qr->width, side = (modules + 2 * kQuietModules) * kModulePixels;
  Pixbuf pb(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, side, side));
  if (!pb) throw std::runtime_error("out of memory for the QR picture");
  // The white background comes first; then only dark modules (bit 0 of each data byte) are painted
  // black, shifted inward by the quiet zone.
  fill_rect(pb.get(), 0, 0, side, side, 255);
  for (int y = 0; y < modules; ++y)
    for (int x = 0; x < modules; ++x)
      if (qr->data[y * modules + x] & 1)
        fill_rect(pb.get(), (x + kQuietModules) * kModulePixels, (y + kQuietModules) * kModulePixels, kModulePixels,
                  kModulePixels, 0);

  if (picture && !picture->empty()) {
    const std::string path = without_ltr_embedding(*picture);
    GError* err = nullptr;
    Pixbuf art(gdk_pixbuf_new_from_file(path.c_str(), &err));
    if (!art) throw_gerror(err, "cannot read the picture " + path);
    // The picture fits in the middle quarter of the code's side (whole modules),
    // on a white pad one module wide.
    const int box = std::max(1, static_cast<int>(modules * 0.25)) * kModulePixels;
    // box is a quarter of the module count rounded down, at least one module, in pixels: 21
    // modules give 5 * 10 = 50. A 120x80 picture scales by min(50/120, 50/80) = 0.417 to 50x33,
    // which keeps its aspect ratio.
    const int aw = gdk_pixbuf_get_width(art.get()), ah = gdk_pixbuf_get_height(art.get());
    const double scale = std::min(static_cast<double>(box) / aw, static_cast<double>(box) / ah);
    const int w = std::max(1, static_cast<int>(aw * scale)), h = std::max(1, static_cast<int>(ah * scale));
    Pixbuf scaled(gdk_pixbuf_scale_simple(art.get(), w, h, GDK_INTERP_BILINEAR));
    if (!scaled) throw std::runtime_error("cannot scale the picture " + path);
    // Centred: on a 290-pixel side, x0 = (290 - 50) / 2 = 120 and y0 = (290 - 33) / 2 = 128.
    const int x0 = (side - w) / 2, y0 = (side - h) / 2;
    // The white pad reaches one module past the picture on every side and is drawn before the
    // picture is pasted over it.
    fill_rect(pb.get(), x0 - kModulePixels, y0 - kModulePixels, w + 2 * kModulePixels, h + 2 * kModulePixels, 255);
    paste(pb.get(), scaled.get(), x0, y0, colorized);
    // The code's own patterns (finder, alignment, timing, format and
    // version information) stay visible over the picture: readers need them
    // whole, while data modules are restored by the error correction.
    for (int y = 0; y < modules; ++y)
      for (int x = 0; x < modules; ++x) {
        const unsigned char b = qr->data[y * modules + x];
        // 0x7C selects libqrencode's flag bits for finder, alignment, timing, format and version
        // modules; data and error-correction modules are skipped.
        if (!(b & 0x7C)) continue;
        const int px = (x + kQuietModules) * kModulePixels, py = (y + kQuietModules) * kModulePixels;
        // Only modules that overlap the padded area need redrawing; the rest kept their colour
        // from the first pass.
        if (px + kModulePixels <= x0 - kModulePixels || px >= x0 + w + kModulePixels ||
            py + kModulePixels <= y0 - kModulePixels || py >= y0 + h + kModulePixels)
          continue;
        // Bit 0 gives the module's own colour, dark or light.
        fill_rect(pb.get(), px, py, kModulePixels, kModulePixels, (b & 1) ? 0 : 255);
      }
  }
  return EncodedPicture{encode_png(pb.get()), "png", side, side};
}

namespace {

// The raster formats a fetched picture may be in, by their first bytes, as
// gdk-pixbuf names them. Vector and scriptable formats (SVG, WMF) are never
// loaded: their size is whatever the file says, known only once drawn.
const char* raster_format(std::string_view b) {
  // True when magic appears at offset at; the explicit-length string_views keep their NUL bytes,
  // which a plain literal would cut short.
  auto starts = [&](std::string_view magic, std::size_t at = 0) { return b.size() >= at + magic.size() && b.substr(at, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "png";
  if (starts("\xff\xd8\xff")) return "jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "gif";
  if (starts("BM")) return "bmp";
  if (starts("II*\0") || starts(std::string_view("MM\0*", 4))) return "tiff";
  // WebP is a RIFF file whose "WEBP" follows the 4-byte tag and 4-byte size, so it is checked at
  // offset 8.
  if (starts("RIFF") && starts("WEBP", 8)) return "webp";
  if (starts(std::string_view("\0\0\1\0", 4))) return "ico";
  // Anything else, SVG text included, yields null, and the caller refuses it.
  return nullptr;
}

// Filled by on_size_prepared during the write; refused tells decode_picture to report the size
// instead of the loader's own error.
struct SizeCheck {
  int width = 0, height = 0;
  bool refused = false;
};

// The loader announces the size before it makes room for the pixels: a
// picture over the budget is stopped there (a size of 0 ends the load).
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  check->width = width;
  check->height = height;
  // The product is taken in 64 bits because 65000 * 65000 = 4225000000 would overflow int;
  // non-positive sizes are refused too.
  if (width <= 0 || height <= 0 || static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPicturePixels) {
    check->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

[[noreturn]] void refuse_size(const SizeCheck& check) {
  throw std::runtime_error("picture too large: " + std::to_string(check.width) + "x" + std::to_string(check.height) +
                           " pixels (at most " + std::to_string(kMaxPicturePixels) + ")");
}

}  // namespace

// The format is fixed from the bytes before a loader exists, and the size-prepared handler is
// connected before any byte is written, so the pixel budget applies before pixels are allocated.
EncodedPicture decode_picture(std::string bytes) {
  const char* type = raster_format(bytes);
  if (!type) throw std::runtime_error("Unrecognized image file format (png, jpeg, gif, bmp, tiff, webp or ico)");
  GError* err = nullptr;
  std::unique_ptr<GdkPixbufLoader, GObjectFree> loader(gdk_pixbuf_loader_new_with_type(type, &err));
  if (!loader) throw_gerror(err, std::string("no loader for ") + type);
  SizeCheck check;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &check);
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err);
  // A failed write and a refusal both end here. The loader is closed and its close error
  // discarded, and a refusal is reported by size, taking precedence over err.
  if (!written || check.refused) {
    GError* ignored = nullptr;
    gdk_pixbuf_loader_close(loader.get(), &ignored);
    if (ignored) g_error_free(ignored);
    if (check.refused) {
      if (err) g_error_free(err);
      refuse_size(check);
    }
    throw_gerror(err, "cannot identify image file");
  }
  // Closing finishes decoding, and a refusal can surface only here, so it is checked again.
  if (!gdk_pixbuf_loader_close(loader.get(), &err)) {
    if (check.refused) {
      if (err) g_error_free(err);
      refuse_size(check);
    }
    throw_gerror(err, "cannot identify image file");
  }
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader.get());
  GdkPixbufFormat* fmt = gdk_pixbuf_loader_get_format(loader.get());
  // pb belongs to the loader and is not freed here; the loader's release frees it after its size
  // is read.
  if (!pb || !fmt) throw std::runtime_error("cannot identify image file");
  EncodedPicture p;
  // gdk_pixbuf_format_get_name returns a newly allocated string, which is freed after copying.
  gchar* name = gdk_pixbuf_format_get_name(fmt);
  p.format = name ? name : "";
  g_free(name);
  p.width = gdk_pixbuf_get_width(pb);
  p.height = gdk_pixbuf_get_height(pb);
  // Formats a workbook cannot hold as a picture are stored as PNG.
  if (p.format == "png" || p.format == "jpeg" || p.format == "gif" || p.format == "bmp") {
    // The fetched bytes are moved, not re-encoded; TIFF, WebP and ICO pictures go through
    // encode_png instead.
    p.data = std::move(bytes);
  } else {
    p.data = encode_png(pb);
    p.format = "png";
  }
  return p;
}

net::HttpOptions picture_fetch_options() {
  net::HttpOptions o;
  o.connect_timeout = std::chrono::seconds(2);
  o.low_speed_time = std::chrono::seconds(2);
  o.total_timeout = std::chrono::seconds(30);
  // 20 << 20 is 20971520 bytes, 20 MiB.
  o.max_bytes = 20ull << 20;
  return o;
}

EncodedPicture picture_from_answer(net::HttpResponse answer) {
  // Any status but 200, even another 2xx, is refused before the body is looked at.
  if (answer.status != 200)
    throw std::runtime_error("Failed to download image. HTTP status code: " + std::to_string(answer.status));
  return decode_picture(std::move(answer.body));
}

EncodedPicture fetch_picture(const std::string& url) {
  const net::HttpOptions o = picture_fetch_options();
  // The address is checked against the same options before any request, so a refused scheme never
  // reaches the network.
  Status ok = net::check_url(url, o);
  if (!ok.ok()) throw std::runtime_error(ok.message());
  auto r = net::fetch(net::HttpRequest::get(url), o);
  if (!r.ok()) throw std::runtime_error(r.status().message());
  return picture_from_answer(std::move(*r));
}

}  // namespace bx::tools
