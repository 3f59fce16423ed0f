// Scheduled notices: start moments, the task store, the runner on a fake
// clock, and delivery through a recording notification server on a private
// D-Bus session (dbus-daemon + testdata/notify_recorder.py).
#include "tools/notices.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/testing/files.h"
#include "host/testing/process.h"

namespace bx::tools {
namespace {

using bx::testing::TempDir;

SystemTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

TEST(NoticeStartTest, DelayOrTarget) {
  const SystemTime now = local(2030, 1, 1, 10, 0, 0, 400);
  struct Case {
    std::int64_t delay;
    std::string target, expect;  // expect "" = refused
  } cases[] = {
      {3, "", "2030-01-01T10:00:03"},
      {0, "", "2030-01-01T10:00:00"},
      {-5, "", "2030-01-01T09:59:55"},
      {86400 * 31, "", "2030-02-01T10:00:00"},
      {99, "2030-01-01T08:00:00", "2030-01-01T08:00:00"},
      {3, "2030-02-30T08:00:00", ""},
      {3, "2030-01-01 08:00:00", ""},
      {3, "tomorrow", ""},
      {3, "2030-01-01T08:00:00Z", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " / " + std::to_string(c.delay));
    auto got = notice_start(c.delay, c.target, now);
    if (c.expect.empty()) {
      EXPECT_FALSE(got.ok());
    } else {
      ASSERT_TRUE(got.ok()) << got.status().message();
      EXPECT_EQ(*got, c.expect);
    }
  }
}

TEST(NoticeStoreTest, TasksAreNamedFilesAndFiredOnesAreCleanedUp) {
  TempDir dir("notices_store");
  NoticeStore store(dir / "sub");
  auto a = store.schedule("提醒", "第一条", "2030-01-01T10:00:00");
  auto b = store.schedule("提醒", "第二条 'quoted' \"double\"", "2030-01-01T11:00:00");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  for (const std::string& name : {*a, *b}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(name.size(), std::string("NotifyToastTask_").size() + 36);
    EXPECT_EQ(name.rfind("NotifyToastTask_", 0), 0u);
    EXPECT_EQ(name[16 + 14], '4');  // version 4
  }
  auto tasks = store.tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[1].content, "第二条 'quoted' \"double\"");
  // Another program's file and a broken one of ours are left alone.
  std::ofstream(dir / "sub" / "other.json") << "{}";
  std::ofstream(dir / "sub" / "NotifyToastTask_broken.json") << "not json";
  ASSERT_TRUE(store.mark_fired(tasks[0]).ok());
  auto c = store.schedule("提醒", "第三条", "2030-01-01T12:00:00");  // removes the fired one
  ASSERT_TRUE(c.ok());
  tasks = store.tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].name, *b);
  EXPECT_EQ(tasks[1].name, *c);
  EXPECT_TRUE(std::filesystem::exists(dir / "sub" / "other.json"));
}

TEST(NoticeRunnerTest, FiresAtItsTimeOnceAndRetriesFailures) {
  TempDir dir("notices_runner");
  NoticeStore store(dir.path());
  store.schedule("t", "due at 10:00:03", "2030-01-01T10:00:03");
  store.schedule("t", "missed long ago", "2029-06-01T00:00:00");
  store.schedule("t", "later", "2030-01-01T12:00:00");
  SystemTime now = local(2030, 1, 1, 10, 0, 2);
  std::vector<std::string> sent;
  bool refuse = true;
  NoticeRunner runner(
      store,
      [&](const NoticeTask& t) {
        if (refuse && t.content == "due at 10:00:03") return Status::IOError("service down");
        sent.push_back(t.content);
        return Status::Ok();
      },
      [&] { return now; });
  EXPECT_EQ(runner.run_once(), 1);  // the missed one is made up at once
  EXPECT_EQ(sent, std::vector<std::string>{"missed long ago"});
  now = local(2030, 1, 1, 10, 0, 3);
  EXPECT_EQ(runner.run_once(), 0);  // delivery refused: stays pending
  refuse = false;
  EXPECT_EQ(runner.run_once(), 1);
  EXPECT_EQ(runner.run_once(), 0);  // fired once only
  EXPECT_EQ(sent, (std::vector<std::string>{"missed long ago", "due at 10:00:03"}));
  now = local(2030, 1, 1, 12, 0, 0);
  EXPECT_EQ(runner.run_once(), 1);
  EXPECT_EQ(store.remove_fired(), 3);
  EXPECT_TRUE(store.tasks().empty());
}

std::vector<nlohmann::json> recorded(const std::filesystem::path& file) {
  std::vector<nlohmann::json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST(NoticeDeliveryTest, ANoticeReachesTheNotificationServerAtItsTime) {
  if (std::system("command -v dbus-daemon notify-send >/dev/null && /usr/bin/python3 -c 'import gi' 2>/dev/null") != 0)
    GTEST_SKIP() << "dbus-daemon, notify-send or python3-gi missing";
  TempDir dir("notices_dbus");
  testing::ServerChild bus({"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1"});
  const std::string address = bus.first_line();
  ASSERT_TRUE(bus.started() && !address.empty());
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = old ? old : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  {
    const auto log = dir / "notices.jsonl";
    testing::ServerChild server({"/usr/bin/python3", std::string(TOOLS_TESTDATA) + "/notify_recorder.py", log.string()});
    ASSERT_EQ(server.first_line(), "ready");

    NoticeStore store(dir / "tasks");
    store.schedule("报表助手", "导出完成: 'Q1' \"汇总\"\n第二行", "2030-01-01T10:00:03");
    SystemTime now = local(2030, 1, 1, 10, 0, 2);
    NoticeRunner runner(store, send_desktop_notice, [&] { return now; });
    EXPECT_EQ(runner.run_once(), 0);
    now += std::chrono::seconds(1);
    EXPECT_EQ(runner.run_once(), 1);
    auto got = recorded(log);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["app_name"], "报表助手");
    EXPECT_EQ(got[0]["summary"], "导出完成: 'Q1' \"汇总\"\n第二行");

    // The command line runner: one pass over a folder with a notice due now.
    NoticeStore cli_store(dir / "cli");
    cli_store.schedule("命令行", "现在", "2000-01-01T00:00:00");
    EXPECT_EQ(notices_command({"run", "--once", "--folder", (dir / "cli").string()}), 0);
    got = recorded(log);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1]["app_name"], "命令行");
    EXPECT_TRUE(cli_store.tasks().at(0).fired);
  }
  if (old) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace bx::tools
