/*
 * Implements a Chrome DevTools Protocol client. parse_devtools_message() sorts one text frame into
 * a reply, an event or an invalid message, and parse_target_list() reads the endpoint's /json/list
 * answer. DevToolsSession::open() connects a WsConnection and spawns read_loop(), which holds a
 * shared_ptr to the session until the connection ends. call() takes the next id, registers a
 * Pending whose timer is armed with the command's time limit, sends the frame and sleeps on that
 * timer; deliver() matches a reply to its Pending by id, fills it and cancels the timer, and
 * fail_all() does the same for every waiting command when the connection ends.
 */
#include "host/net/devtools.h"

#include <utility>  // before Asio's coroutine headers (Boost 1.74)

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/files/json_read.h"
#include "host/log.h"
#include "host/net/websocket.h"

namespace asio = boost::asio;
using nlohmann::json;

namespace bx::net {

DevToolsMessage parse_devtools_message(std::string_view text) {
  DevToolsMessage m;
  // A parse failure becomes kInvalid with a reason, so a malformed frame never throws out of the
  // reader.
  Result<json> parsed = parse_json_bounded(text, "a DevTools message");
  if (!parsed.ok()) {
    m.problem = "not JSON";
    return m;
  }
  json j = std::move(*parsed);
  if (!j.is_object()) {
    m.problem = "not a JSON object";
    return m;
  }
  auto id = j.find("id");
  // With no "id", a string "method" makes an event: {"method":"Page.loadEventFired"} gives kEvent
  // with that name.
  if (id == j.end()) {
    auto method = j.find("method");
    if (method == j.end() || !method->is_string()) {
      m.problem = "neither a reply nor an event";
      return m;
    }
    m.kind = DevToolsMessage::Kind::kEvent;
    m.method = method->get<std::string>();
    return m;
  }
  // An id such as 1.5 or "7" makes the message invalid rather than matching no command.
  if (!id->is_number_integer()) {
    m.problem = "id is not an integer";
    return m;
  }
  m.id = id->get<std::int64_t>();
  // An "error" member is checked before "result", so a reply that carries both is treated as an
  // error.
  if (auto err = j.find("error"); err != j.end()) {
    if (!err->is_object()) {
      m.problem = "error is not an object";
      return m;
    }
    m.is_error = true;
    if (auto c = err->find("code"); c != err->end() && c->is_number_integer()) {
      // Codes are small negative numbers; anything outside int is clamped.
      auto v = c->get<std::int64_t>();
      // For example, -32601 is kept as it is, while 10000000000 becomes INT32_MAX.
      m.error_code = v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
    }
    if (auto s = err->find("message"); s != err->end() && s->is_string()) m.error_message = s->get<std::string>();
    // For example, message "Invalid parameters" and data "nodeId" give "Invalid parameters;
    // nodeId".
    if (auto d = err->find("data"); d != err->end() && d->is_string()) m.error_message += "; " + d->get<std::string>();
    m.kind = DevToolsMessage::Kind::kReply;
    return m;
  }
  auto result = j.find("result");
  // A reply such as {"id":3} with no result is a success with an empty object.
  if (result == j.end()) {
    m.result = json::object();
  } else if (!result->is_object()) {
    m.problem = "result is not an object";
    return m;
  } else {
    m.result = std::move(*result);
  }
  m.kind = DevToolsMessage::Kind::kReply;
  return m;
}

namespace {
// Gives "" for a missing or non-string member; an "id" read this way skips its entry.
std::string text_member(const json& o, const char* name) {
  auto it = o.find(name);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

Result<std::vector<DevToolsTarget>> parse_target_list(std::string_view body) {
  Result<json> parsed = parse_json_bounded(body, "the target list");
  if (!parsed.ok() || !parsed->is_array()) return Status::InvalidArgument("the target list is not a JSON array");
  const json& j = *parsed;
  std::vector<DevToolsTarget> out;
  for (const auto& e : j) {
    // One non-object entry fails the whole list, while an entry without a text id is only skipped.
    if (!e.is_object()) return Status::InvalidArgument("the target list holds a non-object");
    DevToolsTarget t;
    t.id = text_member(e, "id");
    if (t.id.empty()) continue;
    t.type = text_member(e, "type");
    t.title = text_member(e, "title");
    t.url = text_member(e, "url");
    t.ws_url = text_member(e, "webSocketDebuggerUrl");
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<DevToolsTarget> page_targets(const std::vector<DevToolsTarget>& targets) {
  std::vector<DevToolsTarget> pages;
  for (const auto& t : targets)
    if (t.type == "page") pages.push_back(t);
  return pages;
}

DevToolsEndpoint::DevToolsEndpoint(std::string base) : base_(std::move(base)) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}
HttpRequest DevToolsEndpoint::version_request() const { return HttpRequest::get(base_ + "/json/version"); }
HttpRequest DevToolsEndpoint::list_request() const { return HttpRequest::get(base_ + "/json/list"); }
HttpOptions DevToolsEndpoint::options() {
  HttpOptions o;
  o.connect_timeout = std::chrono::seconds(5);
  o.total_timeout = std::chrono::seconds(10);
  // Caps the HTTP answer at 16 MiB (16 << 20 bytes), and redirects are not followed.
  o.max_bytes = 16u << 20;
  o.follow_redirects = false;
  return o;
}

// A command waiting for its reply: the caller sleeps on `timer` (set to the
// time limit) and the reader cancels it once the reply or the end came.
struct DevToolsSession::Pending {
  // The timer runs on the session's executor, the same one the reader and call() run on.
  explicit Pending(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool done = false;
  json result;
  std::exception_ptr error;
};

std::shared_ptr<DevToolsSession> DevToolsSession::create(asio::any_io_executor ex, std::string ws_url,
                                                         DevToolsOptions options) {
  // The constructor is private, so every session lives in a shared_ptr, which shared_from_this()
  // in open(), call() and read_loop() needs.
  return std::shared_ptr<DevToolsSession>(new DevToolsSession(std::move(ex), std::move(ws_url), options));
}

DevToolsSession::DevToolsSession(asio::any_io_executor ex, std::string ws_url, DevToolsOptions options)
    : ex_(std::move(ex)), ws_url_(std::move(ws_url)), options_(options) {}

DevToolsSession::~DevToolsSession() {
  // Aborts the connection if the session is destroyed while it still holds one.
  if (ws_) ws_->abort();
}

asio::awaitable<void> DevToolsSession::open() {
  // The flag is set before the first suspension, so a second open() throws even while the first is
  // still connecting.
  if (opened_) throw std::logic_error("DevTools session opened twice");
  opened_ = true;
  std::string error;
  auto address = parse_ws_address(ws_url_, &error);
  if (!address) throw std::runtime_error("bad DevTools address " + ws_url_ + ": " + error);
  WsSettings settings;
  settings.open_timeout = options_.open_timeout;
  settings.max_message_size = options_.max_message_size;
  // Pings are off (0 ms); every command has its own time limit instead.
  settings.ping_interval = std::chrono::milliseconds(0);  // a local peer; replies have their own limit
  ws_ = WsConnection::create(ex_, std::move(*address), settings, [](log::Level level, const std::string& text) {
    log::write(level, "devtools: " + text);
  });
  co_await ws_->open();
  // Set only after the handshake succeeded; if open() throws, call() keeps failing with "not
  // connected".
  started_ = true;
  // The reader runs detached and holds its own reference, so the session outlives the caller's
  // pointer until the connection ends.
  asio::co_spawn(ex_, [self = shared_from_this()] { return self->read_loop(); }, asio::detached);
}

asio::awaitable<void> DevToolsSession::read_loop() {
  auto self = shared_from_this();  // the reader keeps the session until the connection ends
  std::string why = "connection closed";
  try {
    for (;;) {
      WsMessage m = co_await ws_->read();
      // Only text frames are parsed; binary frames are read and ignored.
      if (!m.binary) deliver(m.data);
    }
  } catch (const std::exception& e) {
    why = e.what();
  }
  // Marked stopped and the reason stored before pending commands fail, so a call made after this
  // throws at once with the same reason.
  started_ = false;
  end_reason_ = why;
  fail_all(why);
  co_await ws_->shutdown();
}

void DevToolsSession::deliver(std::string_view text) {
  DevToolsMessage m = parse_devtools_message(text);
  if (m.kind == DevToolsMessage::Kind::kEvent) {
    // Events are only counted, so a flood of them never queues up in memory.
    ++events_dropped_;
    return;
  }
  if (m.kind != DevToolsMessage::Kind::kReply) {
    log::write(log::Level::kDebug, "devtools: ignored a message: " + m.problem);
    return;
  }
  auto it = pending_.find(m.id);
  // An unknown id is a reply to a command that already timed out and was erased, so it is dropped.
  if (it == pending_.end()) return;  // a reply after its time limit
  auto p = it->second;
  pending_.erase(it);
  // done is set before the cancel wakes the caller, which then reads this reply instead of
  // reporting a timeout.
  p->done = true;
  if (m.is_error) p->error = std::make_exception_ptr(DevToolsError(m.error_code, m.error_message));
  else p->result = std::move(m.result);
  p->timer.cancel();
}

void DevToolsSession::fail_all(const std::string& why) {
  // The map is emptied first, so fail_all() fails each waiting command exactly once.
  auto pending = std::exchange(pending_, {});
  for (auto& [id, p] : pending) {
    p->done = true;
    p->error = std::make_exception_ptr(DevToolsError(0, "DevTools connection lost: " + why));
    p->timer.cancel();
  }
}

asio::awaitable<json> DevToolsSession::call(std::string_view method_name) {
  // A static empty object, so the reference passed on stays valid across the call's suspensions.
  static const json kNone = json::object();
  co_return co_await call(method_name, kNone);
}

asio::awaitable<json> DevToolsSession::call(std::string_view method_name, const json& params) {
  // Keeps the session alive while this command is suspended.
  auto self = shared_from_this();
  const std::string method(method_name);
  if (!started_)
    throw DevToolsError(0, "DevTools connection lost: " + (end_reason_.empty() ? "not connected" : end_reason_));
  // Ids start at 1 and only grow, so each command in this session has its own id.
  const std::int64_t id = ++next_id_;
  auto p = std::make_shared<Pending>(ex_);
  p->timer.expires_after(options_.command_timeout);
  // Registered before sending, so a reply that arrives while send() is still suspended finds its
  // Pending.
  pending_[id] = p;
  json frame = json::object();
  frame["id"] = id;
  frame["method"] = method;
  frame["params"] = params;
  // The replace handler substitutes invalid UTF-8 in strings instead of making dump() throw.
  std::string text = frame.dump(-1, ' ', false, json::error_handler_t::replace);
  try {
    co_await ws_->send(std::move(text));
  } catch (const std::exception& e) {
    pending_.erase(id);
    throw DevToolsError(0, "DevTools connection lost: " + std::string(e.what()));
  }
  // The reply may have come while the frame went out: wait only if not.
  if (!p->done) {
    boost::system::error_code ec;
    // redirect_error turns the cancel from deliver() or fail_all() into an error code, so both the
    // cancel and the timer's expiry simply resume here.
    co_await p->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // Still not done means the timer expired; erasing the entry makes a late reply be dropped, and
  // the error carries code -1.
  if (!p->done) {
    pending_.erase(id);
    throw DevToolsError(-1, method + ": no reply within " + std::to_string(options_.command_timeout.count()) + " ms");
  }
  if (p->error) std::rethrow_exception(p->error);
  co_return std::move(p->result);
}

void DevToolsSession::close() {
  // Only asks for the close; the reader then ends and fails every pending command.
  if (ws_) ws_->request_close();
}

}  // namespace bx::net
