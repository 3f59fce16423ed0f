/*
 * Runs an http or https GET through libcurl's easy interface, giving the caller the final answer's
 * head once and then each body piece, while polling a cancel flag. get checks the scheme, then
 * shares one Transfer on its stack with three C callbacks by user pointer: on_header keeps the
 * last header block's length, on_body asks on_head before the first piece and passes pieces to
 * on_chunk, and on_progress polls the flag. A callback's refusal is kept in stopped and returned
 * in place of curl's own code.
 */
#include "tools/http_get.h"

#include <curl/curl.h>

#include <mutex>

namespace bx::tools {
namespace {

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Lives on get's stack, so the callbacks may use it only during curl_easy_perform.
struct Transfer {
  CURL* curl = nullptr;
  const HttpGetClient::OnHead* on_head = nullptr;
  const HttpGetClient::OnChunk* on_chunk = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  std::optional<std::string> content_length;  // of the last header block
  bool headed = false;
  Status stopped;  // why our callbacks stopped the transfer

  // The first call asks on_head with the response code and the last block's length and keeps its
  // verdict; later calls return whether stopped is still ok, which on_chunk may since have
  // changed.
  bool head() {
    if (headed) return stopped.ok();
    headed = true;
    HttpHead h;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &h.status);
    h.content_length = content_length;
    stopped = (*on_head)(h);
    return stopped.ok();
  }
};

// Drops trailing CR, LF, space and tab, then leading space and tab: " 1234\r\n" gives "1234".
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  std::size_t b = s.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b);
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) t->content_length.reset();  // a new response (after a redirect)
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // Header names match without regard to case.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length") t->content_length = trim(line.substr(colon + 1));
  }
  return size * n;
}

// Returning less than the piece size makes curl end with a write error, so stopped must hold the
// real reason for get to return.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->head()) return 0;
  t->stopped = (*t->on_chunk)(std::string_view(data, size * n));
  return t->stopped.ok() ? size * n : 0;
}

// A non-zero return makes curl abort with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancel->load() ? 1 : 0;
}

class CurlGetClient : public HttpGetClient {
 public:
  Status get(const std::string& url, const OnHead& on_head, const OnChunk& on_chunk,
             const std::atomic<bool>& cancel) override {
    if (Status s = check_http_url(url); !s.ok()) return s;
    // curl_global_init runs once per process, guarded against concurrent first calls.
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
    if (!curl) return Status::IOError("cannot start an HTTP transfer");
    Transfer t;
    t.curl = curl.get();
    t.on_head = &on_head;
    t.on_chunk = &on_chunk;
    t.cancel = &cancel;
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirect targets are held to the same two schemes, so a redirect to ftp fails.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer slower than 1 byte per second for 60 seconds is aborted.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 16384L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Without this curl never calls on_progress, and cancel would go unseen.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    const CURLcode rc = curl_easy_perform(c);
    // A refusal by the callbacks wins over curl's code, which for it is only a write error.
    if (!t.stopped.ok()) return t.stopped;
    if (rc == CURLE_ABORTED_BY_CALLBACK) return Status::Cancelled("download cancelled");
    if (rc != CURLE_OK) return Status::IOError(error[0] ? error : curl_easy_strerror(rc));
    if (!t.head()) return t.stopped;  // an empty body: the head was not seen yet
    return Status::Ok();
  }
};

}  // namespace

Status check_http_url(const std::string& url) {
  auto scheme_end = url.find("://");
  std::string scheme = scheme_end == std::string::npos ? std::string() : url.substr(0, scheme_end);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https")
    return Status::InvalidArgument("only http and https addresses can be downloaded: " + url);
  return Status::Ok();
}

std::unique_ptr<HttpGetClient> make_curl_get_client() { return std::make_unique<CurlGetClient>(); }

}  // namespace bx::tools
