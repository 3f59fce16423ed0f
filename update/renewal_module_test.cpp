/*
 * Checks that register_renewal adds the workbook command and the "update" entry. It then drives
 * that entry end to end against a LoopbackServer serving a project id, a one-release list and a
 * zip built in memory. The cases run in order against one data folder, so the first installs
 * v0.2.0 and later ones see it as up to date.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/calc/registry.h"
#include "host/testing/loopback_server.h"
#include "update/testing/zip_builder.h"

namespace bx::modules {
void register_renewal(Registry& registry);
}

namespace bx::renewal {
namespace {

namespace fs = std::filesystem;
using ::bx::testing::LoopbackServer;

TEST(RenewalModule, RegistersTheCommandAndTheUpdateEntry) {
  Registry registry;
  modules::register_renewal(registry);
  ASSERT_NE(registry.command("check_and_download"), nullptr);
  ASSERT_NE(registry.entry("update"), nullptr);
}

TEST(RenewalModule, UpdateEntryPrintsTheMessageAndSetsTheExitCode) {
  std::string tmpl = (fs::temp_directory_path() / "brivex-entry-XXXXXX").string();
  // A fresh folder as XDG_DATA_HOME keeps this test's version file and script apart from any other
  // settings folder; the script is read back under root/brivexpy.
  const fs::path root = ::mkdtemp(tmpl.data());
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  LoopbackServer server;
  server.route("/api/v4/projects/grp%2Fproj", {200, R"({"id": 3})"});
  server.route("/api/v4/projects/3/releases",
               {200, R"([{"tag_name":"v0.2.0","assets":{"sources":[{"url":")" + server.url("/a.zip") + R"("}]}}])"});
  server.route("/a.zip", {200, testing::build_zip({{"brivex-v0.2.0/brivexui.py", "print(2)"}})});

  Registry registry;
  modules::register_renewal(registry);
  const EntrySpec* entry = registry.entry("update");
  ASSERT_NE(entry, nullptr);
  const std::vector<std::string> base = {"--api-url", server.url("/api/v4"), "--project", "grp/proj", "--timeout", "120"};

  const struct {
    const char* name;
    std::vector<std::string> extra;
    int code;
    std::string out;
    std::string err = "";
  } cases[] = {
      {"installs", {}, 0, "已下载最新版v0.2.0文件，请重启excel\n"},
      {"then up to date", {}, 0, "当前版本已是最新版v0.2.0\n"},
      {"unknown project", {"--project", "grp/none"}, 1, "",
       "brivex update: 下载过程出错: 404 Client Error: Not Found for url: " +
           server.url("/api/v4/projects/grp%2Fnone") + "\n"},
      {"--opt=value form", {"--project=grp/proj"}, 0, "当前版本已是最新版v0.2.0\n"},
      {"unknown option", {"--force"}, 2, ""},
      {"option without value", {"--timeout"}, 2, ""},
      {"bad timeout", {"--timeout", "0"}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = entry->run(args);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Usage errors (code 2) print text that is not compared; other cases compare stderr exactly,
    // including the "brivex update: " prefix on a failure.
    if (c.code != 2) EXPECT_EQ(err, c.err);
    EXPECT_EQ(code, c.code);
  }
  // After all cases the installed script still holds the archive's file, so the failing and
  // up-to-date runs left it unchanged.
  std::ifstream script(root / "brivexpy" / "brivexui.py");
  std::string text((std::istreambuf_iterator<char>(script)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "print(2)");
  fs::remove_all(root);
}

}  // namespace
}  // namespace bx::renewal
