// The host's one HTTP client (libcurl), for every module.
//
// Every request:
//   - speaks http or https only; any other scheme is refused before
//     connecting, and redirects (followed, at most `max_redirects`) may lead
//     only to http or https (to https only when `require_https`);
//   - checks the TLS peer certificate and host name, against the system's
//     authorities plus the extra bundle `ca_file` (default: the setting
//     "net.ca_file");
//   - gives up when connecting takes longer than `connect_timeout`, when
//     fewer than `low_speed_bytes` per second arrive for `low_speed_time`,
//     and, when set, when the whole transfer takes longer than `total_timeout`;
//   - refuses a body larger than `max_bytes` (announced or received);
//   - refuses an answer that states two different lengths (two
//     Content-Length headers that differ): "the answer states two different
//     lengths (Content-Length 5 and 9): <url>".
//
// Three ways to run one:
//   fetch() / download()              blocking, on the calling thread (any
//                                     thread; for blocking callers such as
//                                     the updater and pool work);
//   HttpClient::start()               on the event loop (curl's multi
//                                     interface driven by the loop's Asio
//                                     sockets and timers), with a per-chunk
//                                     callback and cancellation;
//   co_await fetch_async(...),        the same, as awaitables for stream
//   co_await download_async(...),     bodies (host/run/stream.h); open_body()
//   open_body(...) + next()           hands the body chunk by chunk:
//
//   auto body = net::open_body(net::HttpRequest::get(url));
//   while (auto chunk = co_await body.next()) co_yield Value(*chunk);
//   Result<net::HttpResponse> end = body.result();
//
// Failures come back as a non-ok Status whose message is shown to the user:
// the transfer error ("Timeout was reached: ...", "SSL peer certificate or
// SSH remote key was not OK: ..."), "answer from <url> is larger than <n>
// bytes", "cancelled", or a refused address. An answer of 400..599 is not a
// failure of fetch(): check_status() turns it into
// "<code> Client Error: <reason> for url: <url>" (or "Server Error"). A
// download, which must not store an error page, fails with that message.
#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/status.h"
#include "host/run/channel.h"
#include "host/run/stream.h"

namespace bx {
class EventLoop;
class Settings;
}  // namespace bx

namespace bx::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", "PUT", "DELETE", "HEAD", ...
  std::string url;
  Headers headers;              // sent as given ("Content-Type", "Authorization", ...)
  std::optional<std::string> body;  // sent when set (a POST without one sends "")

  static HttpRequest get(std::string url, Headers headers = {});
  static HttpRequest post(std::string url, std::string body, Headers headers = {});
};

struct HttpResponse;

struct HttpOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // The transfer stops when fewer than low_speed_bytes per second arrive for
  // low_speed_time (a stalled peer).
  std::chrono::seconds low_speed_time{60};
  long low_speed_bytes = 1;
  // Limit for the whole request (connecting, waiting, receiving); none when
  // unset, as a long download or a chat stream may take any time.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Bodies larger than this are refused (the transfer is stopped).
  std::uint64_t max_bytes = 64ull << 20;
  bool follow_redirects = true;
  long max_redirects = 10;
  // https only: plain http is refused except to a loopback host
  // (127.0.0.0/8, ::1, "localhost"), and redirects may lead only to https.
  bool require_https = false;
  // Extra certificate authorities (PEM bundle), trusted besides the system's.
  // Unset: the setting "net.ca_file" (empty: none).
  std::optional<std::string> ca_file;
  std::string user_agent = "brivexpy";
  // Polled while the transfer runs (about every second and with each piece
  // of the body); true stops it as cancelled (Ctrl-C, a closed dialog).
  std::function<bool()> should_stop;
  // Called once with the final answer's status, reason and headers (no body)
  // when its first piece of body arrives, before that piece is handed on or
  // stored; only for answers below 400. False stops the transfer as
  // cancelled. An answer without a body never calls it: the caller sees its
  // head in the response. Runs where the transfer's callbacks run.
  std::function<bool(const HttpResponse& head)> on_head;
};

struct HttpResponse {
  long status = 0;        // of the final answer (after redirects)
  std::string reason;     // its reason phrase ("Not Found"), possibly empty
  Headers headers;        // of the final answer, names as sent
  std::string body;       // the body, unless handed to a chunk callback or file
  std::string url;        // the final address (after redirects)
  std::uint64_t body_bytes = 0;  // bytes of the final answer's body received

  // The first header named `name` (any case), or nullptr.
  const std::string* header(std::string_view name) const;
};

// Ok when `url` is an absolute http or https address that `options` allow;
// InvalidArgument naming the address otherwise. Nothing is sent.
Status check_url(const std::string& url, const HttpOptions& options = {});

// Ok for an answer below 400; else "<code> Client Error: <reason> for url:
// <url>" (400..499) or "<code> Server Error: ..." (500..599) as an IOError.
Status check_status(const HttpResponse& response);

// Called with each piece of the final answer's body as it arrives (only for
// answers below 400; an error answer's body is kept in HttpResponse::body).
// Return false to stop: the transfer then ends as cancelled.
using ChunkFn = std::function<bool(std::string_view chunk)>;

// ---- blocking ---------------------------------------------------------------

// Runs `request` on the calling thread and returns the answer with its whole
// body (or with an empty body when `on_chunk` is given: it received it).
// Never call it on the loop thread from a stream body: use fetch_async().
Result<HttpResponse> fetch(const HttpRequest& request, const HttpOptions& options = {},
                           const ChunkFn& on_chunk = {});

// Runs `request` and stores the body in `target` through the atomic writer
// (host/files/atomic_file.h): the file appears only once the whole body arrived
// with an answer below 400. A failed or stopped download leaves `target` as
// it was and no temporary file. The response's body is empty on success.
Result<HttpResponse> download(const HttpRequest& request, const std::filesystem::path& target,
                              const HttpOptions& options = {}, const ChunkFn& on_chunk = {});

// ---- on the event loop --------------------------------------------------------

// One transfer started by HttpClient::start(). Loop thread only.
class HttpTransfer {
 public:
  // Stops the transfer now (no callback runs any more, a download's
  // temporary file is removed); on_done then gets "cancelled" from a posted
  // handler. No effect once finished.
  void cancel();
  bool finished() const;
  struct State;
  explicit HttpTransfer(std::shared_ptr<State> s) : s_(std::move(s)) {}

 private:
  std::shared_ptr<State> s_;
};

using DoneFn = std::function<void(Result<HttpResponse>)>;

// The transfers of one event loop, run by curl's multi interface on the
// loop's sockets and timers. Loop thread only (construct it there too).
class HttpClient {
 public:
  explicit HttpClient(EventLoop& loop);
  ~HttpClient();  // stops every transfer still running; no callback runs
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The client of EventLoop::global(), which stream bodies use.
  static HttpClient& global();

  // Starts `request`. `on_chunk` (optional) gets the body as it arrives;
  // `on_done` gets the answer (body empty when on_chunk took it) or the
  // failure, exactly once, on the loop thread, never from inside start() or
  // cancel(). With `target` set the body goes to that file as download()
  // describes. Callbacks run on the loop thread and may call cancel().
  std::shared_ptr<HttpTransfer> start(HttpRequest request, HttpOptions options, ChunkFn on_chunk, DoneFn on_done,
                                      std::optional<std::filesystem::path> target = std::nullopt);
  // Transfers running now.
  std::size_t running() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- awaitables for stream bodies ------------------------------------------------

// co_await: the answer (whole body) or the failure. When the stream is closed
// while it waits, the transfer is cancelled.
struct FetchAwaiter {
  HttpRequest request;
  HttpOptions options;
  std::optional<std::filesystem::path> target;
  std::function<void(std::uint64_t bytes)> on_progress;  // downloads only
  std::shared_ptr<std::optional<Result<HttpResponse>>> result =
      std::make_shared<std::optional<Result<HttpResponse>>>();
  std::shared_ptr<HttpTransfer> transfer;
  ResumeToken token;
  FetchAwaiter() = default;
  FetchAwaiter(FetchAwaiter&&) = default;
  ~FetchAwaiter();
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h);
  Result<HttpResponse> await_resume();
};
// Build the request (and options) before the co_await and pass them by name:
// g++ 12 mishandles temporaries that own memory inside a co_await expression
// (see host/run/stream.h), so these take references and have no default
// arguments that would create one.
FetchAwaiter fetch_async(const HttpRequest& request);
FetchAwaiter fetch_async(const HttpRequest& request, const HttpOptions& options);
// The body goes to `target` as download() describes; `on_progress` (a named
// std::function, not a lambda converted inside the co_await) is called on
// the loop with the bytes received so far; it must not resume or close
// streams (it runs inside the transfer).
FetchAwaiter download_async(const HttpRequest& request, const std::filesystem::path& target,
                            const HttpOptions& options);
FetchAwaiter download_async(const HttpRequest& request, const std::filesystem::path& target,
                            const HttpOptions& options, const std::function<void(std::uint64_t)>& on_progress);

// A running request whose body a stream body reads chunk by chunk. Its
// destruction (the stream closed) cancels the transfer.
class HttpBody {
 public:
  HttpBody(HttpRequest request, HttpOptions options);
  HttpBody(HttpBody&&) = default;
  ~HttpBody();
  // The next piece of the body; nullopt at the end. When the request failed
  // (transfer error, size cap, or an answer of 400 and above, which hands no
  // pieces) it throws ChannelError with the failure's message once the
  // pieces before it were taken; result() then holds the failure or the
  // error answer.
  Channel<std::string>::NextAwaiter next() { return chunks_.next(); }
  // Pieces received and not yet taken: next() returns the first of them
  // without waiting.
  std::size_t queued() const { return chunks_.queued(); }
  // Once next() ended (nullopt or ChannelError): the answer (empty body, or
  // the error answer's body) or the transfer's failure. Before that: Cancelled.
  Result<HttpResponse> result() const;

 private:
  Channel<std::string> chunks_;
  std::shared_ptr<std::optional<Result<HttpResponse>>> result_;
  std::shared_ptr<HttpTransfer> transfer_;
};
inline HttpBody open_body(HttpRequest request, HttpOptions options = {}) {
  return HttpBody(std::move(request), std::move(options));
}

// The CA bundle setting's key.
inline constexpr char kCaFileSetting[] = "net.ca_file";

}  // namespace bx::net
