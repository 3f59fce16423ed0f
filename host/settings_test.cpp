/*
 * Tests Settings against temporary config files and environment variables, each restored when its
 * scope ends. TempDir gives every test a fresh directory whose files are written before
 * Settings::load or load_from reads them, and EnvVar sets or unsets one variable for a block. The
 * tests cover where the file is found, how malformed or hostile files fail, dotted-key lookups
 * with environment overrides, the parsing of limit values, secret masking in describe() and the
 * log, and the data and share folders.
 */
#include "host/settings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "host/log.h"

namespace bx {
namespace {

namespace fs = std::filesystem;

// Makes a unique directory through mkdtemp and removes it with everything in it on destruction, so
// tests can share no files.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the trailing XXXXXX in place, so it needs the writable buffer from data()
    // and not a copy.
    std::string t = (fs::temp_directory_path() / "brivex-settings-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path write(const std::string& name, const std::string& text) const {
    fs::path p = path / name;
    fs::create_directories(p.parent_path());
    // The temporary ofstream is flushed and closed at the end of this statement, so the returned
    // file is complete before any test reads it.
    std::ofstream(p) << text;
    return p;
  }
};

// Sets an environment variable for one scope.
struct EnvVar {
  std::string name;
  // Holds the value from before construction; nullopt means the variable was unset, so the
  // destructor unsets it instead of setting it to an empty string.
  std::optional<std::string> old;
  EnvVar(std::string n, const std::optional<std::string>& value) : name(std::move(n)) {
    if (const char* o = std::getenv(name.c_str())) old = o;
    // A nullopt value unsets the variable for the scope.
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  ~EnvVar() {
    if (old) setenv(name.c_str(), old->c_str(), 1);
    else unsetenv(name.c_str());
  }
};

TEST(Settings, FileLocationFromEnvironment) {
  TempDir dir;
  dir.write("xdg/brivexpy/config.json", R"({"from": "xdg"})");
  fs::path explicit_file = dir.write("mine.json", R"({"from": "explicit"})");
  {
    // With both variables set, the file named by BRIVEX_CONFIG must win over the XDG location.
    EnvVar a("BRIVEX_CONFIG", explicit_file.string());
    EnvVar b("XDG_CONFIG_HOME", (dir.path / "xdg").string());
    auto s = Settings::load();
    ASSERT_TRUE(s.ok()) << s.status().message();
    EXPECT_EQ(s->get("from"), "explicit");
  }
  {
    // With BRIVEX_CONFIG unset, lookup falls back to XDG_CONFIG_HOME/brivexpy/config.json, and
    // file() must report that path.
    EnvVar a("BRIVEX_CONFIG", std::nullopt);
    EnvVar b("XDG_CONFIG_HOME", (dir.path / "xdg").string());
    auto s = Settings::load();
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->get("from"), "xdg");
    EXPECT_EQ(s->file(), dir.path / "xdg" / "brivexpy" / "config.json");
  }
  {
    EnvVar a("BRIVEX_CONFIG", std::nullopt);
    // This directory is never created, so no file exists at the looked-up path.
    EnvVar b("XDG_CONFIG_HOME", (dir.path / "nothing-here").string());
    auto s = Settings::load();
    ASSERT_TRUE(s.ok());  // a missing file gives empty settings
    EXPECT_TRUE(s->config().empty());
  }
}

TEST(Settings, CorruptFilesNameTheFile) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {{"broken.json", "{\"a\": 1,"}, {"array.json", "[1, 2]"}, {"text.json", "\"x\""}, {"empty.json", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = dir.write(c.name, c.text);
    auto s = Settings::load_from(p);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.status().code(), Status::Code::kCorruption);
    EXPECT_NE(s.status().message().find(p.string()), std::string::npos) << s.status().message();
  }
}

// Hostile configuration files end in a one-line error that names the file
// and the place, never quotes a secret, and never aborts the program.
TEST(Settings, HostileFilesGiveOneLineErrorsWithoutSecrets) {
  TempDir dir;
  // 100000 unclosed brackets: the error expected is "deeper than", not an end-of-input error, so
  // depth must be refused before the end is reached.
  std::string deep(100000, '[');
  std::string deep_object;
  for (int i = 0; i < 5000; ++i) deep_object += "{\"a\":";
  struct Case {
    const char* name;
    std::string text;
    const char* expect;
  } cases[] = {
      {"overflow.json", R"({"n": 1e999})", "out of range"},
      {"deep_array.json", deep, "deeper than"},
      {"deep_object.json", deep_object, "deeper than"},
      {"secret.json", "{\"llm\": {\"api_key\": \"SUPERSECRET\" oops}}", "line 1, column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path p = dir.write(c.name, c.text);
    auto s = Settings::load_from(p);
    ASSERT_FALSE(s.ok());
    const std::string& m = s.status().message();
    EXPECT_NE(m.find(p.string()), std::string::npos) << m;
    EXPECT_NE(m.find(c.expect), std::string::npos) << m;
    // The syntax error sits right after the secret value, yet the message must not quote it.
    EXPECT_EQ(m.find("SUPERSECRET"), std::string::npos) << m;
    EXPECT_EQ(m.find('\n'), std::string::npos) << m;
  }
  // Nesting within the bound is fine.
  std::string ok_nested;
  // Thirty nested objects must load, so the depth bound is above 30.
  for (int i = 0; i < 30; ++i) ok_nested += "{\"a\":";
  ok_nested += "1";
  for (int i = 0; i < 30; ++i) ok_nested += "}";
  EXPECT_TRUE(Settings::load_from(dir.write("nested.json", ok_nested)).ok());
}

TEST(Settings, DottedKeysAndEnvironmentOverrides) {
  TempDir dir;
  fs::path p = dir.write("c.json", R"({"quotes": {"host": "hq.example", "port": 443, "tls": true},
                                       "llm": {"base_url": "http://127.0.0.1:1", "api_key": null},
                                       "geo": {"我家": [116.4, 39.9]}})");
  auto s = Settings::load_from(p);
  ASSERT_TRUE(s.ok());
  struct Case {
    const char* key;
    std::optional<std::string> want;
  } cases[] = {
      {"quotes.host", "hq.example"}, {"quotes.port", "443"}, {"quotes.tls", "true"},
      {"llm.api_key", std::nullopt}, {"quotes.missing", std::nullopt}, {"quotes.host.deeper", std::nullopt},
      {"geo", R"({"我家":[116.4,39.9]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(s->get(c.key), c.want);
  }
  // The dotted key maps to an upper-case name with dots turned into underscores, after a BRIVEX_
  // prefix.
  EXPECT_EQ(Settings::env_name("llm.base_url"), "BRIVEX_LLM_BASE_URL");
  // Set after loading and still seen by get, so overrides are read when get is called.
  EnvVar e("BRIVEX_QUOTES_HOST", "127.0.0.1");
  EXPECT_EQ(s->get("quotes.host"), "127.0.0.1");
  EXPECT_EQ(s->get_or("quotes.none", "fallback"), "fallback");
  // set creates the missing mail and smtp levels.
  s->set("mail.smtp.server", "smtp.local");
  EXPECT_EQ(s->get("mail.smtp.server"), "smtp.local");
}

// A limit is a count however large the number: one past what can be counted
// means no limit, never a limit wrapped round to nothing (1e14 MB is 1e20
// bytes, past 2^64).
TEST(Settings, LimitSettingsCountLargeNumbersAsNoLimit) {
  const std::uint64_t kMB = 1048576;
  struct Case {
    std::optional<std::string> text;
    double unit;
    std::uint64_t most;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"128", 1048576, kNoLimit, 128 * kMB},
      {"0.5", 1048576, kNoLimit, kMB / 2},
      {"1e14", 1048576, kNoLimit, kNoLimit},
      {"1e300", 1048576, kNoLimit, kNoLimit},
      {"inf", 1048576, kNoLimit, kNoLimit},
      {"4398046511103", 1048576, kNoLimit, 4398046511103 * kMB},  // just below the cap
      {"1e16", 1, 1'000'000'000'000'000, 1'000'000'000'000'000},
      {"25000000", 1, 1'000'000'000'000'000, 25'000'000},
      {"0", 1048576, kNoLimit, std::nullopt},
      {"-5", 1048576, kNoLimit, std::nullopt},
      {"nan", 1048576, kNoLimit, std::nullopt},
      {"-inf", 1048576, kNoLimit, std::nullopt},
      {"12MB", 1048576, kNoLimit, std::nullopt},
      {"", 1048576, kNoLimit, std::nullopt},
      {std::nullopt, 1048576, kNoLimit, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(unset)"));
    EnvVar e("BRIVEX_LIMITS_SOME_MB", c.text);
    // A default Settings holds no file values, so only the environment variable supplies each
    // case.
    EXPECT_EQ(limit_setting(Settings(), "limits.some_mb", c.unit, c.most), c.want);
  }
  // From the file, a JSON number.
  TempDir dir;
  auto s = Settings::load_from(dir.write("c.json", R"({"xlsx": {"max_cells": 1e20, "max_texts_mb": 1e14}})"));
  ASSERT_TRUE(s.ok());
  // The file's 1e20 cells are clamped to 1e15 by max_workbook_cells.
  EXPECT_EQ(max_workbook_cells(*s), 1'000'000'000'000'000u);
  EXPECT_EQ(limit_setting(*s, "xlsx.max_texts_mb", 1048576), kNoLimit);
}

TEST(Settings, SecretKeysAreMaskedInDescribeAndLog) {
  struct Case {
    const char* key;
    bool secret;
  } cases[] = {{"llm.api_key", true}, {"mail.MAIL_PASSWORD", true}, {"release.token", true},
               {"x.client_secret", true}, {"llm.base_url", false}, {"key.name", false}, {"quotes.host", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Settings::is_secret_key(c.key), c.secret);
  }

  TempDir dir;
  fs::path p = dir.write("c.json", R"({"llm": {"api_key": "sk-abcdef123456", "model": "m1"},
                                       "mail": {"password": "hunter2-pw"}})");
  fs::path logfile = dir.path / "test.log";
  // The log file is set before the load, and each secret logged below reached the program only
  // through load_from or get, so masking must cover values met both ways.
  log::set_file(logfile.string());
  auto s = Settings::load_from(p);
  ASSERT_TRUE(s.ok());
  std::string d = s->describe();
  EXPECT_EQ(d.find("sk-abcdef123456"), std::string::npos) << d;
  EXPECT_NE(d.find("llm.api_key = ***"), std::string::npos) << d;
  EXPECT_NE(d.find("llm.model = \"m1\""), std::string::npos) << d;
  // A careless log line still does not reveal the secrets.
  log::error("request failed with key sk-abcdef123456 and hunter2-pw");
  EnvVar e("BRIVEX_RELEASE_TOKEN", "tok-from-env-999");
  EXPECT_EQ(s->get("release.token"), "tok-from-env-999");
  log::info("token tok-from-env-999");
  // Clearing the log file ends file logging before its text is read back.
  log::set_file("");
  std::ifstream in(logfile);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("sk-abcdef"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find("tok-from-env"), std::string::npos) << text;
  // Each secret is replaced by *** in place, and the rest of the line and its ERROR level are
  // kept.
  EXPECT_NE(text.find("ERROR request failed with key *** and ***"), std::string::npos) << text;
}

TEST(Settings, Folders) {
  EnvVar a("XDG_DATA_HOME", "/tmp/xdg-data");
  EXPECT_EQ(Settings::data_dir(), fs::path("/tmp/xdg-data/brivexpy"));
  // A second EnvVar on the same variable: destructors run in reverse order, so the value from
  // before the test is what is finally restored.
  EnvVar b("XDG_DATA_HOME", std::nullopt);
  EnvVar h("HOME", "/home/someone");
  EXPECT_EQ(Settings::data_dir(), fs::path("/home/someone/.local/share/brivexpy"));
  EnvVar c("BRIVEX_SHARE", "/opt/share");
  EXPECT_EQ(Settings::share_dir(), fs::path("/opt/share"));
  EnvVar d("BRIVEX_NPM", std::nullopt);
  // Even with BRIVEX_NPM unset, npm_dir still gives a path.
  EXPECT_FALSE(Settings::npm_dir().empty());
}

}  // namespace
}  // namespace bx
