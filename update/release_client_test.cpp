#include "update/release_client.h"

#include <gtest/gtest.h>

#include "host/testing/loopback_server.h"

namespace bx::renewal {
namespace {

using std::chrono::milliseconds;
using ::bx::testing::LoopbackServer;

// The time limit only ends a run gone wrong: a loaded machine takes seconds.
const FetchOptions kFast{milliseconds(120000), 1 << 20};

// Covers slashes, spaces, multi-byte UTF-8 (each byte becomes one %XX) and the reserved characters
// +&?#%, while the unreserved "-._~" pass through and the empty string stays empty.
TEST(EncodePathSegment, EncodesEverythingButUnreservedCharacters) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"group/project", "group%2Fproject"},
      {"a-b.c_d~e", "a-b.c_d~e"},
      {"grp/sub grp/proj", "grp%2Fsub%20grp%2Fproj"},
      {"组/项目", "%E7%BB%84%2F%E9%A1%B9%E7%9B%AE"},
      {"a+b&c?d#e%f", "a%2Bb%26c%3Fd%23e%25f"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(encode_path_segment(c.in), c.out);
  }
}

// One server holds all routes here; "grp/absent" has no route, so it exercises the server's
// default 404 answer.
TEST(GetProjectId, SendsTheEncodedPathAndReadsTheId) {
  LoopbackServer server;
  server.route("/api/v4/projects/grp%2Fproj", {200, R"({"id": 4242, "name": "proj"})"});
  // The largest uint64 value, which int64 cannot hold, so only the unsigned branch prints it.
  server.route("/api/v4/projects/grp%2Fbig", {200, R"({"id": 18446744073709551615})"});
  server.route("/api/v4/projects/grp%2Ftext", {200, R"({"id": "77"})"});
  server.route("/api/v4/projects/grp%2Fnoid", {200, R"({"name": "x"})"});
  // A string id containing a path separator must be rejected rather than spliced into the releases
  // URL.
  server.route("/api/v4/projects/grp%2Fbadid", {200, R"({"id": "1/../../x"})"});
  server.route("/api/v4/projects/grp%2Fnotjson", {200, "<html>"});
  // Valid JSON that is not an object fails under the field name "project".
  server.route("/api/v4/projects/grp%2Flist", {200, "[1]"});
  // A 503 fails at the HTTP status check, before its JSON body is parsed.
  server.route("/api/v4/projects/grp%2Fdown", {503, "{}"});

  const struct {
    const char* project;
    bool ok;
    std::string expect;  // id, or start of the error message
  } cases[] = {
      {"grp/proj", true, "4242"},
      {"grp/big", true, "18446744073709551615"},
      {"grp/text", true, "77"},
      {"grp/noid", false, "missing field 'id'"},
      {"grp/badid", false, "field 'id' in the answer is not a number"},
      {"grp/notjson", false, "answer from " + server.url("/api/v4/projects/grp%2Fnotjson") + " is not JSON"},
      {"grp/list", false, "field 'project' in the answer is not an object"},
      {"grp/down", false, "503 Server Error: Service Unavailable"},
      {"grp/absent", false, "404 Client Error: Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project);
    // A trailing separator on the base address is tolerated.
    Result<std::string> id = get_project_id(server.url("/api/v4/"), c.project, kFast);
    ASSERT_EQ(id.ok(), c.ok) << id.status().message();
    if (c.ok) {
      EXPECT_EQ(*id, c.expect);
    } else {
      // rfind(prefix, 0) == 0 is a starts-with test, so message tails such as URLs or parser text
      // are not pinned down.
      EXPECT_EQ(id.status().message().rfind(c.expect, 0), 0u) << id.status().message();
    }
  }
}

TEST(GetLatestRelease, TakesTheFirstReleaseAndItsZipArchive) {
  const struct {
    const char* name;
    std::string body;
    bool ok;
    std::string tag_or_error;  // tag, or start of the error message
    std::string url;
  } cases[] = {
      {"newest first",
       R"([{"tag_name":"v1.3.0","assets":{"sources":[{"format":"zip","url":"https://h/a-1.3.zip"},
          {"format":"tar.gz","url":"https://h/a-1.3.tar.gz"}]}},
          {"tag_name":"v1.2.0","assets":{"sources":[{"format":"zip","url":"https://h/a-1.2.zip"}]}}])",
       true, "v1.3.0", "https://h/a-1.3.zip"},
      {"zip not first",
       R"([{"tag_name":"v2","assets":{"sources":[{"format":"tar.gz","url":"https://h/t"},{"format":"zip","url":"https://h/z"}]}}])",
       true, "v2", "https://h/z"},
      {"no format given",
       R"([{"tag_name":"v2","assets":{"sources":[{"url":"https://h/first"},{"url":"https://h/second"}]}}])", true,
       "v2", "https://h/first"},
      {"no releases", "[]", false, "No releases found in the repository", ""},
      {"not json", R"([{"tag_name":)", false, "answer from ", ""},
      {"object instead of list", R"({"message":"x"})", false, "field 'releases' in the answer is not a list", ""},
      {"no tag", R"([{"assets":{"sources":[{"url":"https://h/z"}]}}])", false, "missing field 'tag_name'", ""},
      {"numeric tag", R"([{"tag_name":1.0,"assets":{"sources":[{"url":"https://h/z"}]}}])", false,
       "field 'tag_name' in the answer is not a text", ""},
      {"no assets", R"([{"tag_name":"v1"}])", false, "missing field 'assets'", ""},
      {"no sources", R"([{"tag_name":"v1","assets":{}}])", false, "missing field 'sources'", ""},
      {"empty sources", R"([{"tag_name":"v1","assets":{"sources":[]}}])", false,
       "the newest release has no source archive", ""},
      {"no url", R"([{"tag_name":"v1","assets":{"sources":[{"format":"zip"}]}}])", false, "missing field 'url'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case keeps requests() down to that case's own traffic.
    LoopbackServer server;
    server.route("/api/v4/projects/42/releases", {200, c.body});
    // No trailing slash here: the other form of api_url, next to "/api/v4/" in the project-id
    // test.
    Result<Release> r = get_latest_release(server.url("/api/v4"), "42", kFast);
    ASSERT_EQ(r.ok(), c.ok) << r.status().message();
    if (c.ok) {
      EXPECT_EQ(r->tag, c.tag_or_error);
      EXPECT_EQ(r->archive_url, c.url);
    } else {
      EXPECT_EQ(r.status().message().rfind(c.tag_or_error, 0), 0u) << r.status().message();
    }
    // Exactly one request per case: get_latest_release uses the given id without looking it up and
    // does not fetch the archive URL.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/api/v4/projects/42/releases"});
  }
}

}  // namespace
}  // namespace bx::renewal
