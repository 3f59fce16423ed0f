#include "update/http_fetch.h"

#include <gtest/gtest.h>

#include "update/testing/loopback_server.h"

namespace bx::renewal {
namespace {

using std::chrono::milliseconds;
using testing::LoopbackServer;

TEST(CheckUrlAllowed, HttpsAnywhereHttpOnlyToLoopback) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://gitlab.com/api/v4", true},
      {"HTTPS://gitlab.example.org:8443/api/v4", true},
      {"http://127.0.0.1:8080/api/v4", true},
      {"http://127.9.9.9/x", true},
      {"http://localhost:1234/x", true},
      {"http://[::1]:1234/x", true},
      {"http://gitlab.com/api/v4", false},
      {"http://10.0.0.1/x", false},
      {"http://127.0.0.1.example.com/x", false},
      {"http://localhost.example.com/x", false},
      {"http://[::2]/x", false},
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/x", false},
      {"gitlab.com/api/v4", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(check_url_allowed(c.url).ok(), c.allowed) << check_url_allowed(c.url).message();
  }
}

TEST(HttpGet, AnswersAndFailures) {
  LoopbackServer server;
  server.route("/ok", {200, "hello"});
  server.route("/missing", {404, "{}"});
  server.route("/broken", {500, "{}"});
  server.route("/slow", {.body = "late", .delay = milliseconds(3000)});
  server.route("/truncated", {.body = "only part", .declared_length = 1000});
  server.route("/big", {.body = std::string(5000, 'x')});
  server.route("/to-http", {.status = 302, .headers = {{"Location", server.url("/ok")}}});

  const FetchOptions fast{milliseconds(1000), 4096};
  const struct {
    const char* path;
    bool ok;
    std::string expect;  // the body, or text the error message starts with
  } cases[] = {
      {"/ok", true, "hello"},
      {"/missing", false, "404 Client Error: Not Found for url: " + server.url("/missing")},
      {"/broken", false, "500 Server Error: Internal Server Error for url: " + server.url("/broken")},
      {"/slow", false, "Timeout was reached"},
      {"/truncated", false, "Transferred a partial file"},
      {"/big", false, "answer from " + server.url("/big") + " is larger than 4096 bytes"},
      // Redirects only lead to https.
      {"/to-http", false, "Unsupported protocol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto start = std::chrono::steady_clock::now();
    Result<std::string> got = http_get(server.url(c.path), fast);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2500));
    ASSERT_EQ(got.ok(), c.ok) << got.status().message();
    if (c.ok) {
      EXPECT_EQ(*got, c.expect);
    } else {
      EXPECT_EQ(got.status().message().rfind(c.expect, 0), 0u) << got.status().message();
    }
  }
}

TEST(HttpGet, RefusesPlainHttpToOtherHostsWithoutConnecting) {
  Result<std::string> got = http_get("http://192.0.2.1/api/v4/projects/1", {milliseconds(200), 1024});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "refusing plain http address (https required): http://192.0.2.1/api/v4/projects/1");
}

}  // namespace
}  // namespace bx::renewal
