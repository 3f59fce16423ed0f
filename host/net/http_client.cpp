/*
 * Runs HTTP and HTTPS requests through libcurl in two ways: blocking calls (fetch, download) that
 * drive one easy handle on the calling thread, and HttpClient, which drives many transfers with a
 * curl multi handle on the event loop's sockets and timers. Both share a per-transfer State:
 * configure fills in the easy handle, the header, body and progress callbacks gather the answer
 * and enforce the size cap and stop requests, and finish turns curl's result and the State's flags
 * into one Result, committing or discarding a download file. The loop driver posts each outcome to
 * its DoneFn, at most once. FetchAwaiter and HttpBody build coroutine and streaming use on
 * HttpClient::global().
 */
#include "host/net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "host/files/atomic_file.h"
#include "host/run/event_loop.h"
#include "host/settings.h"

namespace bx::net {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Deleters so the easy handle, the header list and the URL handle are released on every return
// path, including the early error returns in configure and check_url.
struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;
struct CurlUrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using CurlUrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

// curl_global_init must run before any curl handle is made; call_once runs it exactly once even
// when first calls race on several threads.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Returns an empty string when the part is absent or curl fails, so callers compare against ""
// without checking for errors.
std::string url_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

bool is_loopback_host(std::string host) {
  host = lower(std::move(host));
  if (host == "localhost") return true;
  // Needs more than two characters, so the bare "[]" is never passed to inet_pton.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr a6{};
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
  }
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

// Used as a fallback when the server's status line carries no reason phrase; codes not listed give
// an empty string.
std::string standard_reason(long code) {
  switch (code) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// Strips spaces, tabs, CR and LF from both ends; " 42\r\n" gives "42", and an all-whitespace view
// gives "".
std::string trim(std::string_view s) {
  const char* ws = " \t\r\n";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

}  // namespace

// ---- one transfer, shared by both drivers ---------------------------------------

struct HttpTransfer::State {
  HttpRequest request;
  HttpOptions options;
  CurlHandle easy;
  SlistHandle header_list;
  // curl writes its detailed message here; zero-filled so it reads as empty when curl wrote
  // nothing.
  char errbuf[CURL_ERROR_SIZE] = {0};
  HttpResponse response;
  long code = 0;  // of the answer whose headers arrived last
  ChunkFn on_chunk;
  DoneFn on_done;
  // Set only for downloads: the body of a successful answer goes to the file, not into
  // response.body.
  std::optional<fs::path> target;
  // Opened lazily at the first body byte to keep, so an error answer never creates a temporary
  // file.
  std::optional<AtomicFile> file;
  Status file_error;
  bool too_large = false;
  std::string bad_head;    // why the answer's head was refused
  bool head_seen = false;  // on_head ran (or had no need to) for the final answer
  bool stopped = false;    // a callback or should_stop asked to stop
  bool cancelled = false;  // cancel() was called
  bool finished = false;
  // Stays null for blocking transfers; HttpTransfer::cancel then only sets the flag.
  HttpClient::Impl* client = nullptr;  // loop-driven transfers
  // Shared with the client and set to false when it is destroyed, so a cancel after that never
  // touches a freed client.
  std::shared_ptr<bool> client_alive;
};

namespace {

// A downloaded body is new content: it never keeps the mode of the file it
// replaces (a download over an executable is not executable).
AtomicOptions downloaded_file() {
  AtomicOptions o;
  o.mode = default_file_mode();
  return o;
}


using State = HttpTransfer::State;

// An answer that states two different lengths (two Content-Length headers,
// or one listing two values) could be framed either way: refused, as
// HTTP/1.1 requires. The same length repeated is accepted.
Status check_length_header(const HttpResponse& head, const std::string& name, const std::string& value) {
  // Compares the name case-insensitively against the lowercase name, so "Content-Length" and
  // "CONTENT-LENGTH" both match.
  auto is_length = [](const std::string& n) {
    static constexpr std::string_view kName = "content-length";
    if (n.size() != kName.size()) return false;
    for (std::size_t i = 0; i < n.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(n[i])) != kName[i]) return false;
    return true;
  };
  if (!is_length(name)) return Status::Ok();
  // Gathers every length from the length headers already kept for this answer plus the incoming
  // one, splitting comma lists. Earlier "5" and incoming "5, 5" give {"5","5","5"} and pass;
  // earlier "5" and incoming "6" fail with "Content-Length 5 and 6".
  std::vector<std::string> lengths;
  auto add = [&](const std::string& v) {
    for (std::size_t from = 0;;) {
      const std::size_t comma = v.find(',', from);
      // For the last item comma is npos; substr clamps the huge count and takes the rest of the
      // string.
      lengths.push_back(trim(std::string_view(v).substr(from, comma - from)));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  };
  for (const auto& [k, v] : head.headers)
    if (is_length(k)) add(v);
  add(value);
  for (const std::string& l : lengths)
    if (l != lengths.front())
      return Status::IOError("the answer states two different lengths (Content-Length " + lengths.front() + " and " +
                             l + ")");
  return Status::Ok();
}

// curl calls this once per head line, the status line and the blank line that ends the head
// included, with the line's CRLF still attached. Returning anything but n makes curl abort the
// transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<State*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // Each status line starts a fresh head, so headers from a redirect or an interim answer are
  // never mixed with the final one.
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer (after a redirect or a "100 Continue"): "HTTP/1.1 404 Not Found".
    t->response.headers.clear();
    t->response.reason.clear();
    t->head_seen = false;
    const auto sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      const auto rest = line.substr(sp1 + 1);
      const auto sp2 = rest.find(' ');
      // "HTTP/1.1 404 Not Found" gives rest "404 Not Found", code 404 and reason "Not Found". For
      // "HTTP/2 200" with no reason, sp2 is npos, atol reads "200" from "200\r\n", and the reason
      // stays empty.
      t->code = std::atol(std::string(rest.substr(0, sp2)).c_str());
      if (sp2 != std::string_view::npos) t->response.reason = trim(rest.substr(sp2 + 1));
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string name = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
    if (Status st = check_length_header(t->response, name, value); !st.ok()) {
      t->bad_head = st.message();
      // finish sees bad_head and reports it together with the URL, ahead of the generic curl
      // error.
      return 0;  // ends the transfer
    }
    t->response.headers.emplace_back(std::move(name), std::move(value));
  }
  return n;
}

// Sticky: once the caller's should_stop returns true, stopped stays set and should_stop is not
// called again.
bool should_stop(State* t) {
  if (t->cancelled || t->stopped) return true;
  if (t->options.should_stop && t->options.should_stop()) t->stopped = true;
  return t->stopped;
}

// Order per chunk: stop check, size cap, error answers kept in memory, on_head once, file write,
// then on_chunk or the in-memory body. Returning less than n makes curl end the transfer with a
// write error, which finish maps to a cause.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<State*>(user);
  const size_t n = size * count;
  if (should_stop(t)) return 0;
  t->response.body_bytes += n;
  // Counts decoded bytes. With max_bytes 1000 and chunks of 600 and 600, the second brings the
  // total to 1200, sets too_large, and none of it is kept.
  if (t->response.body_bytes > t->options.max_bytes) {
    t->too_large = true;
    return 0;  // stops the transfer with a write error
  }
  const std::string_view chunk(data, n);
  // Bodies of 4xx and 5xx answers never reach the file or on_chunk; for a download, finish then
  // refuses the answer through check_status.
  if (t->code >= 400) {
    t->response.body.append(chunk);  // an error answer is kept, never handed on
    return n;
  }
  // head_seen is reset by each status line, so on_head sees only the head of the answer whose body
  // is arriving, once, at its first body chunk.
  if (!t->head_seen) {
    t->head_seen = true;
    if (t->options.on_head) {
      HttpResponse head;
      head.status = t->code;
      head.reason = t->response.reason;
      head.headers = t->response.headers;
      // Checks cancelled again because on_head itself may have called cancel().
      if (!t->options.on_head(head) || t->cancelled) {
        t->stopped = true;
        return 0;
      }
    }
  }
  // The chunk is written to the file before on_chunk sees it, so a progress callback never runs
  // ahead of the data on disk.
  if (t->target) {
    if (!t->file) {
      Result<AtomicFile> f = AtomicFile::create(*t->target, downloaded_file());
      if (!f.ok()) {
        t->file_error = f.status();
        return 0;
      }
      t->file.emplace(std::move(*f));
    }
    if (Status s = t->file->write(chunk); !s.ok()) {
      t->file_error = s;
      return 0;
    }
  }
  // With on_chunk set and no target, the body is streamed only and response.body stays empty.
  if (t->on_chunk) {
    if (!t->on_chunk(chunk) || t->cancelled) {
      t->stopped = true;
      return 0;
    }
  } else if (!t->target) {
    t->response.body.append(chunk);
  }
  return n;
}

// curl calls this periodically even while no data arrives, so a stalled transfer still notices
// cancel() or should_stop; a nonzero return makes curl abort with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return should_stop(static_cast<State*>(user)) ? 1 : 0;
}

std::string default_ca_file() {
  // An empty setting leaves curl's own default bundle in use.
  return Settings::global().get_or(kCaFileSetting, "");
}

// Sets up the easy handle of `t`; fails for a refused address or method.
Status configure(State& t) {
  // check_url runs before any handle exists, so a refused address fails without opening a
  // connection.
  global_init();
  if (Status s = check_url(t.request.url, t.options); !s.ok()) return s;
  const std::string method = t.request.method.empty() ? "GET" : t.request.method;
  // The method goes verbatim into the request line, so whitespace or line breaks in it are
  // refused.
  if (method.find_first_of(" \t\r\n") != std::string::npos) {
    return Status::InvalidArgument("not a request method: " + method);
  }
  t.easy.reset(curl_easy_init());
  if (!t.easy) return Status::IOError("cannot start an HTTP request");
  CURL* c = t.easy.get();
  const HttpOptions& o = t.options;
  curl_easy_setopt(c, CURLOPT_URL, t.request.url.c_str());
  // Only http and https, both for the first request and for redirects; with require_https a
  // redirect may only lead to https.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, o.require_https ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, o.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, o.max_redirects);
  // Certificate and host name checks stay on for every transfer.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // CAINFO replaces the default bundle file; the system's authorities stay
  // trusted through the default certificate folder (CAPATH).
  const std::string ca = o.ca_file ? *o.ca_file : default_ca_file();
  if (!ca.empty()) {
    std::error_code ec;
    // A missing bundle is reported with the setting's name instead of surfacing later as a TLS
    // failure.
    if (!fs::is_regular_file(ca, ec)) {
      return Status::InvalidArgument("certificate bundle not found (" + std::string(kCaFileSetting) + "): " + ca);
    }
    curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  }
  // Each limit is clamped to at least 1, since curl reads 0 as "use the default" or "no check";
  // low_speed_bytes 0 becomes 1 byte per second, keeping the stall check active.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, o.connect_timeout.count())));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, o.low_speed_bytes));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(1, o.low_speed_time.count())));
  if (o.total_timeout) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, o.total_timeout->count())));
  }
  // Lets curl refuse an answer whose declared length already exceeds the cap; finish gives
  // CURLE_FILESIZE_EXCEEDED the same message as too_large.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_bytes));
  // Stops curl from using signals for its timeouts, as needed when curl runs on threads other than
  // the main one.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // errbuf lives in the same State as the easy handle, so it outlasts every curl write into it.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, o.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // gzip/deflate, decoded; the cap counts decoded bytes

  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method != "POST") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // Setting POSTFIELDS turns curl into a POST, so any other method with a body has CUSTOMREQUEST
  // set again afterwards.
  if (method == "POST" || t.request.body) {
    const std::string& body = t.request.body ? *t.request.body : t.request.url;  // any live string when empty
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body ? body.size() : 0));
    // curl does not copy POSTFIELDS; the pointer must come from the State, which outlives the
    // transfer.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_slist* list = nullptr;
  bool has_expect = false;
  for (const auto& [name, value] : t.request.headers) {
    // A colon in the name or a line break anywhere would let one header turn into several lines,
    // so such headers are refused.
    if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      curl_slist_free_all(list);
      return Status::InvalidArgument("not a valid request header: " + name);
    }
    if (lower(name) == "expect") has_expect = true;
    // "Name;" is curl's form for sending a header with an empty value; "Name:" would instead drop
    // the header.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) {
      curl_slist_free_all(list);
      return Status::IOError("cannot start an HTTP request");
    }
    list = next;
  }
  // A caller's own Expect header is left as given.
  if (!has_expect) list = curl_slist_append(list, "Expect:");  // no "100-continue" round trip
  // curl keeps only the pointer, so the list is owned by the State for as long as the easy handle.
  t.header_list.reset(list);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  return Status::Ok();
}

// The outcome of a transfer that curl ended with `rc`. Commits a download.
Result<HttpResponse> finish(State& t, CURLcode rc) {
  // Marked finished and on_chunk cleared first, so no later cancel or callback acts on this
  // transfer again.
  t.finished = true;
  t.on_chunk = nullptr;
  auto fail = [&](Status s) -> Result<HttpResponse> {
    t.file.reset();  // removes the temporary file
    return s;
  };
  // Checked in order of precedence: a cancel wins over everything, then the size cap, file errors,
  // a refused head, a stop from a callback, and only then curl's own code.
  if (t.cancelled) return fail(Status::Cancelled("cancelled"));
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return fail(Status::IOError("answer from " + t.request.url + " is larger than " +
                                std::to_string(t.options.max_bytes) + " bytes"));
  }
  if (!t.file_error.ok()) return fail(t.file_error);
  if (!t.bad_head.empty()) return fail(Status::IOError(t.bad_head + ": " + t.request.url));
  if (t.stopped) return fail(Status::Cancelled("cancelled"));
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    const std::string detail = t.errbuf;
    // curl's detail is appended only when it adds something beyond the generic text for rc.
    if (!detail.empty() && detail != text) text += ": " + detail;
    return fail(Status::IOError(text));
  }
  CURL* c = t.easy.get();
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  t.response.status = code;
  char* effective = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  t.response.url = effective ? effective : t.request.url;
  if (t.response.reason.empty()) t.response.reason = standard_reason(code);
  // A download with an error status is refused and its temporary file removed; a successful empty
  // body still creates an empty file at the target.
  if (t.target) {
    if (Status s = check_status(t.response); !s.ok()) return fail(s);
    if (!t.file) {  // an empty body
      Result<AtomicFile> f = AtomicFile::create(*t.target, downloaded_file());
      if (!f.ok()) return fail(f.status());
      t.file.emplace(std::move(*f));
    }
    // The file is reset whether or not commit succeeds.
    Status s = t.file->commit();
    t.file.reset();
    if (!s.ok()) return s;
  }
  // For fetch, a 4xx or 5xx answer is still an ok Result; callers turn it into an error with
  // check_status.
  return std::move(t.response);
}

// Blocks the calling thread until curl finishes; the State lives for the whole call.
Result<HttpResponse> perform(std::shared_ptr<State> t) {
  if (Status s = configure(*t); !s.ok()) return s;
  const CURLcode rc = curl_easy_perform(t->easy.get());
  return finish(*t, rc);
}

}  // namespace

// The method stays empty, which configure reads as GET.
HttpRequest HttpRequest::get(std::string url, Headers headers) {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}

HttpRequest HttpRequest::post(std::string url, std::string body, Headers headers) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// Case-insensitive; returns the first match or nullptr. The pointer stays valid only while the
// response's headers are unchanged.
const std::string* HttpResponse::header(std::string_view name) const {
  const std::string want = lower(std::string(name));
  for (const auto& [k, v] : headers)
    if (lower(k) == want) return &v;
  return nullptr;
}

Status check_url(const std::string& url, const HttpOptions& options) {
  global_init();
  CurlUrlHandle u(curl_url());
  if (!u || url.empty() || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return Status::InvalidArgument("not a valid address: " + url);
  }
  const std::string scheme = lower(url_part(u.get(), CURLUPART_SCHEME));
  if (scheme == "https") return Status::Ok();
  if (scheme == "http") {
    if (!options.require_https || is_loopback_host(url_part(u.get(), CURLUPART_HOST))) return Status::Ok();
    return Status::InvalidArgument("refusing plain http address (https required): " + url);
  }
  return Status::InvalidArgument("unsupported address scheme: " + url);
}

// Only 400 to 599 fail. A 404 with no reason gives "404 Client Error: Not Found for url: "
// followed by the address.
Status check_status(const HttpResponse& r) {
  if (r.status < 400 || r.status >= 600) return Status::Ok();
  const std::string reason = r.reason.empty() ? standard_reason(r.status) : r.reason;
  return Status::IOError(std::to_string(r.status) + (r.status < 500 ? " Client Error: " : " Server Error: ") + reason +
                         " for url: " + r.url);
}

// Blocking; the body is collected in memory unless on_chunk takes it.
Result<HttpResponse> fetch(const HttpRequest& request, const HttpOptions& options, const ChunkFn& on_chunk) {
  auto t = std::make_shared<State>();
  t->request = request;
  t->options = options;
  t->on_chunk = on_chunk;
  return perform(t);
}

// check_replaceable runs before any network work, so an unusable target fails at once.
Result<HttpResponse> download(const HttpRequest& request, const fs::path& target, const HttpOptions& options,
                              const ChunkFn& on_chunk) {
  auto t = std::make_shared<State>();
  t->request = request;
  t->options = options;
  t->on_chunk = on_chunk;
  t->target = target;
  if (Status s = check_replaceable(target); !s.ok()) return s;
  return perform(t);
}

// ---- the loop driver: curl multi on the loop's sockets and timers ----------------

struct HttpClient::Impl {
  // One socket curl asked us to watch.
  struct Watch {
    explicit Watch(asio::io_context& io) : d(io) {}
    ~Watch() { drop(); }
    // Stops watching (pending waits end as aborted) without closing: curl
    // owns and closes the socket. Done at once when curl lets go of it, so a
    // new socket with the same number is never confused with this one.
    void drop() {
      // Read by wait handlers still queued, which then do nothing.
      dead = true;
      if (d.is_open()) d.release();
    }
    asio::posix::stream_descriptor d;
    // The last poll mask curl asked for; arm reads it when it starts or renews waits.
    int want = 0;  // CURL_POLL_IN / OUT / INOUT
    // At most one outstanding wait per direction.
    bool reading = false, writing = false;
    bool dead = false;
  };

  EventLoop& loop;
  CURLM* multi = nullptr;
  asio::steady_timer timer;
  // Keyed by socket number; an entry is erased as soon as curl removes the socket.
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches;
  // Holds each State while curl uses its easy handle; entries leave in collect or
  // remove_cancelled.
  std::map<CURL*, std::shared_ptr<State>> live;
  // Captured by timer handlers and posted work, and set to false in the destructor so anything
  // running later returns at once.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  // While positive, start and cancel defer their multi-handle changes with loop.post.
  int depth = 0;  // > 0 while curl runs our callbacks

  // curl calls socket_cb and timer_cb with this object, so the Impl must stay at a fixed address
  // while the multi handle exists.
  explicit Impl(EventLoop& l) : loop(l), timer(l.io()) {
    global_init();
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::socket_cb);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::timer_cb);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }

  // Pending transfers are removed without calling their on_done, and their temporary files are
  // discarded before the multi handle is cleaned up.
  ~Impl() {
    *alive = false;
    for (auto& [easy, t] : live) {
      curl_multi_remove_handle(multi, easy);
      t->finished = true;
      t->on_chunk = nullptr;
      t->on_done = nullptr;
      t->file.reset();
    }
    live.clear();
    for (auto& [s, w] : watches) w->drop();
    watches.clear();
    timer.cancel();
    curl_multi_cleanup(multi);
  }

  // CURL_POLL_REMOVE ends the watch; any other mask creates the watch the first time a socket is
  // seen, then records the mask and starts the waits. Returning -1 reports a socket that could not
  // be watched.
  static int socket_cb(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto* self = static_cast<Impl*>(userp);
    if (what == CURL_POLL_REMOVE) {
      auto it = self->watches.find(s);
      if (it != self->watches.end()) {
        it->second->drop();
        self->watches.erase(it);
      }
      return 0;
    }
    auto& w = self->watches[s];
    if (!w) {
      w = std::make_shared<Watch>(self->loop.io());
      boost::system::error_code ec;
      w->d.assign(s, ec);
      if (ec) {
        self->watches.erase(s);
        return -1;
      }
    }
    w->want = what;
    self->arm(s, w);
    return 0;
  }

  // A wait is started only when the mask asks for that direction and none is pending. After each
  // event the handler lets curl act, then renews the wait with the current mask unless curl
  // dropped the socket meanwhile; the copy of w in the handler keeps the Watch alive until the
  // wait ends.
  void arm(curl_socket_t s, const std::shared_ptr<Watch>& w) {
    if ((w->want & CURL_POLL_IN) && !w->reading) {
      w->reading = true;
      w->d.async_wait(asio::posix::stream_descriptor::wait_read, [this, s, w](const boost::system::error_code& ec) {
        w->reading = false;
        if (w->dead || ec) return;
        action(s, CURL_CSELECT_IN);
        if (!w->dead) arm(s, w);
      });
    }
    if ((w->want & CURL_POLL_OUT) && !w->writing) {
      w->writing = true;
      w->d.async_wait(asio::posix::stream_descriptor::wait_write, [this, s, w](const boost::system::error_code& ec) {
        w->writing = false;
        if (w->dead || ec) return;
        action(s, CURL_CSELECT_OUT);
        if (!w->dead) arm(s, w);
      });
    }
  }

  // A negative timeout means curl wants no timer. A new expiry cancels any pending wait, whose
  // handler sees the error and returns, so only the latest timer calls back.
  static int timer_cb(CURLM*, long timeout_ms, void* userp) {
    auto* self = static_cast<Impl*>(userp);
    if (timeout_ms < 0) {
      self->timer.cancel();
      return 0;
    }
    self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer.async_wait([self, alive = self->alive](const boost::system::error_code& ec) {
      if (!*alive || ec) return;
      // CURL_SOCKET_TIMEOUT lets curl run its own timeouts and retries.
      self->action(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  // depth is raised only around curl's own work; collect runs afterwards, outside curl.
  void action(curl_socket_t s, int events) {
    int running = 0;
    ++depth;
    curl_multi_socket_action(multi, s, events, &running);
    --depth;
    collect();
  }

  // Ends the transfers curl has finished.
  void collect() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode rc = msg->data.result;
      auto it = live.find(easy);
      if (it == live.end()) continue;
      std::shared_ptr<State> t = it->second;
      live.erase(it);
      curl_multi_remove_handle(multi, easy);
      deliver(t, finish(*t, rc));
    }
  }

  // on_done is moved out so it runs at most once, and it is posted so the caller's callback never
  // runs inside curl or inside start or cancel. An empty on_done delivers nothing.
  void deliver(const std::shared_ptr<State>& t, Result<HttpResponse> r) {
    DoneFn done = std::move(t->on_done);
    t->on_done = nullptr;
    if (!done) return;
    loop.post([done = std::move(done), r = std::move(r)]() mutable { done(std::move(r)); });
  }

  // A failed add still delivers an error, so the caller always hears back.
  void add(const std::shared_ptr<State>& t) {
    if (t->finished) return;  // cancelled before it was added
    CURLMcode mc = curl_multi_add_handle(multi, t->easy.get());
    if (mc != CURLM_OK) {
      t->finished = true;
      deliver(t, Status::IOError(std::string("cannot start an HTTP request: ") + curl_multi_strerror(mc)));
      return;
    }
    live[t->easy.get()] = t;
  }

  // A second cancel or a cancel after finishing does nothing.
  void cancel(const std::shared_ptr<State>& t) {
    if (t->finished || t->cancelled) return;
    t->cancelled = true;
    t->on_chunk = nullptr;
    if (depth > 0) {
      // Inside curl, which takes no handle away there: the transfer's own
      // callbacks see the flag and stop it, else this does right after.
      loop.post([this, alive = alive, t] {
        if (*alive && !t->finished) remove_cancelled(t);
      });
      return;
    }
    remove_cancelled(t);
  }

  // Since cancelled is set, finish reports Cancelled whatever code it is given, and removes any
  // temporary file.
  void remove_cancelled(const std::shared_ptr<State>& t) {
    auto it = live.find(t->easy.get());
    if (it != live.end()) {
      live.erase(it);
      curl_multi_remove_handle(multi, t->easy.get());
    }
    deliver(t, finish(*t, CURLE_ABORTED_BY_CALLBACK));
  }
};

// Without a live client, such as a blocking fetch on another thread, only the flag is set; on_body
// and on_progress see it and stop the transfer.
void HttpTransfer::cancel() {
  if (!s_ || s_->finished) return;
  if (s_->client && s_->client_alive && *s_->client_alive) {
    s_->client->cancel(s_);
  } else {
    s_->cancelled = true;
  }
}

// A handle without a State counts as finished.
bool HttpTransfer::finished() const { return !s_ || s_->finished; }

HttpClient::HttpClient(EventLoop& loop) : impl_(std::make_unique<Impl>(loop)) {}
HttpClient::~HttpClient() = default;

// One client for the whole process, driven by the global event loop.
HttpClient& HttpClient::global() {
  static HttpClient client(EventLoop::global());
  return client;
}

// Counts transfers added to curl and not yet collected; those waiting for a posted add are not
// counted.
std::size_t HttpClient::running() const { return impl_->live.size(); }

// Never fails directly: a refused target, address or method is delivered through on_done, and a
// handle is returned either way.
std::shared_ptr<HttpTransfer> HttpClient::start(HttpRequest request, HttpOptions options, ChunkFn on_chunk,
                                                DoneFn on_done, std::optional<fs::path> target) {
  auto t = std::make_shared<State>();
  t->request = std::move(request);
  t->options = std::move(options);
  t->on_chunk = std::move(on_chunk);
  t->on_done = std::move(on_done);
  t->target = std::move(target);
  t->client = impl_.get();
  t->client_alive = impl_->alive;
  auto handle = std::make_shared<HttpTransfer>(t);
  Status s = t->target ? check_replaceable(*t->target) : Status::Ok();
  if (s.ok()) s = configure(*t);
  if (!s.ok()) {
    t->finished = true;
    impl_->deliver(t, s);
    return handle;
  }
  if (impl_->depth > 0) {
    // Called from a curl callback: curl takes no new handle there.
    impl_->loop.post([impl = impl_.get(), alive = impl_->alive, t] {
      if (*alive) impl->add(t);
    });
  } else {
    impl_->add(t);
  }
  return handle;
}

// ---- awaitables --------------------------------------------------------------------

FetchAwaiter::~FetchAwaiter() {
  // Destroying the awaiter before the transfer ends cancels it.
  if (transfer) transfer->cancel();
}

// A progress callback is made only for downloads; it counts bytes cumulatively, so chunks of 100
// and 50 report 100 and then 150. The done callback stores the result and resumes the coroutine.
void FetchAwaiter::await_suspend(std::coroutine_handle<> h) {
  ChunkFn chunk;
  if (on_progress && target) {
    chunk = [p = on_progress, bytes = std::uint64_t{0}](std::string_view c) mutable {
      bytes += c.size();
      p(bytes);
      return true;
    };
  }
  transfer = HttpClient::global().start(
      request, options, std::move(chunk),
      [res = result, resume = token.resumer(h)](Result<HttpResponse> r) {
        res->emplace(std::move(r));
        resume();
      },
      target);
}

Result<HttpResponse> FetchAwaiter::await_resume() {
  transfer.reset();
  // An empty result, as after a cancel, reads as Cancelled.
  if (!*result) return Status::Cancelled("cancelled");
  return std::move(**result);
}

// Default options.
FetchAwaiter fetch_async(const HttpRequest& request) { return fetch_async(request, HttpOptions{}); }

FetchAwaiter fetch_async(const HttpRequest& request, const HttpOptions& options) {
  FetchAwaiter a;
  a.request = request;
  a.options = options;
  return a;
}

// Same as the next overload without progress reports.
FetchAwaiter download_async(const HttpRequest& request, const fs::path& target, const HttpOptions& options) {
  return download_async(request, target, options, {});
}

FetchAwaiter download_async(const HttpRequest& request, const fs::path& target, const HttpOptions& options,
                            const std::function<void(std::uint64_t)>& on_progress) {
  // Setting target turns the fetch into a download.
  FetchAwaiter a = fetch_async(request, options);
  a.target = target;
  a.on_progress = on_progress;
  return a;
}

HttpBody::HttpBody(HttpRequest request, HttpOptions options)
    : result_(std::make_shared<std::optional<Result<HttpResponse>>>()) {
  // Chunks are pushed into a channel; returning false once the reader is gone stops the transfer,
  // which then ends as cancelled.
  Channel<std::string> out = chunks_.producer();
  transfer_ = HttpClient::global().start(
      std::move(request), std::move(options),
      [out](std::string_view chunk) mutable {
        if (out.consumer_gone()) return false;
        out.push(std::string(chunk));
        return true;
      },
      [out, res = result_](Result<HttpResponse> r) mutable {
        // A 4xx or 5xx answer fails the channel like a transport error, so a reader never takes an
        // error answer for a complete body.
        Status failure = r.ok() ? check_status(*r) : r.status();
        res->emplace(std::move(r));
        if (failure.ok()) {
          out.close();
        } else {
          out.fail(failure);
        }
      });
}

HttpBody::~HttpBody() {
  // Destroying the body stops a transfer still running.
  if (transfer_) transfer_->cancel();
}

Result<HttpResponse> HttpBody::result() const {
  // Until the transfer is done, the result reads as Cancelled.
  if (!*result_) return Status::Cancelled("cancelled");
  return **result_;
}

}  // namespace bx::net
