/*
 * Tests the HTTP client against a LoopbackServer built anew in each test. They cover check_url's
 * scheme and https rules, the outcomes of blocking fetch() and download(), and the chunk and head
 * callbacks. They then cover transfers started on EventLoop::global() through
 * HttpClient::global(), stream-body cells recalculated in a workbook, and the
 * fetch_async/download_async awaitables. Route options make each behaviour happen on cue: gated
 * pieces released by the test, delays, false declared lengths, and a count of requests answered
 * only together. Loop tests drive the shared global loop with run_until until their callbacks have
 * reported.
 */
#include "host/net/http_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "host/application.h"
#include "host/calc/recalc.h"
#include "host/run/event_loop.h"
#include "host/calc/registry.h"
#include "host/settings.h"
#include "host/testing/files.h"
#include "host/testing/loopback_server.h"
#include "host/book/workbook.h"

namespace bx::net {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using bx::testing::LoopbackServer;
using bx::testing::TempDir;

// Options with a small size limit. Their time limit only ends a transfer
// gone wrong: a loaded machine takes seconds over what takes milliseconds.
HttpOptions small_options(std::uint64_t max_bytes = 4096) {
  // The 120 s limit only ends a hung transfer. The 4096-byte cap is what the 5000-byte /big body
  // and the 3000+3000-byte /big-chunked body exceed.
  HttpOptions o;
  o.total_timeout = milliseconds(120000);
  o.max_bytes = max_bytes;
  return o;
}

// Files of `dir` (temporaries included).
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  // Directory iteration order is unspecified, so the names are sorted before they are compared
  // with fixed vectors.
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each URL is checked twice, with default options and with require_https. Loopback hosts
// (127.x.x.x, localhost, ::1) stay allowed over plain http. Look-alike host names such as
// 127.0.0.1.example.com are not loopback and are refused under strict options.
TEST(CheckUrl, HttpAndHttpsOnlyAndHttpsWhenRequired) {
  const struct {
    const char* url;
    bool allowed;          // default options
    bool allowed_strict;   // require_https
  } cases[] = {
      {"https://gitlab.com/api/v4", true, true},
      {"HTTPS://gitlab.example.org:8443/api/v4", true, true},
      {"http://127.0.0.1:8080/api/v4", true, true},
      {"http://127.9.9.9/x", true, true},
      {"http://localhost:1234/x", true, true},
      {"http://[::1]:1234/x", true, true},
      {"http://gitlab.com/api/v4", true, false},
      {"http://10.0.0.1/x", true, false},
      {"http://127.0.0.1.example.com/x", true, false},
      {"http://localhost.example.com/x", true, false},
      {"http://[::2]/x", true, false},
      {"file:///etc/passwd", false, false},
      {"ftp://127.0.0.1/x", false, false},
      {"gopher://127.0.0.1/x", false, false},
      {"dict://127.0.0.1:11211/stat", false, false},
      {"gitlab.com/api/v4", false, false},
      {"", false, false},
  };
  HttpOptions strict;
  strict.require_https = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // check_url is called again in the stream message so a failing case shows why it was refused.
    EXPECT_EQ(check_url(c.url).ok(), c.allowed) << check_url(c.url).message();
    EXPECT_EQ(check_url(c.url, strict).ok(), c.allowed_strict) << check_url(c.url, strict).message();
  }
  // The exact wording is pinned because the message is shown to the user.
  EXPECT_EQ(check_url("http://192.0.2.1/api", strict).message(),
            "refusing plain http address (https required): http://192.0.2.1/api");
}

TEST(Fetch, AnswersRedirectsAndFailures) {
  LoopbackServer server;
  server.route("/ok", {200, "hello"});
  server.route("/missing", {404, "{\"message\":\"gone\"}"});
  server.route("/broken", {500, "{}"});
  // The delay outlasts any limit the test uses; the server's destruction ends the held connection.
  server.route("/slow", {.body = "never", .delay = std::chrono::minutes(10)});  // ended with the server
  // Only 9 of the 1000 announced bytes are sent, so curl reports a partial transfer.
  server.route("/truncated", {.body = "only part", .declared_length = 1000});
  server.route("/big", {.body = std::string(5000, 'x')});
  // No length is announced, so the cap must trip on bytes received: 3000 after the first piece,
  // 6000 > 4096 after the second.
  server.route("/big-chunked", {.chunks = {std::string(3000, 'x'), std::string(3000, 'y')}});
  server.route("/to-ok", {.status = 302, .headers = {{"Location", "/ok"}}});
  server.route("/to-ftp", {.status = 302, .headers = {{"Location", "ftp://127.0.0.1/x"}}});
  server.route("/to-file", {.status = 301, .headers = {{"Location", "file:///etc/passwd"}}});
  server.route("/loop", {.status = 302, .headers = {{"Location", "/loop"}}});
  // The server's own Content-Length (5) and another.
  server.route("/two-lengths", {.body = "hello", .headers = {{"Content-Length", "9"}}});
  // One header holding the list "5, 6" next to the declared 5 still counts as two different
  // lengths.
  server.route("/two-lengths-in-one", {.body = "hello", .declared_length = 5, .headers = {{"content-length", "5, 6"}}});
  // A repeated but equal length is accepted: only differing values are refused.
  server.route("/same-length-twice", {.body = "hello", .headers = {{"content-length", "5"}}});

  HttpOptions strict = small_options();
  // Under require_https the plain-http /to-ok redirect is refused even to loopback, so that case
  // fails with curl's protocol error.
  strict.require_https = true;
  const struct {
    const char* path;
    bool strict;
    bool ok;
    std::string expect;  // the body, or text the error message starts with
    long status = 200;
    bool short_limit = false;  // a time limit of 1 s
  } cases[] = {
      {"/ok", false, true, "hello"},
      {"/to-ok", false, true, "hello"},
      // An error answer is an answer; check_status() names it.
      {"/missing", false, true, "{\"message\":\"gone\"}", 404},
      {"/broken", false, true, "{}", 500},
      {"/slow", false, false, "Timeout was reached", 200, true},
      {"/truncated", false, false, "Transferred a partial file"},
      {"/big", false, false, "answer from " + server.url("/big") + " is larger than 4096 bytes"},
      {"/big-chunked", false, false, "answer from " + server.url("/big-chunked") + " is larger than 4096 bytes"},
      // Redirects never leave http and https, and stay on https when required.
      {"/to-ftp", false, false, "Unsupported protocol"},
      {"/to-file", false, false, "Unsupported protocol"},
      {"/to-ok", true, false, "Unsupported protocol"},
      {"/loop", false, false, "Number of redirects hit maximum amount"},
      // Two different lengths could frame the answer either way: refused.
      {"/two-lengths", false, false, "the answer states two different lengths (Content-Length 5 and 9)"},
      {"/two-lengths-in-one", false, false, "the answer states two different lengths (Content-Length 5 and 6)"},
      {"/same-length-twice", false, true, "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpOptions options = c.strict ? strict : small_options();
    // Only /slow shortens the total limit, to 1 s, so its 10-minute delay ends as a timeout.
    if (c.short_limit) options.total_timeout = milliseconds(1000);
    Result<HttpResponse> got = fetch(HttpRequest::get(server.url(c.path)), options);
    // ASSERT rather than EXPECT, so a wrong outcome never dereferences a failed Result below.
    ASSERT_EQ(got.ok(), c.ok) << got.status().message();
    if (c.ok) {
      EXPECT_EQ(got->body, c.expect);
      EXPECT_EQ(got->status, c.status);
    } else {
      // rfind(expect, 0) == 0 tests that the message starts with `expect`, since curl's messages
      // carry detail after their fixed part.
      EXPECT_EQ(got.status().message().rfind(c.expect, 0), 0u) << got.status().message();
    }
  }
}

// The /to-missing case shows the message names the final address after the redirect, not the one
// asked for.
TEST(Fetch, CheckStatusNamesTheAnswer) {
  LoopbackServer server;
  server.route("/missing", {404, "{}"});
  server.route("/broken", {500, "{}"});
  server.route("/to-missing", {.status = 302, .headers = {{"Location", "/missing"}}});
  const struct {
    const char* path;
    std::string message;
  } cases[] = {
      {"/missing", "404 Client Error: Not Found for url: " + server.url("/missing")},
      {"/to-missing", "404 Client Error: Not Found for url: " + server.url("/missing")},
      {"/broken", "500 Server Error: Internal Server Error for url: " + server.url("/broken")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Result<HttpResponse> got = fetch(HttpRequest::get(server.url(c.path)), small_options());
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_EQ(check_status(*got).message(), c.message);
  }
}

TEST(Fetch, PostSendsHeadersAndBody) {
  LoopbackServer server;
  server.route("/api", {.status = 200, .body = "{\"ok\":true}", .headers = {{"X-Answer", "42"}}});
  // A non-ASCII JSON body checks that the bytes arrive unchanged.
  const std::string body = "{\"question\":\"你好\"}";
  Result<HttpResponse> got =
      fetch(HttpRequest::post(server.url("/api"), body,
                              {{"Content-Type", "application/json"}, {"Authorization", "Bearer abc"}}),
            small_options());
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(got->body, "{\"ok\":true}");
  // The lookup is case-insensitive: "x-answer" finds the "X-Answer" the server sent.
  ASSERT_NE(got->header("x-answer"), nullptr);
  EXPECT_EQ(*got->header("x-answer"), "42");
  const auto seen = server.received();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer abc");
  // The server saw no Expect header, so a POST body goes out without waiting for a continue
  // answer.
  EXPECT_EQ(seen[0].header("Expect"), "");

  // A header that would smuggle a second one is refused before sending.
  Result<HttpResponse> bad =
      fetch(HttpRequest::get(server.url("/api"), {{"X-A", "1\r\nX-B: 2"}}), small_options());
  EXPECT_FALSE(bad.ok());
  // The server's count stays at one, proving the refused request never left the client.
  EXPECT_EQ(server.received().size(), 1u);
}

TEST(Fetch, ChunkCallbackSeesPiecesAndCanStop) {
  LoopbackServer server;
  // Each piece goes once the one before has been seen.
  server.route("/chunks", {.chunks = {"one ", "two ", "three"}, .gated = true});
  std::vector<std::string> pieces;
  Result<HttpResponse> got = fetch(HttpRequest::get(server.url("/chunks")), small_options(),
                                   [&](std::string_view c) {
                                     pieces.emplace_back(c);
                                     // Releasing from inside the callback lets the next piece
                                     // follow; without it the transfer would wait for its time
                                     // limit.
                                     server.release();
                                     return true;
                                   });
  ASSERT_TRUE(got.ok()) << got.status().message();
  // The callback took the body, so body stays empty while body_bytes counts it: 4 + 4 + 5 = 13.
  EXPECT_EQ(got->body, "");
  EXPECT_EQ(got->body_bytes, 13u);
  EXPECT_EQ(pieces, (std::vector<std::string>{"one ", "two ", "three"}));

  pieces.clear();
  got = fetch(HttpRequest::get(server.url("/chunks")), small_options(), [&](std::string_view c) {
    pieces.emplace_back(c);
    // Returning false on the first piece ends the transfer as kCancelled. Nothing is released, so
    // no second piece would come anyway.
    return false;
  });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().code(), Status::Code::kCancelled);
  EXPECT_EQ(pieces, (std::vector<std::string>{"one "}));
}

TEST(Fetch, HeadCallbackSeesTheFinalAnswerBeforeItsBody) {
  LoopbackServer server;
  // The 302 carries a body of its own. It must reach neither on_head nor on_chunk, only the final
  // answer's.
  server.route("/moved", {.status = 302, .body = "see /chunks", .headers = {{"Location", "/chunks"}}});
  server.route("/chunks", {.headers = {{"X-Size", "7"}}, .chunks = {"one ", "two"}});
  std::vector<std::string> events;
  HttpOptions options = small_options();
  options.on_head = [&](const HttpResponse& head) {
    events.push_back("head " + std::to_string(head.status) + " " + (head.header("x-size") ? *head.header("x-size") : ""));
    return true;
  };
  auto on_chunk = [&](std::string_view c) {
    events.emplace_back(c);
    return true;
  };
  ASSERT_TRUE(fetch(HttpRequest::get(server.url("/moved")), options, on_chunk).ok());
  // The head of the final 200 answer, with its X-Size header, comes before its first piece, and
  // comes exactly once.
  EXPECT_EQ(events, (std::vector<std::string>{"head 200 7", "one ", "two"}));
  // Refusing the head stops the transfer before any piece is handed on.
  events.clear();
  // Refusing the head cancels the transfer before any piece reaches on_chunk.
  options.on_head = [&](const HttpResponse&) { return false; };
  Result<HttpResponse> got = fetch(HttpRequest::get(server.url("/chunks")), options, on_chunk);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().code(), Status::Code::kCancelled);
  EXPECT_TRUE(events.empty());
}

TEST(Download, StoresTheWholeBodyOrLeavesNoFile) {
  LoopbackServer server;
  // The pause between pieces makes the body arrive in more than one write.
  server.route("/file", {.chunks = {"abc", "def"}, .chunk_pause = milliseconds(5)});
  server.route("/missing", {404, "not here"});
  server.route("/truncated", {.body = "only part", .declared_length = 1000});
  server.route("/big", {.body = std::string(5000, 'x')});
  const struct {
    const char* path;
    std::string error;  // empty: the download succeeds with content "abcdef"
  } cases[] = {
      {"/file", ""},
      {"/missing", "404 Client Error: Not Found for url: " + server.url("/missing")},
      {"/truncated", "Transferred a partial file"},
      {"/big", "answer from " + server.url("/big") + " is larger than 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TempDir dir("net_download");
    const fs::path target = dir / "out.bin";
    // A prior "old" file shows whether a failed download left the target untouched.
    bx::testing::write_file(target, "old");
    Result<HttpResponse> got = download(HttpRequest::get(server.url(c.path)), target, small_options());
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.status().message();
      EXPECT_EQ(bx::testing::read_file(target), "abcdef");
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.status().message().rfind(c.error, 0), 0u) << got.status().message();
      EXPECT_EQ(bx::testing::read_file(target), "old");
    }
    // Exactly one file remains in every case, so no temporary outlives a finished or failed
    // download.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"out.bin"});
  }
}

TEST(Download, StoppedMidwayLeavesNoFile) {
  LoopbackServer server;
  // The route is never released, so only the first piece ever arrives.
  server.route("/slow", {.chunks = {"part one", "part two", "part three"}, .gated = true});  // never released
  TempDir dir("net_download_stop");
  const fs::path target = dir / "out.bin";
  bool temp_seen = false;
  HttpOptions o = small_options();
  // With no time limit, only the callback's false can end this transfer.
  o.total_timeout.reset();
  Result<HttpResponse> got = download(HttpRequest::get(server.url("/slow")), target, o, [&](std::string_view) {
    // While a piece is handed on, the only file present is the temporary being written; the target
    // does not exist yet.
    temp_seen = files_in(dir.path()).size() == 1;  // the temporary file, being written
    return false;
  });
  EXPECT_TRUE(temp_seen);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "cancelled");
  // A stopped download removes its temporary and never creates the target.
  EXPECT_TRUE(files_in(dir.path()).empty());
}

// ---- on the event loop -----------------------------------------------------------

TEST(HttpClient, TransfersRunSideBySideOnTheLoop) {
  LoopbackServer server;
  // Answered once all six are asked: one transfer at a time would never end.
  server.route("/slow", {.body = "done", .together = 6});
  EventLoop& loop = EventLoop::global();
  std::vector<std::string> bodies;
  for (int i = 0; i < 6; ++i) {
    HttpClient::global().start(HttpRequest::get(server.url("/slow")), small_options(), {},
                               [&](Result<HttpResponse> r) { bodies.push_back(r.ok() ? r->body : r.status().message()); });
  }
  // All six count as running right after start(), before the loop has run once.
  EXPECT_EQ(HttpClient::global().running(), 6u);
  loop.run_until([&] { return bodies.size() == 6; });
  EXPECT_EQ(bodies, std::vector<std::string>(6, "done"));
  EXPECT_EQ(server.most_at_once(), 6);
  EXPECT_EQ(HttpClient::global().running(), 0u);
}

TEST(HttpClient, CancelStopsTheTransferAndReportsOnce) {
  LoopbackServer server;
  server.route("/chunks", {.chunks = {"a", "b", "c", "d"}, .gated = true});
  server.route("/bad", {200, "x"});
  EventLoop& loop = EventLoop::global();
  std::vector<std::string> pieces, outcomes;
  std::shared_ptr<HttpTransfer> t;
  t = HttpClient::global().start(
      HttpRequest::get(server.url("/chunks")), small_options(),
      [&](std::string_view c) {
        pieces.emplace_back(c);
        // cancel() is called from inside a chunk callback. The release below still sends "c", but
        // no callback may see it.
        if (pieces.size() == 2) t->cancel();  // from inside a curl callback
        server.release();  // the next piece, to a transfer that goes on
        return true;
      },
      [&](Result<HttpResponse> r) { outcomes.push_back(r.ok() ? "ok" : r.status().message()); });
  // A refused address fails through on_done too, never inside start().
  HttpClient::global().start(HttpRequest::get("ftp://127.0.0.1/x"), small_options(), {},
                             [&](Result<HttpResponse> r) { outcomes.push_back(r.status().message()); });
  // Neither on_done ran inside start(), including the one for the refused address.
  EXPECT_TRUE(outcomes.empty());
  loop.run_until([&] { return outcomes.size() == 2; });
  // Running until idle gives a second on_done a chance to appear; the counts below prove none did.
  loop.run_until([] { return false; });  // until nothing is left to run
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b"}));
  // The two transfers end in no fixed order, so the outcomes are sorted before comparing.
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"cancelled", "unsupported address scheme: ftp://127.0.0.1/x"}));
  EXPECT_TRUE(t->finished());
}

class StreamingCellTest : public ::testing::Test {
 protected:
  // The function is registered once for the whole suite. It returns a Stream that yields a
  // placeholder value, then each body piece as its own cell value.
  static void SetUpTestSuite() {
    // =t_http_pieces(url): each piece of the body as the cell's value.
    Registry::global().add_function(
        {"t_http_pieces", {req("url", ParamKind::kStr)}, "body pieces", "=t_http_pieces(\"http://x\")",
         [](CallContext&, const Args& a) -> CallResult {
           // url is taken by value, so the coroutine frame keeps its own copy after a.str(0)'s
           // string is gone.
           auto body = [](std::string url) -> Stream {
             HttpRequest request = HttpRequest::get(url);
             HttpBody pieces = open_body(request);
             // The placeholder gives the cell a value before any piece of the body has arrived.
             co_yield Value("连接中");
             while (auto piece = co_await pieces.next()) co_yield Value(*piece);
           };
           return std::make_shared<Stream>(body(a.str(0)));
         }});
  }
  Application app_;
  Workbook* book_ = app_.add(Workbook::create());
};

TEST_F(StreamingCellTest, BodyPiecesReachTheCellAsTheyArrive) {
  LoopbackServer server;
  // Each piece goes once the cell has shown the one before.
  server.route("/sse", {.chunks = {"data: 1", "data: 2", "data: 3"}, .gated = true});
  Worksheet* ws = book_->sheet(std::size_t{0});
  ws->set_formula(0, 0, "t_http_pieces(\"" + server.url("/sse") + "\")");
  std::vector<std::string> seen;
  // Each entry is answers_sent() at the moment a value reached the cell. A 0 means the server had
  // not yet finished that answer.
  std::vector<int> sent_when_seen;  // answers the server had finished at each value
  CalcOptions opts;
  opts.on_progress = [&](const std::string& cell, const Value& v) {
    seen.push_back(cell + "=" + py_str(v));
    sent_when_seen.push_back(server.answers_sent());
    // Only body values release the next piece; the placeholder does not, because the first piece
    // is sent ungated.
    if (py_str(v).rfind("data: ", 0) == 0) server.release();
  };
  CalcReport report = recalculate(app_, *book_, opts);
  EXPECT_EQ(report.errors, 0) << (report.messages.empty() ? "" : report.messages[0]);
  EXPECT_EQ(seen, (std::vector<std::string>{"Sheet1!A1=连接中", "Sheet1!A1=data: 1", "Sheet1!A1=data: 2",
                                            "Sheet1!A1=data: 3"}));
  // The first pieces were in the cell while the server was still sending.
  ASSERT_EQ(sent_when_seen.size(), 4u);
  // Pieces one and two were shown while the single answer was still being sent, proving the cell
  // streams rather than buffers.
  EXPECT_EQ(sent_when_seen[1], 0);
  EXPECT_EQ(sent_when_seen[2], 0);
  EXPECT_EQ(ws->value(0, 0), Value("data: 3"));
}

TEST_F(StreamingCellTest, AnErrorAnswerBecomesTheCellsError) {
  LoopbackServer server;
  Worksheet* ws = book_->sheet(std::size_t{0});
  // /nothing has no route, so the server answers 404. next() then throws, and the cell's error
  // carries check_status's message.
  ws->set_formula(0, 0, "t_http_pieces(\"" + server.url("/nothing") + "\")");
  CalcReport report = recalculate(app_, *book_);
  ASSERT_EQ(report.errors, 1);
  EXPECT_NE(report.messages[0].find("404 Client Error: Not Found for url: " + server.url("/nothing")),
            std::string::npos)
      << report.messages[0];
}

Stream download_body(std::string url, fs::path target, std::uint64_t* received) {
  HttpRequest request = HttpRequest::get(url);
  HttpOptions options;
  // The progress callback is a named std::function passed by reference, not a lambda converted
  // inside the co_await, as download_async requires.
  std::function<void(std::uint64_t)> progress = [received](std::uint64_t n) { *received = n; };
  co_yield Value("正在下载");
  // request, options and progress are locals named before the co_await, so the awaitable does not
  // hold temporaries from the expression.
  Result<HttpResponse> r = co_await download_async(request, target, options, progress);
  std::string outcome = r.ok() ? "完成" : r.status().message();
  co_yield Value(outcome);
}

TEST(DownloadAsync, ClosingTheStreamMidwayLeavesNoFile) {
  LoopbackServer server;
  // The rest waits for a release that never comes: the stream is closed midway.
  server.route("/big", {.chunks = {std::string(1000, 'a'), std::string(1000, 'b'), std::string(1000, 'c')},
                        .gated = true});
  EventLoop& loop = EventLoop::global();
  TempDir dir("net_download_async");
  const fs::path target = dir / "video.mp4";
  std::uint64_t received = 0;
  Stream s = download_body(server.url("/big"), target, &received);
  bool ready = false;
  // The first pull only reaches the placeholder yield before the download starts.
  s.pull([&] { ready = true; });
  ASSERT_TRUE(loop.run_until([&] { return ready; }));
  EXPECT_EQ(s.take(), Value("正在下载"));
  ready = false;
  s.pull([&] { ready = true; });
  // Waiting on received bytes rather than on `ready` stops the loop midway, after the first 1000
  // bytes are written and the rest stays gated.
  ASSERT_TRUE(loop.run_until([&] { return received > 0; }));
  // The stream has not yielded again: it still waits on the unfinished download.
  EXPECT_FALSE(ready);
  EXPECT_EQ(files_in(dir.path()).size(), 1u);  // the temporary file
  EXPECT_FALSE(fs::exists(target));
  // close() cancels the transfer at once. running() drops to zero and the temporary is gone before
  // the loop runs again.
  s.close();
  EXPECT_EQ(HttpClient::global().running(), 0u);
  EXPECT_TRUE(files_in(dir.path()).empty());
  // Even after the loop drains, the closed stream is never resumed, so `ready` stays false.
  loop.run_until([] { return false; });  // until nothing is left to run: nothing resumes the closed stream
  EXPECT_FALSE(ready);
}

TEST(DownloadAsync, CompletesIntoTheTarget) {
  LoopbackServer server;
  server.route("/f", {.chunks = {"12", "34"}, .chunk_pause = milliseconds(5)});
  TempDir dir("net_download_async_ok");
  std::uint64_t received = 0;
  std::vector<std::string> values;
  Stream s = download_body(server.url("/f"), dir / "f.txt", &received);
  s.drive([&](const Value& v) { values.push_back(py_str(v)); });
  EXPECT_EQ(values, (std::vector<std::string>{"正在下载", "完成"}));
  // The last progress report equals the whole body: 2 + 2 bytes.
  EXPECT_EQ(received, 4u);
  EXPECT_EQ(bx::testing::read_file(dir / "f.txt"), "1234");
}

Stream fetch_after_a_wait(std::string url) {
  // The ten-minute sleep runs on the loop's clock, which the test below replaces with a manual
  // one.
  co_await sleep_for(std::chrono::minutes(10));
  HttpRequest request = HttpRequest::get(url);
  Result<HttpResponse> r = co_await fetch_async(request);
  std::string outcome = r.ok() ? r->body : r.status().message();
  co_yield Value(outcome);
}

// Tests that fake the loop's clock still reach real peers: curl's own time
// limits run on real time, so a transfer is neither cut short nor stalled.
TEST(FetchAsync, WorksUnderAManualClock) {
  LoopbackServer server;
  server.route("/later", {.body = "real bytes", .delay = milliseconds(100)});
  EventLoop& loop = EventLoop::global();
  // The loop is global, so the manual clock is switched off again before the test ends to keep it
  // from leaking into later tests.
  loop.use_manual_clock(true);
  std::vector<std::string> values;
  Stream s = fetch_after_a_wait(server.url("/later"));
  s.drive([&](const Value& v) { values.push_back(py_str(v)); });
  loop.use_manual_clock(false);
  // The answer's 100 ms delay was waited for in real time; curl's limits did not follow the manual
  // clock.
  EXPECT_EQ(values, std::vector<std::string>{"real bytes"});
}

}  // namespace
}  // namespace bx::net
