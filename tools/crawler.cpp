#include "tools/crawler.h"

#include <utility>  // before Asio's coroutine headers (Boost 1.74)

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <iostream>
#include <memory>
#include <exception>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/cell_array.h"
#include "core/status.h"
#include "host/files/json_read.h"
#include "host/run/event_loop.h"
#include "host/run/key_state.h"
#include "host/net/asio_await.h"
#include "host/net/devtools.h"
#include "host/net/http_client.h"
#include "tools/devtools.h"

namespace asio = boost::asio;
using nlohmann::json;

namespace bx::tools {

std::string click_script(const std::string& xpath) {
  return "document.evaluate(" + json(xpath).dump(-1, ' ', false, json::error_handler_t::replace) +
         ", document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.click();";
}

namespace {

// What one stream holds between passes: the endpoint, the tab watched and
// our connection to it (closed when the stream goes).
struct Watch {
  explicit Watch(const std::string& url) : endpoint(url) {}
  ~Watch() {
    if (session) session->close();
  }
  net::DevToolsEndpoint endpoint;
  std::shared_ptr<net::DevToolsSession> session;
  std::string tab_id;
};

// The rows a stream has collected: distinct by their text form, in the order
// first read, at most kMaxCollectedRows of them.
struct Collector {
  bool keep = true;
  std::size_t cap = kMaxCollectedRows;
  std::unordered_set<std::string> seen;  // digests of the rows' text forms
  std::vector<Row> all;
  std::string current_md5;

  void add(const Row& row) {
    if (!keep || all.size() >= cap) return;
    if (seen.insert(md5_hex(text_form(row))).second) all.push_back(row);
  }
  // True (and the digest stored) when `rows` differ from the rows last yielded.
  bool changed(const std::vector<Row>& rows) { return changed_digest(rows_md5(rows)); }
  // The same for a text shown in place of the rows (no row list's digest
  // equals it, so the next rows are yielded).
  bool changed_to(const std::string& text) { return changed_digest("text:" + text); }
  bool changed_digest(std::string d) {
    if (d == current_md5) return false;
    current_md5 = std::move(d);
    return true;
  }
};

CellArray status_value(const std::string& text) { return CellArray::from_rows({{Value(text)}}); }

CellArray rows_value(const std::vector<Row>& rows) {
  std::vector<std::vector<Value>> cells;
  cells.reserve(rows.size());
  for (const Row& r : rows) cells.emplace_back(r.begin(), r.end());
  return CellArray::from_rows(cells);
}

asio::any_io_executor loop_executor() { return EventLoop::global().io().get_executor(); }

// One HTTP request through the host's client, from an Asio coroutine.
asio::awaitable<Result<net::HttpResponse>> http_get(net::HttpRequest request, net::HttpOptions options) {
  struct Wait {
    explicit Wait(const asio::any_io_executor& ex) : timer(ex) {}
    asio::steady_timer timer;
    std::optional<Result<net::HttpResponse>> result;
  };
  auto wait = std::make_shared<Wait>(co_await asio::this_coro::executor);
  wait->timer.expires_at(asio::steady_timer::time_point::max());
  net::HttpClient::global().start(std::move(request), std::move(options), {}, [wait](Result<net::HttpResponse> r) {
    wait->result.emplace(std::move(r));
    wait->timer.cancel();
  });
  if (!wait->result) {
    boost::system::error_code ec;
    co_await wait->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return std::move(*wait->result);
}

// The endpoint answers as a DevTools endpoint, or the reason it does not.
asio::awaitable<void> check_endpoint(net::DevToolsEndpoint endpoint) {
  auto answer = co_await http_get(endpoint.version_request(), net::DevToolsEndpoint::options());
  if (!answer.ok()) throw std::runtime_error(answer.status().message());
  Status s = net::check_status(*answer);
  if (!s.ok()) throw std::runtime_error(s.message());
  Result<json> j = parse_json_bounded(answer->body, "/json/version");
  if (!j.ok() || !j->is_object() || !j->contains("Browser"))
    throw std::runtime_error("not a DevTools endpoint (no browser in /json/version)");
}

// The endpoint's tabs (page targets), in listed order.
asio::awaitable<std::vector<net::DevToolsTarget>> list_tabs(net::DevToolsEndpoint endpoint) {
  auto answer = co_await http_get(endpoint.list_request(), net::DevToolsEndpoint::options());
  if (!answer.ok()) throw std::runtime_error(answer.status().message());
  Status s = net::check_status(*answer);
  if (!s.ok()) throw std::runtime_error(s.message());
  auto targets = net::parse_target_list(answer->body);
  if (!targets.ok()) throw std::runtime_error(targets.status().message());
  co_return net::page_targets(*targets);
}

// Starts a connection to `tab` and enables the Network and DOM domains.
asio::awaitable<std::shared_ptr<net::DevToolsSession>> attach(net::DevToolsTarget tab) {
  if (tab.ws_url.empty()) throw std::runtime_error("the tab " + tab.id + " offers no DevTools connection");
  auto session = net::DevToolsSession::create(co_await asio::this_coro::executor, tab.ws_url);
  co_await session->open();
  co_await session->call("Network.enable");
  co_await session->call("DOM.enable");
  co_return session;
}

// The root node of the page's current document (DOM.getDocument's "root").
asio::awaitable<json> document_root(std::shared_ptr<net::DevToolsSession> session) {
  json doc = co_await session->call("DOM.getDocument");
  auto root = doc.find("root");
  if (root == doc.end() || !root->is_object()) throw std::runtime_error("DOM.getDocument: the reply has no root");
  co_return std::move(*root);
}

asio::awaitable<std::string> document_url(std::shared_ptr<net::DevToolsSession> session) {
  json root = co_await document_root(session);
  auto url = root.find("documentURL");
  if (url == root.end()) throw std::runtime_error("DOM.getDocument: the root has no documentURL");
  co_return url->is_string() ? url->get<std::string>() : url->dump();
}

// Which document the page holds now: its root's backend node id, which no
// document that replaces it (a reload, a navigation) shares.
asio::awaitable<std::int64_t> document_id(std::shared_ptr<net::DevToolsSession> session) {
  json root = co_await document_root(session);
  auto id = root.find("backendNodeId");
  if (id == root.end() || !id->is_number_integer())
    throw std::runtime_error("DOM.getDocument: the root has no backendNodeId");
  co_return id->get<std::int64_t>();
}

// Whether the page's current document has been parsed whole (its readyState
// is past "loading"). An error reply counts as not yet: the document being
// asked went away under the question (a navigation took its context).
asio::awaitable<bool> document_parsed(std::shared_ptr<net::DevToolsSession> session) {
  json params = json::object();
  params["expression"] = "document.readyState";
  params["returnByValue"] = true;
  std::optional<json> reply;
  try {
    reply = co_await session->call("Runtime.evaluate", params);
  } catch (const net::DevToolsError& e) {
    if (!session->started() || e.code() == 0 || e.code() == -1) throw;
  }
  if (!reply) co_return false;
  auto result = reply->find("result");
  if (result == reply->end() || !result->is_object()) co_return false;
  auto state = result->find("value");
  co_return state != result->end() && state->is_string() && *state != "loading";
}

// Waits until the page's document has been parsed whole and returns which
// document that is; nullopt when it was still being parsed after `wait`.
asio::awaitable<std::optional<std::int64_t>> parsed_document(std::shared_ptr<net::DevToolsSession> session,
                                                             std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // The document first, then its state: a parsed state seen after the id
    // was read belongs to that document or to a later one, and a later one
    // shows when the pass ends.
    const std::int64_t id = co_await document_id(session);
    if (co_await document_parsed(session)) co_return id;
    if (std::chrono::steady_clock::now() >= until) co_return std::nullopt;
    timer.expires_after(std::chrono::milliseconds(50));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Re-attaches to the first listed tab other than the one lost. False when
// there is none.
asio::awaitable<bool> reattach(std::shared_ptr<Watch> w) {
  auto tabs = co_await list_tabs(w->endpoint);
  for (const auto& t : tabs) {
    if (t.id == w->tab_id) continue;
    auto session = co_await attach(t);
    if (w->session) w->session->close();
    w->session = std::move(session);
    w->tab_id = t.id;
    co_return true;
  }
  co_return false;
}

struct PageXpaths {
  std::string main_xpath;
  std::vector<std::string> element_xpaths;
};

struct PassResult {
  enum class Kind { kRows, kNoRows, kLost } kind = Kind::kNoRows;
  std::vector<Row> rows;
  // Why the first row left out of `rows` could not be read (its texts could
  // not be extracted); empty when every row was read.
  std::string dropped_why;
};

// A command failed because our connection to the tab ended: the pass stops
// and the next one attaches to another tab.
bool lost(const Watch& w) { return !w.session->started(); }

// Steps of a pass up to the rows: the parsed document, the row count, each
// row. The rows come from one document parsed whole: a pass waits for the
// parser (a page just reloaded or navigated to), and one during which the
// page's document was replaced reads nothing (the next pass reads the new one).
asio::awaitable<PassResult> read_page(std::shared_ptr<Watch> w, std::shared_ptr<const PageXpaths> xpaths,
                                      std::chrono::milliseconds parse_wait) {
  PassResult out;
  std::optional<std::int64_t> document;
  std::exception_ptr failed;
  try {
    auto dom = w->session;
    document = co_await parsed_document(dom, parse_wait);
    if (!document) co_return out;
    const std::int64_t count = co_await get_element_count(dom, xpaths->main_xpath);
    if (count == 0) co_return out;
    out.kind = PassResult::Kind::kRows;
    for (std::int64_t k = 1; k <= count; ++k) {
      std::string container_xpath = xpaths->main_xpath + "[" + std::to_string(k) + "]";
      std::optional<std::int64_t> node_id = co_await query_node_id(dom, container_xpath);
      // A counted row that went, or that DevTools cannot hand out (its
      // document is not the one DevTools has bound yet), leaves the pass to
      // the next one.
      if (!node_id || *node_id == 0) co_return PassResult{};
      std::optional<std::string> html;
      try {
        json params = json::object();
        params["nodeId"] = *node_id;
        json reply = co_await dom->call("DOM.getOuterHTML", params);
        auto it = reply.find("outerHTML");
        if (it != reply.end() && it->is_string()) html = it->get<std::string>();
      } catch (const std::exception&) {
      }
      if (!html) co_return PassResult{};
      // A row whose HTML cannot be parsed is dropped.
      try {
        out.rows.push_back(extract_text(*html, xpaths->element_xpaths));
      } catch (const std::exception& e) {
        if (out.dropped_why.empty()) out.dropped_why = e.what();
      }
    }
    // Rows read across a reload are of two documents, or half of one.
    if (co_await document_id(dom) != *document) out = PassResult{};
  } catch (const net::DevToolsError&) {
    failed = std::current_exception();
  }
  if (!failed) co_return out;
  // An error reply while the document was being replaced ends the pass, not
  // the stream; on the same document it is the browser's real answer.
  bool replaced = false;
  if (document && !lost(*w)) {
    std::optional<std::int64_t> now;
    try {
      now = co_await document_id(w->session);
    } catch (const net::DevToolsError&) {
    }
    replaced = now != document;
  }
  out = PassResult{};
  if (lost(*w)) out.kind = PassResult::Kind::kLost;
  else if (!replaced) std::rethrow_exception(failed);
  co_return out;
}

// Sends `expression` to the page. An error reply (the page navigated away
// and took the context with it, or the script failed) is harmless; a lost
// connection returns false.
asio::awaitable<bool> evaluate(std::shared_ptr<Watch> w, std::string expression) {
  bool ok = true;
  try {
    json params = json::object();
    params["expression"] = expression;
    params["awaitPromise"] = true;
    params["timeout"] = 5000;
    co_await w->session->call("Runtime.evaluate", params);
  } catch (const net::DevToolsError& e) {
    if (lost(*w)) ok = false;
    else if (e.code() == 0 || e.code() == -1) throw;
  }
  co_return ok;
}

// The next-page element's node id (0 when missing); nullopt when the
// connection went.
asio::awaitable<std::optional<std::int64_t>> find_next(std::shared_ptr<Watch> w, std::string xpath) {
  std::optional<std::int64_t> id;
  bool gone = false;
  try {
    auto found = co_await query_node_id(w->session, xpath);
    id = found.value_or(0);
  } catch (const net::DevToolsError&) {
    if (!lost(*w)) throw;
    gone = true;
  }
  if (gone) id.reset();
  co_return id;
}

std::string replace_double_quotes(std::string s) {
  for (char& c : s)
    if (c == '"') c = '\'';
  return s;
}

// The opening both crawlers share: checks the browser's endpoint, lists its
// tabs and attaches to the first, announcing each step as a status value.
// Leaves the session and the tab's id in `w`.
Stream open_first_tab(std::shared_ptr<Watch> w, std::string browser_url) {
  std::optional<std::string> no_connection;
  auto check_job = [w] { return check_endpoint(w->endpoint); };
  try {
    co_await net::await_asio(check_job);
  } catch (const std::exception& e) {
    no_connection = "无法连接 " + browser_url + ": " + e.what();
  }
  if (no_connection) raise_assertion(*no_connection);

  auto list_job = [w] { return list_tabs(w->endpoint); };
  std::vector<net::DevToolsTarget> tabs = co_await net::await_asio(list_job);
  std::string count_text = "当前打开了 " + std::to_string(tabs.size()) + " 个标签页";
  co_yield status_value(count_text);
  if (tabs.empty()) raise_assertion("没有活跃的标签页");
  co_yield status_value("正在连接到活跃标签页");
  auto attach_job = [tab = tabs.front()] { return attach(tab); };
  w->session = co_await net::await_asio(attach_job);
  co_yield status_value("已连接到活跃标签页");
  w->tab_id = tabs.front().id;
  auto doc_job = [w] { return document_url(w->session); };
  std::string address = co_await net::await_asio(doc_job);
  std::string crawl_text = "正在抓取 " + address;
  co_yield status_value(crawl_text);
}

// What sets the two crawlers apart; one loop runs both.
struct RunPlan {
  std::string browser_url;
  std::shared_ptr<const PageXpaths> xpaths;
  CrawlTiming timing;
  std::size_t max_collected = kMaxCollectedRows;
  bool cumulative = false;  // yield every distinct row seen, not the current rows
  bool reload = false;      // reload the page after each pass that found rows
  // The paged crawler: before each pass the Esc watch (instead of the pause);
  // after it, a click on the next-page element and `click_pause`.
  std::optional<std::string> next_xpath;
  std::chrono::milliseconds click_pause{0};
};

// The text a cell shows when a pass found rows but could read none of them.
std::string unread_rows_text(const std::string& why) { return "找到了行，但读不出其中的文字：" + why; }

Stream crawl(RunPlan plan) {
  auto w = std::make_shared<Watch>(plan.browser_url);
  Stream opening = open_first_tab(w, plan.browser_url);
  while (auto status = co_await next_value(opening)) co_yield std::move(*status);

  Collector collected;
  collected.keep = plan.cumulative;
  collected.cap = plan.max_collected;
  auto xpaths = plan.xpaths;
  auto read_job = [w, xpaths, parse_wait = plan.timing.parse_wait] { return read_page(w, xpaths, parse_wait); };
  auto reattach_job = [w] { return reattach(w); };
  auto reload_job = [w] { return evaluate(w, "location.reload();"); };
  const std::string next_xpath = plan.next_xpath.value_or("");
  auto find_job = [w, next_xpath] { return find_next(w, next_xpath); };
  auto click_job = [w, next_xpath] { return evaluate(w, click_script(next_xpath)); };
  for (;;) {
    if (plan.next_xpath) {
      // The Esc watch: a press seen now ends the stream with a word on
      // stdout; a key still held right after it ends it silently.
      for (auto watched = std::chrono::milliseconds(0); watched < plan.timing.esc_watch;
           watched += plan.timing.esc_poll) {
        if (key_down("esc")) {
          std::cout << "用户终止操作" << std::endl;
          co_return;
        }
        co_await sleep_for(plan.timing.esc_poll);
      }
      if (key_down("esc")) co_return;
    } else {
      co_await sleep_for(plan.timing.pass_pause);
    }

    if (lost(*w)) {
      const bool found = co_await net::await_asio(reattach_job);
      if (!found) raise_assertion("标签页已关闭");
      co_yield status_value("重新激活");
    }
    PassResult pass = co_await net::await_asio(read_job);
    if (pass.kind != PassResult::Kind::kRows) continue;
    for (const Row& row : pass.rows) collected.add(row);
    if (plan.reload) {
      const bool still_there = co_await net::await_asio(reload_job);
      if (!still_there) continue;
    }
    if (pass.rows.empty() && !pass.dropped_why.empty()) {
      // Rows were found but none could be read (an element XPath without
      // "/text()"): the cell says why instead of showing nothing.
      const std::string hint = unread_rows_text(pass.dropped_why);
      if (collected.changed_to(hint)) co_yield status_value(hint);
    } else if (collected.changed(pass.rows)) {
      co_yield rows_value(plan.cumulative ? collected.all : pass.rows);
    }

    if (!plan.next_xpath) continue;
    std::optional<std::int64_t> next = co_await net::await_asio(find_job);
    if (!next || *next == 0) continue;
    const bool clicked = co_await net::await_asio(click_job);
    if (clicked && plan.click_pause.count() > 0) co_await sleep_for(plan.click_pause);
  }
}

// What both crawlers' parameters say alike.
template <class Params>
RunPlan common_plan(const Params& p) {
  RunPlan plan;
  plan.browser_url = p.browser_url;
  plan.xpaths = std::make_shared<const PageXpaths>(PageXpaths{p.main_xpath, p.element_xpaths});
  plan.timing = p.timing;
  plan.max_collected = p.max_collected;
  return plan;
}

}  // namespace

Stream crawler(CrawlerParams p) {
  RunPlan plan = common_plan(p);
  plan.cumulative = p.is_cumulative;
  plan.reload = p.is_reload;
  return crawl(std::move(plan));
}

Stream crawler_all(CrawlerAllParams p) {
  RunPlan plan = common_plan(p);
  plan.cumulative = true;
  plan.next_xpath = replace_double_quotes(p.next_button_xpath);
  plan.click_pause = std::chrono::milliseconds(static_cast<long long>(p.sleep_time * 1000.0));
  return crawl(std::move(plan));
}

}  // namespace bx::tools
