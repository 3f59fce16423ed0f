// Blocking HTTP GET over libcurl for the update check.
//
// Every request verifies the peer's TLS certificate and host name, has a time
// limit for the whole transfer and a cap on the body size, and follows
// redirects only to https. Plain http is refused unless the host is a loopback
// address (127.0.0.0/8, ::1, "localhost"), which local test servers use. Only
// http and https are ever spoken, whatever the address says.
//
// Any thread; each call uses its own curl handle. Failures come back as a
// non-ok Status whose message is the text shown to the user: the transfer
// error ("Timeout was reached: ..."), or for an answer of 400 to 599
// "<code> Client Error: <reason> for url: <url>" /
// "<code> Server Error: <reason> for url: <url>".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/status.h"

namespace bx::renewal {

struct FetchOptions {
  // Limit for one whole request: connecting, waiting and receiving.
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
  // Bodies larger than this are refused (the transfer is stopped).
  std::uint64_t max_bytes = 16u << 20;
};

// Ok when `url` is an absolute https address, or an http address whose host
// is a loopback address; InvalidArgument otherwise, naming the address.
Status check_url_allowed(const std::string& url);

// GETs `url` and returns the whole body. REQUIRES nothing: the address is
// checked with check_url_allowed first.
Result<std::string> http_get(const std::string& url, const FetchOptions& options);

}  // namespace bx::renewal
