// Percent-encoding of URL parts (RFC 3986), shared by every place that
// builds an address: file:// URLs of pages, path segments of web APIs.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace bx::net {

// `text` with every byte outside the unreserved set (ASCII letters, digits,
// '-', '.', '_', '~') and outside `keep` written as "%XX" (upper-case hex).
// Bytes are taken one by one, so UTF-8 text comes out as its encoded bytes.
inline std::string percent_encode(std::string_view text, std::string_view keep = {}) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || keep.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace bx::net
