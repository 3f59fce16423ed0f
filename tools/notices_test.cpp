// Scheduled notices: start moments, the task store, the runner on a fake
// clock, and delivery through a recording notification server on a private
// D-Bus session (dbus-daemon + testdata/notify_recorder.py).
#include "tools/notices.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/log.h"
#include "host/testing/files.h"
#include "host/testing/process.h"
#include "tools/notice_bus_test_support.h"

#include <functional>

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
  // -1 lets mktime decide whether daylight time applies on that date; a fixed 0 would put summer
  // dates an hour off in zones that have it.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

// `now` carries 400 ms, so a delay of 3 gives 10:00:03 and not 10:00:03.4: the cut to the whole
// second shows in the text. A target that is not empty wins over any delay (99 is ignored).
// Targets are refused for a day that does not exist, a space instead of 'T', a word, or a zone
// suffix. Delays that overflow or leave the years 1 to 9999 are refused.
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
      // Moments that are no date: refused, never stored.
      {9'000'000'000'000'000'000, "", ""},
      {std::numeric_limits<std::int64_t>::max(), "", ""},
      {std::numeric_limits<std::int64_t>::min(), "", ""},
      {86400LL * 366 * 8000, "", ""},
      {86400LL * 365 * 7000, "", "9025-"},
  };
  // 365 * 7000 days from 2030 is about 6995 Gregorian years (365.2425 days each), so the year is
  // 9025; 366 * 8000 days lands past 9999 and is refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " / " + std::to_string(c.delay));
    auto got = notice_start(c.delay, c.target, now);
    if (c.expect.empty()) {
      EXPECT_FALSE(got.ok());
    } else {
      ASSERT_TRUE(got.ok()) << got.status().message();
      // A 19-character expectation is a whole date-time, compared exactly; a shorter one such as
      // "9025-" is only checked as a prefix, since rfind(x, 0) is 0 only when the text starts with
      // x.
      if (c.expect.size() == 19) EXPECT_EQ(*got, c.expect);
      else EXPECT_EQ(got->rfind(c.expect, 0), 0u) << *got;
    }
  }
}

// The folder "sub" does not exist yet: schedule() creates it.
TEST(NoticeStoreTest, TasksAreNamedFilesAndFiredOnesAreCleanedUp) {
  TempDir dir("notices_store");
  NoticeStore store(dir / "sub");
  auto a = store.schedule("提醒", "第一条", "2030-01-01T10:00:00");
  auto b = store.schedule("提醒", "第二条 'quoted' \"double\"", "2030-01-01T11:00:00");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  for (const std::string& name : {*a, *b}) {
    SCOPED_TRACE(name);
    // 16 characters of prefix plus 36 of uuid; index 30 is the uuid's 15th character, the one that
    // holds the version digit.
    ASSERT_EQ(name.size(), std::string("NotifyToastTask_").size() + 36);
    EXPECT_EQ(name.rfind("NotifyToastTask_", 0), 0u);
    EXPECT_EQ(name[16 + 14], '4');  // version 4
  }
  // tasks() sorts by start moment, so the 11:00 task `b` comes second.
  auto tasks = store.tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[1].content, "第二条 'quoted' \"double\"");
  // Another program's file and a broken one of ours are left alone.
  std::ofstream(dir / "sub" / "other.json") << "{}";
  // This name has no uuid after the prefix, so parse_task_file_name() does not count it as ours,
  // and it is neither listed nor removed.
  std::ofstream(dir / "sub" / "NotifyToastTask_broken.json") << "not json";
  // tasks[0] is `a` (10:00). Marking it fired makes the next schedule() remove it, leaving `b` and
  // `c`.
  ASSERT_TRUE(store.mark_fired(tasks[0]).ok());
  auto c = store.schedule("提醒", "第三条", "2030-01-01T12:00:00");  // removes the fired one
  ASSERT_TRUE(c.ok());
  tasks = store.tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].name, *b);
  EXPECT_EQ(tasks[1].name, *c);
  EXPECT_TRUE(std::filesystem::exists(dir / "sub" / "other.json"));
}

// The clock is a lambda over `now`, so the test moves time by assigning to it. The sender refuses
// one notice while `refuse` is set.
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
  // At 10:00:02 only the 2029 task is due; 10:00:03 and 12:00 are still ahead.
  EXPECT_EQ(runner.run_once(), 1);  // the missed one is made up at once
  EXPECT_EQ(sent, std::vector<std::string>{"missed long ago"});
  now = local(2030, 1, 1, 10, 0, 3);
  EXPECT_EQ(runner.run_once(), 0);  // delivery refused: stays pending
  // The failed try at 10:00:03 puts that task's next moment one minute later, and it is the
  // earliest one left.
  EXPECT_EQ(runner.next_due(), local(2030, 1, 1, 10, 1, 3));  // tried again a minute later
  refuse = false;
  // The clock is not advanced, and the task is still expected to be delivered here. The minute
  // shows only in next_due(), the moment the runner would sleep until.
  EXPECT_EQ(runner.run_once(), 1);
  EXPECT_EQ(runner.run_once(), 0);  // fired once only
  EXPECT_EQ(sent, (std::vector<std::string>{"missed long ago", "due at 10:00:03"}));
  EXPECT_EQ(runner.next_due(), local(2030, 1, 1, 12, 0, 0));  // it sleeps until then
  now = local(2030, 1, 1, 12, 0, 0);
  EXPECT_EQ(runner.run_once(), 1);
  EXPECT_EQ(runner.next_due(), std::nullopt);
  // All three tasks are fired by now, so three entries are removed.
  EXPECT_EQ(store.remove_fired(), 3);
  EXPECT_TRUE(store.tasks().empty());
}

// Two tasks fall due at the same moment. "shown" is delivered on the first pass, and the other
// fails on every try.
TEST(NoticeRunnerTest, ANoticeThatCannotBeShownIsGivenUpAfterItsTriesWithTheReasonLogged) {
  TempDir dir("notices_give_up");
  // The log goes to a file in the temp folder so the reason for giving up can be checked below.
  log::set_file((dir / "brivex.log").string());
  NoticeStore store(dir / "tasks");
  store.schedule("t", "never shown", "2030-01-01T10:00:00");
  store.schedule("t", "shown", "2030-01-01T10:00:00");
  SystemTime now = local(2030, 1, 1, 10, 0, 0);
  int tries = 0;
  NoticeRunner runner(
      store,
      [&](const NoticeTask& t) {
        if (t.content == "shown") return Status::Ok();
        ++tries;
        return Status::IOError("没有通知服务");
      },
      [&] { return now; });
  // Runs kMaxDeliveryAttempts - 1 failing passes. After each, next_due is exactly a minute after
  // the try, and the clock jumps there.
  for (int i = 1; i < kMaxDeliveryAttempts; ++i) {
    SCOPED_TRACE(i);
    runner.run_once();
    ASSERT_TRUE(runner.next_due());  // tried again a minute later
    EXPECT_EQ(*runner.next_due(), now + std::chrono::minutes(1));
    now = *runner.next_due();
  }
  // The last allowed try also fails: tries reaches kMaxDeliveryAttempts, and the task is given up.
  EXPECT_EQ(runner.run_once(), 0);
  EXPECT_EQ(tries, kMaxDeliveryAttempts);
  // Given up: nothing left for this runner (a --until-done runner ends), and
  // no further try however long it runs.
  EXPECT_EQ(runner.next_due(), std::nullopt);
  EXPECT_FALSE(runner.work_left());
  // An hour later this runner still makes no further try: a given-up entry stays passed over for
  // the runner's whole life.
  now += std::chrono::hours(1);
  runner.run_once();
  EXPECT_EQ(tries, kMaxDeliveryAttempts);
  log::set_file("");
  const std::string logged = testing::read_file(dir / "brivex.log");
  EXPECT_NE(logged.find("given up after " + std::to_string(kMaxDeliveryAttempts) +
                        " failed deliveries: 没有通知服务"),
            std::string::npos)
      << logged;
  // The file stays pending: a runner started later tries it again.
  ASSERT_EQ(store.pending().size(), 1u);
  // A new runner starts with no failure counts and nothing passed over, so the task that stayed
  // pending is delivered at once.
  NoticeRunner later(store, [&](const NoticeTask&) { return Status::Ok(); }, [&] { return now; });
  EXPECT_EQ(later.run_once(), 1);
}

// Test cases for parse_task_file_name(). Uppercase hex, a leading zero, a sign, 13 digits, a
// ".tmp" suffix, a missing uuid and a path part are all refused. For every accepted name, the task
// is its first 52 characters (16 + 36).
TEST(NoticeStoreTest, NamesCarryStateAndDueMomentAndNothingIsReadToFindThem) {
  struct Case {
    std::string name;
    bool ours;
    TaskFileName::State state;
    std::int64_t due;
  } cases[] = {
      {"NotifyToastTask_0123abcd-0000-4000-8000-00000000cafe.1893484800.json", true, TaskFileName::State::kPending,
       1893484800},
      {"NotifyToastTask_0123abcd-0000-4000-8000-00000000cafe.0.json", true, TaskFileName::State::kPending, 0},
      {"NotifyToastTask_0123abcd-0000-4000-8000-00000000cafe.fired.json", true, TaskFileName::State::kFired, 0},
      {"NotifyToastTask_0123abcd-0000-4000-8000-00000000cafe.json", true, TaskFileName::State::kOlder, 0},
      {"NotifyToastTask_0123ABCD-0000-4000-8000-00000000CAFE.0.json", false, {}, 0},
      {"NotifyToastTask_0123abcd-0000-4000-8000-00000000cafe.01.json", false, {}, 0},
      {"NotifyToastTask_0123abcd-0000-4000-8000-00000000cafe.-5.json", false, {}, 0},
      {"NotifyToastTask_0123abcd-0000-4000-8000-00000000cafe.1234567890123.json", false, {}, 0},
      {"NotifyToastTask_0123abcd-0000-4000-8000-00000000cafe.0.json.tmp", false, {}, 0},
      {"NotifyToastTask_broken.json", false, {}, 0},
      {"../NotifyToastTask_0123abcd-0000-4000-8000-00000000cafe.json", false, {}, 0},
      {"other.json", false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_task_file_name(c.name);
    ASSERT_EQ(got.has_value(), c.ours);
    if (!got) continue;
    EXPECT_EQ(got->state, c.state);
    EXPECT_EQ(got->due, c.due);
    EXPECT_EQ(got->task, c.name.substr(0, 52));
  }
  // A new task is a private file in a private folder, found by its name alone.
  TempDir dir("notices_names");
  NoticeStore store(dir / "new" / "notices");
  auto name = store.schedule("t", "c", "2030-01-01T10:00:00");
  ASSERT_TRUE(name.ok());
  // Both "new" and "notices" were missing, and both are expected to be made 0700, not only the
  // last one.
  struct stat sb{};
  ASSERT_EQ(::stat((dir / "new").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "new" / "notices").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  auto pending = store.pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].due, *start_seconds("2030-01-01T10:00:00"));
  ASSERT_EQ(::stat((store.folder() / pending[0].file).c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  ::chmod((store.folder() / pending[0].file).c_str(), 0);  // unreadable: still found
  EXPECT_EQ(store.pending().size(), 1u);
}

// Entries planted in the notice folder by someone else: the store acts on
// the entry itself, never on a path the content names, reads regular files
// only and never blocks on one.
TEST(NoticeStoreTest, PlantedEntriesCannotReachOutsideTheFolder) {
  // Each planted content names "../victim/settings". The cases check that the task's name comes
  // from the entry, so nothing outside the folder is touched.
  const std::string uuid = "0123abcd-0000-4000-8000-00000000cafe";
  const std::string task = "NotifyToastTask_" + uuid;
  const std::string hostile_json =
      R"({"name":"../victim/settings","title":"t","content":"planted","start":"2000-01-01T00:00:00","state":"ready"})";
  const std::string fired_json =
      R"({"name":"../victim/settings","title":"t","content":"planted","start":"2000-01-01T00:00:00","state":"fired"})";
  using Plant = std::function<void(const std::filesystem::path& folder, const std::filesystem::path& victim)>;
  struct Case {
    std::string what;
    Plant plant;
    int delivered;
  } cases[] = {
      {"content naming another file",
       [&](auto f, auto) { testing::write_file(f / (task + ".0.json"), hostile_json); }, 1},
      {"older file naming another file",
       [&](auto f, auto) { testing::write_file(f / (task + ".json"), hostile_json); }, 1},
      {"older fired file naming another file",
       [&](auto f, auto) { testing::write_file(f / (task + ".json"), fired_json); }, 0},
      {"link as a pending task", [&](auto f, auto v) { std::filesystem::create_symlink(v, f / (task + ".0.json")); }, 0},
      {"link as a fired task",
       [&](auto f, auto v) { std::filesystem::create_symlink(v, f / (task + ".fired.json")); }, 0},
      {"link as an older task", [&](auto f, auto v) { std::filesystem::create_symlink(v, f / (task + ".json")); }, 0},
      {"FIFO as a pending task", [&](auto f, auto) { ASSERT_EQ(::mkfifo((f / (task + ".0.json")).c_str(), 0600), 0); },
       0},
      {"FIFO as an older task", [&](auto f, auto) { ASSERT_EQ(::mkfifo((f / (task + ".json")).c_str(), 0600), 0); }, 0},
      {"folder as a pending task", [&](auto f, auto) { std::filesystem::create_directory(f / (task + ".0.json")); }, 0},
      {"huge file as a pending task",
       [&](auto f, auto) {
         // Drops the closing brace and adds a 1 MiB field, so the JSON stays valid but is far over
         // the 64 KiB read limit.
         testing::write_file(f / (task + ".0.json"), hostile_json.substr(0, hostile_json.size() - 1) + ",\"pad\":\"" +
                                                         std::string(1 << 20, 'x') + "\"}");
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("notices_hostile");
    const auto folder = dir / "notices";
    const auto victim = dir / "victim" / "settings.json";
    testing::write_file(victim, "precious");
    std::filesystem::create_directories(folder);
    c.plant(folder, victim);
    NoticeStore store(folder);
    std::vector<std::string> sent;
    NoticeRunner runner(
        store, [&](const NoticeTask& t) { sent.push_back(t.content); return Status::Ok(); },
        [] { return std::chrono::system_clock::now(); });
    EXPECT_EQ(runner.run_once(), c.delivered);
    EXPECT_EQ(sent, std::vector<std::string>(c.delivered, "planted"));
    // schedule() first removes the fired tasks. The second pass then delivers only "mine", since
    // unreadable planted entries stay passed over.
    ASSERT_TRUE(store.schedule("t", "mine", "2000-01-01T00:00:00").ok());  // removes fired tasks first
    EXPECT_EQ(runner.run_once(), 1);
    store.remove_fired();
    // The victim still has its content, and it is still a regular file, not replaced by a link.
    EXPECT_EQ(testing::read_file(victim), "precious");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(victim)));
  }
}

// The recording server writes one JSON object per notice on each line; this reads them back in
// order.
std::vector<nlohmann::json> recorded(const std::filesystem::path& file) {
  std::vector<nlohmann::json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST(NoticeDeliveryTest, ANoticeIsShownOnlyWhereAServiceIsAndReachesItAtItsTime) {
  // Skipped rather than failed when the programs it needs are not installed.
  if (!NoticeBus::available() || std::system("command -v notify-send >/dev/null") != 0)
    GTEST_SKIP() << "dbus-daemon, notify-send or python3-gi missing";
  TempDir dir("notices_dbus");
  // XDG_RUNTIME_DIR is pointed at a missing folder, so the $XDG_RUNTIME_DIR/bus fallback cannot
  // reach the user's real session bus. It is restored after the bus is gone.
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = old_runtime ? old_runtime : "";
  ::setenv("XDG_RUNTIME_DIR", (dir / "no-runtime").c_str(), 1);
  {
    NoticeBus bus;
    ASSERT_TRUE(bus.ok());
    // Whether a notice can be shown: no bus, a bus that is not there, a bus
    // without a notification service, no notify-send, then all there.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Each check below changes one condition at a time and expects the matching message: no
    // address, an address with no bus behind it, a bus with no notification service, then no
    // notify-send on PATH.
    EXPECT_EQ(check_notice_delivery().message(), "没有桌面会话总线（DBUS_SESSION_BUS_ADDRESS 未设置）");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    EXPECT_EQ(check_notice_delivery().message().rfind("桌面会话总线无法连接: ", 0), 0u);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    EXPECT_EQ(check_notice_delivery().message(), "桌面会话总线上没有通知服务（org.freedesktop.Notifications）");
    const auto log = dir / "notices.jsonl";
    ASSERT_TRUE(bus.start_server(log));
    EXPECT_TRUE(check_notice_delivery().ok()) << check_notice_delivery().message();
    // PATH is saved and then set to an empty folder, so notify-send cannot be found; it is
    // restored right after.
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (dir / "no-programs").c_str(), 1);
    EXPECT_EQ(check_notice_delivery().message(), "找不到显示通知的程序 notify-send（libnotify-bin）");
    ::setenv("PATH", path.c_str(), 1);

    NoticeStore store(dir / "tasks");
    // Quotes and a newline must reach the service unchanged. This holds because notify-send is
    // given arguments, never a shell line.
    store.schedule("报表助手", "导出完成: 'Q1' \"汇总\"\n第二行", "2030-01-01T10:00:03");
    SystemTime now = local(2030, 1, 1, 10, 0, 2);
    // The real delivery is used here. Nothing is sent at 10:00:02, and one second later the notice
    // goes out.
    NoticeRunner runner(store, send_desktop_notice, [&] { return now; });
    EXPECT_EQ(runner.run_once(), 0);
    now += std::chrono::seconds(1);
    EXPECT_EQ(runner.run_once(), 1);
    auto got = recorded(log);
    ASSERT_EQ(got.size(), 1u);
    // The recorder shows the title as the application name and the content as the summary.
    EXPECT_EQ(got[0]["app_name"], "报表助手");
    EXPECT_EQ(got[0]["summary"], "导出完成: 'Q1' \"汇总\"\n第二行");

    // The command line runner: one pass over a folder with a notice due now.
    NoticeStore cli_store(dir / "cli");
    cli_store.schedule("命令行", "现在", "2000-01-01T00:00:00");
    // One pass of the command-line runner exits 0 and adds a second recorded notice. The task is
    // left marked fired.
    EXPECT_EQ(notices_command({"run", "--once", "--folder", (dir / "cli").string()}), 0);
    got = recorded(log);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1]["app_name"], "命令行");
    EXPECT_TRUE(cli_store.tasks().at(0).fired);
  }
  // The variable is put back as it was: restored when it was set before, unset when it was not.
  if (old_runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace bx::tools
