// Loopback WebSocket test server over Beast (plain and TLS).
#include "host/testing/ws_test_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace bx::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// Copies everything the memory BIO holds into a string; the BIO still owns the bytes, so the copy
// must be taken before BIO_free.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

// Makes a new P-256 key and a certificate for `host` signed by that same key, with subject and
// issuer both CN=`host`, so the certificate is its own issuer. Returns both as PEM and throws
// std::runtime_error when key generation, an extension or signing fails.
SelfSigned make_self_signed(const std::string& host) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("EVP_EC_gen failed");
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Validity starts an hour back, so a client whose clock is slightly behind already accepts it.
  // It ends a day ahead.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  // Sets `x` as both issuer and subject for the extensions built below.
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  error_code ec;
  net::ip::make_address(host, ec);
  std::string san = ec ? "DNS:" + host : "IP:" + host;
  // CA:TRUE with keyCertSign lets a client load this one certificate as its trust root while the
  // server also presents it as its own.
  for (auto [nid, value] : {std::pair<int, std::string>{NID_subject_alt_name, san},
                            {NID_basic_constraints, "critical,CA:TRUE"},
                            {NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    if (!ext) throw std::runtime_error("X509V3_EXT_conf_nid failed");
    X509_add_ext(x, ext, -1);
    // X509_add_ext stores a copy, so the local extension is freed on every pass.
    X509_EXTENSION_free(ext);
  }
  if (!X509_sign(x, key, EVP_sha256())) throw std::runtime_error("X509_sign failed");
  SelfSigned out;
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  out.cert_pem = bio_text(b);
  BIO_free(b);
  b = BIO_new(BIO_s_mem());
  // The private key is written unencrypted, with no cipher and no password.
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = bio_text(b);
  BIO_free(b);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

namespace {

// Lets the server keep plain and TLS sessions in one list. Impl invokes these only from the io
// thread.
struct SessionBase {
  virtual ~SessionBase() = default;
  virtual void send(std::string data, bool binary) = 0;
  virtual void stream(std::function<bool(std::string&)> next) = 0;
  virtual void close(int code) = 0;
  virtual void drop() = 0;
  virtual bool is_open() const = 0;
  virtual bool finished() const = 0;
};

}  // namespace

// State shared by the test thread and the io thread. Members marked "server thread only" are
// touched only inside io handlers or through call(). The counters are atomic, and `requests` and
// `received` are guarded by `mu`.
struct WsTestServer::Impl : std::enable_shared_from_this<WsTestServer::Impl> {
  net::io_context io;
  // Keeps io.run() from returning while nothing is pending, for example between stop() and
  // start().
  net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
  bool tls = false;
  SelfSigned cert;
  ssl::context ctx{ssl::context::tls_server};
  std::optional<tcp::acceptor> acceptor;
  unsigned short port = 0;
  // Each session reads this once, after its upgrade request arrives, so set_mode() affects only
  // connections whose request comes later.
  std::atomic<Mode> mode{Mode::kNormal};
  std::vector<std::string> greeting;  // server thread only
  std::list<std::shared_ptr<SessionBase>> sessions;  // server thread only
  std::atomic<int> handshakes{0}, unanswered{0}, tcp_accepts{0}, pings{0};
  mutable std::mutex mu;
  std::vector<ServerRequest> requests;
  std::vector<ServerMessage> received;

  // Runs `f` on the io thread and blocks until it is done, returning its result or rethrowing its
  // exception through the future. The caller blocks on fut.get(), so the task captured by
  // reference stays alive. Calling this from the io thread itself would wait forever.
  template <class F>
  auto call(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto fut = task.get_future();
    net::post(io, [&task] { task(); });
    return fut.get();
  }

  void listen() {
    acceptor.emplace(io);
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), port);
    acceptor->open(ep.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    acceptor->bind(ep);
    acceptor->listen();
    port = acceptor->local_endpoint().port();
    // shared_from_this requires Impl to be owned by a shared_ptr, as the constructor's make_shared
    // provides. The loop keeps Impl alive.
    net::co_spawn(io, accept_loop(shared_from_this()), net::detached);
  }

  net::awaitable<void> accept_loop(std::shared_ptr<Impl> self);
};

namespace {

// Handles one connection. kTls selects a TLS or a plain TCP stream under the WebSocket layer.
template <bool kTls>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<kTls>> {
  using Next = std::conditional_t<kTls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  template <class... A>
  explicit Session(WsTestServer::Impl* srv, A&&... a) : srv_(srv), ws_(std::forward<A>(a)...), idle_(ws_.get_executor()) {}

  // Holding `self` keeps the session alive for the whole coroutine. Setting `done_` afterwards
  // lets accept_loop prune it.
  net::awaitable<void> run(std::shared_ptr<Session> self) {
    co_await run_steps();
    done_ = true;
  }

  // Runs TLS handshake (TLS only), upgrade request, record, then refuse or accept, greeting, then
  // the mode's behaviour. Any failure closes the socket.
  net::awaitable<void> run_steps() {
    error_code ec;
    if constexpr (kTls) {
      co_await ws_.next_layer().async_handshake(ssl::stream_base::server, net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return drop();
    }
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    co_await http::async_read(ws_.next_layer(), buf, req, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return drop();
    {
      std::lock_guard<std::mutex> g(srv_->mu);
      ServerRequest r{std::string(req.target()), std::string(req[http::field::origin]),
                      std::string(req[http::field::user_agent]), {}};
      for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      srv_->requests.push_back(std::move(r));
    }
    auto mode = srv_->mode.load();
    // Answers 403 with body "refused", counts the connection as unanswered and closes it.
    if (mode == WsTestServer::Mode::kRefuse || !websocket::is_upgrade(req)) {
      http::response<http::string_body> res{http::status::forbidden, req.version()};
      res.body() = "refused";
      res.keep_alive(false);
      res.prepare_payload();
      co_await http::async_write(ws_.next_layer(), res, net::redirect_error(net::use_awaitable, ec));
      ++srv_->unanswered;
      co_return drop();
    }
    // Only counts pings, since Beast answers them by itself. The callback runs only while a read
    // is in progress.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) ++srv_->pings;
    });
    co_await ws_.async_accept(req, net::redirect_error(net::use_awaitable, ec));
    if (ec) {
      ++srv_->unanswered;
      co_return drop();
    }
    // Counted only after a successful accept. `open_` must be set before the greeting, because
    // enqueue discards items while the session is closed.
    ++srv_->handshakes;
    open_ = true;
    for (const auto& m : srv_->greeting) send(m, false);
    // The close is queued after the greeting, so the greeting messages still go out before the
    // close frame.
    if (mode == WsTestServer::Mode::kHangUp) close(1000);
    // kNoPong never reads, so incoming frames, pings included, are neither seen nor answered. The
    // timer never expires and returns only when drop() cancels it.
    if (mode == WsTestServer::Mode::kNoPong) {
      idle_.expires_at(net::steady_timer::time_point::max());
      co_await idle_.async_wait(net::redirect_error(net::use_awaitable, ec));
    } else {
      beast::flat_buffer in;
      while (true) {
        co_await ws_.async_read(in, net::redirect_error(net::use_awaitable, ec));
        if (ec) break;
        ServerMessage m{beast::buffers_to_string(in.data()), ws_.got_binary()};
        // Empties the buffer so the next message is not appended to this one.
        in.consume(in.size());
        {
          std::lock_guard<std::mutex> g(srv_->mu);
          srv_->received.push_back(m);
        }
        if (mode == WsTestServer::Mode::kEcho) send(std::move(m.data), m.binary);
      }
    }
    open_ = false;
    drop();
  }

  bool finished() const override { return done_; }

  // Starts a separate coroutine that sends text messages. `next` fills `msg` and returns true to
  // have it sent; the coroutine stops when `next` returns false or a write fails.
  void stream(std::function<bool(std::string&)> next) override {
    net::co_spawn(
        ws_.get_executor(),
        [self = this->shared_from_this(), next = std::move(next)]() -> net::awaitable<void> {
          std::string msg;
          error_code ec;
          self->ws_.text(true);
          while (!ec && next(msg))
            co_await self->ws_.async_write(net::buffer(msg), net::redirect_error(net::use_awaitable, ec));
        },
        net::detached);
  }

  void send(std::string data, bool binary) override { enqueue({std::move(data), binary, 0}); }
  void close(int code) override { enqueue({{}, false, code}); }
  void drop() override {
    open_ = false;
    idle_.cancel();
    error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }
  bool is_open() const override { return open_; }

 private:
  struct Item {
    std::string data;
    bool binary;
    int close_code;
  };
  // Items are ignored once the session is closed. A writer coroutine starts only when none is
  // running, because a WebSocket stream allows just one write in progress.
  void enqueue(Item item) {
    if (!open_) return;
    queue_.push_back(std::move(item));
    if (!writing_) {
      writing_ = true;
      net::co_spawn(ws_.get_executor(), writer(this->shared_from_this()), net::detached);
    }
  }
  // Sends queued items in order. A close item ends the loop after the close handshake, and
  // whatever is still queued after a close or an error is discarded.
  net::awaitable<void> writer(std::shared_ptr<Session> self) {
    error_code ec;
    while (!queue_.empty() && !ec) {
      Item item = std::move(queue_.front());
      queue_.pop_front();
      if (item.close_code) {
        co_await ws_.async_close(websocket::close_reason(static_cast<std::uint16_t>(item.close_code)),
                                 net::redirect_error(net::use_awaitable, ec));
        break;
      }
      ws_.binary(item.binary);
      co_await ws_.async_write(net::buffer(item.data), net::redirect_error(net::use_awaitable, ec));
    }
    queue_.clear();
    writing_ = false;
  }

  WsTestServer::Impl* srv_;
  websocket::stream<Next> ws_;
  net::steady_timer idle_;
  std::deque<Item> queue_;
  bool writing_ = false;
  bool open_ = false;
  bool done_ = false;
};

}  // namespace

// Accepts until the acceptor is closed, at which point async_accept fails and the loop ends. Each
// accepted socket gets no_delay and a session of the configured kind, which starts at once.
// Finished sessions are pruned before the new one is added.
net::awaitable<void> WsTestServer::Impl::accept_loop(std::shared_ptr<Impl> self) {
  tcp::acceptor* acc = &*acceptor;
  while (acc->is_open()) {
    error_code ec;
    tcp::socket sock(io);
    co_await acc->async_accept(sock, net::redirect_error(net::use_awaitable, ec));
    if (ec) break;
    ++tcp_accepts;
    sock.set_option(tcp::no_delay(true));
    std::shared_ptr<SessionBase> s;
    if (tls) {
      auto t = std::make_shared<Session<true>>(this, beast::tcp_stream(std::move(sock)), ctx);
      net::co_spawn(io, t->run(t), net::detached);
      s = t;
    } else {
      auto t = std::make_shared<Session<false>>(this, beast::tcp_stream(std::move(sock)));
      net::co_spawn(io, t->run(t), net::detached);
      s = t;
    }
    sessions.remove_if([](const auto& x) { return x->finished(); });
    sessions.push_back(s);
  }
}

WsTestServer::WsTestServer(bool tls, SelfSigned cert) : impl_(std::make_shared<Impl>()) {
  impl_->tls = tls;
  if (tls) {
    impl_->cert = cert.cert_pem.empty() ? make_self_signed("127.0.0.1") : std::move(cert);
    impl_->ctx.use_certificate_chain(net::buffer(impl_->cert.cert_pem));
    impl_->ctx.use_private_key(net::buffer(impl_->cert.key_pem), ssl::context::pem);
  }
  impl_->listen();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// Closes the acceptor and sessions on the io thread first, then releases the work guard, stops the
// context and joins the thread.
WsTestServer::~WsTestServer() {
  impl_->call([impl = impl_.get()] {
    if (impl->acceptor) impl->acceptor->close();
    for (auto& s : impl->sessions) s->drop();
    impl->sessions.clear();
  });
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

unsigned short WsTestServer::port() const { return impl_->port; }

std::string WsTestServer::uri(const std::string& host) const {
  return std::string(impl_->tls ? "wss://" : "ws://") + host + ":" + std::to_string(impl_->port) + "/wskt?list=";
}

const SelfSigned& WsTestServer::cert() const { return impl_->cert; }

void WsTestServer::set_mode(Mode mode) { impl_->mode = mode; }

void WsTestServer::set_greeting(std::vector<std::string> messages) {
  // call() blocks until the lambda has run, so capturing `messages` by reference is enough.
  impl_->call([&] { impl_->greeting = std::move(messages); });
}

// Returns how many open sessions the message was queued for.
int WsTestServer::send_all(const std::string& text) {
  return impl_->call([&] {
    int n = 0;
    for (auto& s : impl_->sessions)
      if (s->is_open()) s->send(text, false), ++n;
    return n;
  });
}

// Only the first open session receives the stream. Returns false when no session is open.
bool WsTestServer::send_stream(std::function<bool(std::string&)> next) {
  return impl_->call([&] {
    for (auto& s : impl_->sessions)
      if (s->is_open()) {
        s->stream(std::move(next));
        return true;
      }
    return false;
  });
}

int WsTestServer::send_binary_all(const std::string& bytes) {
  return impl_->call([&] {
    int n = 0;
    for (auto& s : impl_->sessions)
      if (s->is_open()) s->send(bytes, true), ++n;
    return n;
  });
}

void WsTestServer::close_all(int code) {
  impl_->call([&] {
    for (auto& s : impl_->sessions) s->close(code);
  });
}

// Closes the sockets but leaves the sessions listed. Unlike stop(), the acceptor keeps taking new
// connections.
void WsTestServer::drop_all() {
  impl_->call([&] {
    for (auto& s : impl_->sessions) s->drop();
  });
}

// After this, start() listens again on the same port.
void WsTestServer::stop() {
  impl_->call([&] {
    if (impl_->acceptor) impl_->acceptor->close();
    for (auto& s : impl_->sessions) s->drop();
    impl_->sessions.clear();
  });
}

void WsTestServer::start() {
  impl_->call([&] { impl_->listen(); });
}

// Counts sessions that completed the WebSocket handshake and have not closed since.
int WsTestServer::open_connections() const {
  return impl_->call([&] {
    int n = 0;
    for (auto& s : impl_->sessions) n += s->is_open();
    return n;
  });
}

int WsTestServer::handshakes() const { return impl_->handshakes; }
int WsTestServer::unanswered() const { return impl_->unanswered; }
int WsTestServer::tcp_accepts() const { return impl_->tcp_accepts; }
std::vector<ServerMessage> WsTestServer::received() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->received;
}

int WsTestServer::pings_received() const { return impl_->pings; }

std::vector<ServerRequest> WsTestServer::requests() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->requests;
}

}  // namespace bx::testing
