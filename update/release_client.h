// Release service client: the two JSON requests of the update check against
// a GitLab-style REST API (version 4).
//
//   GET <api>/projects/<url-encoded project path>  -> {"id": 42, ...}
//   GET <api>/projects/<id>/releases               -> [newest release, ...]
//
// Any thread; blocking, through the host's HTTP client (host/net/). Failures
// come back as a non-ok Status whose message is shown to the user after
// "下载过程出错: ": the transfer or HTTP status error (host/net/http_client.h),
// a body that is not JSON, a missing or mistyped field (named in the
// message), or "No releases found in the repository".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/status.h"
#include "host/net/http_client.h"

namespace bx::renewal {

// Limits of the updater's requests.
struct FetchOptions {
  // Limit for one whole request: connecting, waiting and receiving.
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
  // Bodies larger than this are refused (the transfer is stopped).
  std::uint64_t max_bytes = 16u << 20;
};

// The client options of an updater request: https only (plain http only to
// a loopback host, which local test servers use; redirects only to https),
// `fetch`'s time limit and size cap; stopped as cancelled once the stop key
// is held (the first Ctrl-C, host/run/key_state.h).
net::HttpOptions http_options(const FetchOptions& fetch);

// GETs `url` with http_options(fetch); an answer of 400 and above is a
// failure ("404 Client Error: Not Found for url: ...").
Result<std::string> get_text(const std::string& url, const FetchOptions& fetch);

struct Release {
  std::string tag;          // "tag_name", e.g. "v1.2.0"
  std::string archive_url;  // the zip source archive of the release
};

// Percent-encodes `text` as one path segment (UTF-8 bytes; only ASCII
// letters, digits and "-._~" stay as they are, so "/" becomes "%2F").
std::string encode_path_segment(std::string_view text);

// The project's numeric id, written as text.
Result<std::string> get_project_id(const std::string& api_url, const std::string& project_path,
                                   const FetchOptions& fetch);

// The newest release (the first element of the releases list) and its zip
// source archive: the entry of "assets"."sources" whose "format" is "zip",
// else the first entry.
Result<Release> get_latest_release(const std::string& api_url, const std::string& project_id,
                                   const FetchOptions& fetch);

}  // namespace bx::renewal
