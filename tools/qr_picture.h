// Pictures for cells (`bt_Qrcode`, `bt_Image`): a QR code of a text, with
// an optional picture blended into its middle, and a picture fetched from a
// web address. Both give an encoded picture (PNG for QR codes, the fetched
// bytes as they came for web pictures) that the module places over the
// calling cell.
//
// QR codes: libqrencode at error-correction level H, the smallest version
// that holds the text (from 1 up); 10 pixels a module with a 4-module quiet
// zone; drawn and encoded with gdk-pixbuf in memory, so nothing is written
// to disk. A blended picture covers at most the middle quarter of each side on
// a white pad (level H restores up to 30% of the code), in colour or in
// grey.
//
// Web pictures: http or https only, at most 20 MB, a 2-second limit on the
// connection and on any stall (30 seconds in all); raster formats only (PNG,
// JPEG, GIF, BMP, TIFF, WebP, ICO: never SVG), of at most kMaxPicturePixels
// pixels, refused from the size the file announces before any pixel is
// decoded.
//
// Any thread (blocking). Failures throw std::runtime_error with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/value.h"
#include "host/net/http_client.h"

namespace bx::tools {

// Width times height of the largest picture decoded (50 megapixels: an
// 8000x6000 photograph; about 200 MB of pixels at most).
inline constexpr std::uint64_t kMaxPicturePixels = 50'000'000;

struct EncodedPicture {
  std::string data;    // the file's bytes
  std::string format;  // "png", "jpeg", "gif", ... (gdk-pixbuf's name)
  int width = 0, height = 0;  // pixels
};

// The text a QR code holds for `words`: its text form, UTF-8 bytes
// percent-encoded except letters, digits, "_.-~" and ":/?=&".
std::string qr_text(const Value& words);

// Whether `words` counts as empty (empty text, absent, zero, false).
bool qr_words_empty(const Value& words);

// The most bytes a QR code holds at level H (version 40, byte mode).
inline constexpr std::size_t kQrMaxBytes = 1273;

// The QR code of qr_text(words); `picture` (a file path, U+202A removed)
// is blended in when given. Throws for a text longer than kQrMaxBytes
// (checked before anything is encoded; "text too long for a QR code (N
// bytes, at most 1273)") or a picture that cannot be read.
EncodedPicture make_qrcode(const Value& words, const std::optional<std::string>& picture, bool colorized);

// Decodes `bytes` (format detected from their first bytes). Throws
// "Unrecognized image file format ..." for anything but the raster formats
// above, "picture too large: WxH pixels (at most N)" over the budget, or the
// image library's error.
EncodedPicture decode_picture(std::string bytes);

// GETs `url` and decodes the answer. Throws "Failed to download image. HTTP
// status code: <n>" for an answer other than 200, the transfer's error, or
// the decoding error.
EncodedPicture fetch_picture(const std::string& url);

// The client settings of a picture fetch (time-outs, size cap), for callers
// that run it on the loop (net::fetch_async).
net::HttpOptions picture_fetch_options();

// The picture of a fetched answer: "Failed to download image. HTTP status
// code: <n>" for a status other than 200, else decode_picture(body).
EncodedPicture picture_from_answer(net::HttpResponse answer);

}  // namespace bx::tools
