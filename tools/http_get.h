// What the file download needs of an HTTP client: one streamed GET.
//
// This is the seam the host's shared HTTP client takes over once it exists
// (it implements HttpGetClient); until then make_curl_get_client() is a small
// libcurl client of this module. Either one: http and https only (every other
// scheme refused, redirects included), redirects followed, TLS peer and host
// name verified, the body handed on undecoded in pieces of at most 16384
// bytes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/status.h"

namespace bx::tools {

struct HttpHead {
  long status = 0;
  std::optional<std::string> content_length;  // the header's text, when present
};

class HttpGetClient {
 public:
  using OnHead = std::function<Status(const HttpHead&)>;
  using OnChunk = std::function<Status(std::string_view)>;
  virtual ~HttpGetClient() = default;
  // GETs `url`, blocking the calling thread (a worker). `on_head` is called
  // once, before any of the body (also for an empty body); `on_chunk` for
  // each piece. A non-ok Status from either stops the transfer and is
  // returned. Otherwise returns IOError for a transport failure (no
  // connection, a cut or short body, a failed handshake), Cancelled once
  // `cancel` turned true, Ok when the whole body arrived. Any thread.
  virtual Status get(const std::string& url, const OnHead& on_head, const OnChunk& on_chunk,
                     const std::atomic<bool>& cancel) = 0;
};

// InvalidArgument unless `url` is an absolute http or https address.
Status check_http_url(const std::string& url);

// The module's libcurl client (connect time-out 30 s, a transfer stalled
// below 1 byte/s for 60 s fails).
std::unique_ptr<HttpGetClient> make_curl_get_client();

}  // namespace bx::tools
