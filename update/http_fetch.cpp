/*
 * Fetches an address over HTTP(S) with libcurl, after a policy check that allows https anywhere
 * and plain http only to loopback hosts. check_url_allowed parses the address with curl's URL
 * parser and runs the one-time global curl setup that every fetch needs. http_get runs one easy
 * handle per call, with TLS verification, redirects limited to https, and caps on time and body
 * size. Two callbacks fill a shared Transfer record: the body callback enforces the size cap, and
 * the header callback keeps the status line's reason phrase. The curl result and the response code
 * are then turned into the Status text shown to the user.
 */
#include "update/http_fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace bx::renewal {
namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct CurlUrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using CurlUrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// call_once runs curl's global setup once per process even with concurrent callers. http_get
// reaches it through check_url_allowed before it calls curl_easy_init.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An absent or unreadable part comes back as an empty string. The text curl allocates is freed by
// CurlString after it is copied.
std::string url_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return {};
  CurlString owned(out);
  return std::string(owned.get());
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// curl returns IPv6 hosts with their brackets, so "[::1]" is unwrapped and tested as an IPv6
// loopback address. For IPv4, any address whose top octet is 127 matches, for example 127.9.9.9.
// Names other than exactly "localhost" fail because inet_pton accepts only numeric addresses.
bool is_loopback_host(std::string host) {
  host = lower(std::move(host));
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr a6{};
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
  }
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

// Used only when the status line carried no reason phrase; unknown codes give an empty reason.
std::string standard_reason(long code) {
  switch (code) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// http_get passes this record to both callbacks as their user pointer. It lives on http_get's
// stack and outlives the transfer.
struct Transfer {
  std::string body;
  std::string reason;  // reason phrase of the last status line
  std::uint64_t max_bytes = 0;
  bool too_large = false;
};

// Returning a count other than n makes curl abort with a write error. too_large lets http_get tell
// this case apart from other failures. With max_bytes 4096, a chunk that would bring the body to
// 5000 bytes stops the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body.size() + n > t->max_bytes) {
    t->too_large = true;
    return 0;  // stops the transfer with a write error
  }
  t->body.append(data, n);
  return n;
}

// Called for every header line of every response, including redirects. Each status line overwrites
// reason, so the phrase kept is the one from the last response.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // "HTTP/1.1 404 Not Found\r\n": the text after the code.
    const auto sp1 = line.find(' ');
    const auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    // With no second space, the reason stays empty and standard_reason supplies one later.
    t->reason = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
    while (!t->reason.empty() && (t->reason.back() == '\r' || t->reason.back() == '\n')) t->reason.pop_back();
  }
  return n;
}

}  // namespace

Status check_url_allowed(const std::string& url) {
  global_init();
  CurlUrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return Status::InvalidArgument("not a valid address: " + url);
  }
  const std::string scheme = lower(url_part(u.get(), CURLUPART_SCHEME));
  if (scheme == "https") return Status::Ok();
  if (scheme == "http") {
    if (is_loopback_host(url_part(u.get(), CURLUPART_HOST))) return Status::Ok();
    return Status::InvalidArgument("refusing plain http address (https required): " + url);
  }
  return Status::InvalidArgument("unsupported address scheme: " + url);
}

Result<std::string> http_get(const std::string& url, const FetchOptions& options) {
  if (Status s = check_url_allowed(url); !s.ok()) return s;
  CurlHandle h(curl_easy_init());
  if (!h) return Status::IOError("cannot start an HTTP request");

  Transfer t;
  t.max_bytes = options.max_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Only http and https are spoken, and redirects may lead only to https. A redirect to plain http
  // therefore fails with curl's unsupported-protocol error.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Clamped to at least 1 ms, because 0 means no time limit to curl.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, options.timeout.count())));
  // Timeouts then do not rely on signals, which is needed when requests run on several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Refuses early when the server declares a larger body; on_body also covers bodies sent without
  // a declared length.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "brivexpy-update");

  const CURLcode rc = curl_easy_perform(c);
  // Checked before rc, because an abort from on_body shows up in rc as a plain write error.
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return Status::IOError("answer from " + url + " is larger than " + std::to_string(options.max_bytes) + " bytes");
  }
  if (rc != CURLE_OK) {
    // curl's detail text is appended only when it adds something to the generic text for the code.
    std::string detail = errbuf[0] ? errbuf : "";
    std::string text = curl_easy_strerror(rc);
    if (!detail.empty() && detail != text) text += ": " + detail;
    return Status::IOError(text);
  }
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  // Codes below 400 return the body as it is. For example, 404 with phrase "Not Found" becomes
  // "404 Client Error: Not Found for url: ...".
  if (code >= 400 && code < 600) {
    char* effective = nullptr;
    // The effective address is the one reached after redirects. Its text belongs to the handle, so
    // it is copied into the message before h is destroyed.
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string reason = t.reason.empty() ? standard_reason(code) : t.reason;
    return Status::IOError(std::to_string(code) + (code < 500 ? " Client Error: " : " Server Error: ") + reason +
                           " for url: " + (effective ? effective : url));
  }
  return std::move(t.body);
}

}  // namespace bx::renewal
