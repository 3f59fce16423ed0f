#include "tools/notices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/entry_args.h"
#include "host/atomic_file.h"
#include "host/log.h"
#include "host/settings.h"
#include "host/process/blocking_process.h"

namespace bx::tools {

const char kNoticePrefix[] = "NotifyToastTask";

namespace {

namespace fs = std::filesystem;

std::string uuid4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random bytes for a task name");
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

bool ours(const fs::path& file) {
  const std::string name = file.filename().string();
  return name.rfind(kNoticePrefix, 0) == 0 && file.extension() == ".json";
}

std::optional<NoticeTask> read_task(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  try {
    auto j = nlohmann::json::parse(in);
    NoticeTask t;
    t.name = j.at("name").get<std::string>();
    t.title = j.at("title").get<std::string>();
    t.content = j.at("content").get<std::string>();
    t.start = j.at("start").get<std::string>();
    t.fired = j.value("state", "ready") == "fired";
    return t;
  } catch (const std::exception& e) {
    log::warning("notices: skipping " + file.filename().string() + ": " + e.what());
    return std::nullopt;
  }
}

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

}  // namespace

std::optional<SystemTime> parse_start(const std::string& start) {
  std::tm tm{};
  std::istringstream in(start);
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
  if (in.fail() || start.size() != 19 || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  std::tm check = tm;
  check.tm_isdst = -1;
  std::time_t t = std::mktime(&check);
  if (t == -1 || check.tm_mday != tm.tm_mday || check.tm_mon != tm.tm_mon) return std::nullopt;  // 2030-02-30
  return std::chrono::system_clock::from_time_t(t);
}

Result<std::string> notice_start(std::int64_t delay_seconds, const std::string& target, SystemTime now) {
  if (!target.empty()) {
    if (!parse_start(target))
      return Status::InvalidArgument("the start moment '" + target + "' is not a local date-time YYYY-MM-DDTHH:MM:SS");
    return target;
  }
  const std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(now) + std::chrono::seconds(delay_seconds));
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf);
}

fs::path NoticeStore::default_folder() {
  auto configured = Settings::global().get("notices.folder");
  if (configured && !configured->empty()) return *configured;
  return Settings::data_dir() / "notices";
}

Status NoticeStore::write(const NoticeTask& t) {
  nlohmann::json j = {{"name", t.name},     {"title", t.title},
                      {"content", t.content}, {"start", t.start},
                      {"state", t.fired ? "fired" : "ready"}, {"description", "任务完成Toast通知"}};
  return write_file_atomic(folder_ / (t.name + ".json"), j.dump(1) + "\n");
}

Result<std::string> NoticeStore::schedule(const std::string& title, const std::string& content,
                                          const std::string& start) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return Status::IOError("cannot create the notice folder " + folder_.string() + ": " + ec.message());
  remove_fired();
  NoticeTask t{std::string(kNoticePrefix) + "_" + uuid4(), title, content, start, false};
  Status st = write(t);
  if (!st.ok()) return st;
  return t.name;
}

std::vector<NoticeTask> NoticeStore::tasks() const {
  std::vector<NoticeTask> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    if (!ours(entry.path())) continue;
    if (auto t = read_task(entry.path())) out.push_back(std::move(*t));
  }
  std::sort(out.begin(), out.end(), [](const NoticeTask& a, const NoticeTask& b) {
    return std::tie(a.start, a.name) < std::tie(b.start, b.name);
  });
  return out;
}

Status NoticeStore::mark_fired(const NoticeTask& task) {
  NoticeTask t = task;
  t.fired = true;
  return write(t);
}

int NoticeStore::remove_fired() {
  int n = 0;
  for (const NoticeTask& t : tasks()) {
    std::error_code ec;
    if (t.fired && fs::remove(folder_ / (t.name + ".json"), ec)) ++n;
  }
  return n;
}

Status send_desktop_notice(const NoticeTask& t) {
  // notify-send needs a non-empty summary: the content, else the title.
  const std::string summary = t.content.empty() ? t.title : t.content;
  std::vector<std::string> argv = {"notify-send"};
  if (!t.title.empty()) argv.push_back("--app-name=" + t.title);
  argv.push_back("--");
  argv.push_back(summary.empty() ? " " : summary);
  ChildResult r = run_child(argv);
  if (!r.start_error.empty()) return Status::IOError(r.start_error);
  if (r.exit_code != 0) {
    std::string why = r.err;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return Status::IOError("notify-send failed (" + std::to_string(r.exit_code) + "): " + why);
  }
  return Status::Ok();
}

int NoticeRunner::run_once() {
  const SystemTime now = clock_();
  int delivered = 0;
  for (const NoticeTask& t : store_.tasks()) {
    if (t.fired) continue;
    auto at = parse_start(t.start);
    if (!at) {
      log::warning("notices: " + t.name + " has an unreadable start '" + t.start + "'");
      continue;
    }
    if (*at > now) continue;
    Status st = send_(t);
    if (!st.ok()) {
      log::error("notices: " + t.name + " not delivered: " + st.message());
      continue;
    }
    ++delivered;
    Status marked = store_.mark_fired(t);
    if (!marked.ok()) log::error("notices: " + t.name + " delivered but not marked: " + marked.message());
  }
  return delivered;
}

int notices_command(const std::vector<std::string>& args) {
  bool once = false;
  fs::path folder = NoticeStore::default_folder();
  auto usage_error = [](const std::string& why) {
    return entry_usage_error("notices", why, "run [--once] [--folder DIR]");
  };
  const EntryArgs a = read_entry_args(args, {{"--once", false}, {"--folder"}});
  if (!a.error.empty()) return usage_error(a.error);
  if (a.positional.empty() || a.positional.front() != "run")
    return usage_error(a.positional.empty() ? "the action \"run\" is needed" : "unknown action " + a.positional.front());
  if (a.positional.size() > 1) return usage_error("unexpected argument " + a.positional[1]);
  once = a.has("--once");
  if (auto f = a.value("--folder")) folder = *f;
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path lock_path = folder / ".runner.lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    std::cerr << "brivex notices: another runner is working " << folder.string() << "\n";
    if (lock >= 0) ::close(lock);
    return 1;
  }
  NoticeStore store(folder);
  NoticeRunner runner(store, send_desktop_notice, [] { return std::chrono::system_clock::now(); });
  g_stop = 0;
  auto old_int = std::signal(SIGINT, on_signal);
  auto old_term = std::signal(SIGTERM, on_signal);
  do {
    const int n = runner.run_once();
    if (n > 0) log::info("notices: delivered " + std::to_string(n));
    if (once) break;
    for (int k = 0; k < 10 && !g_stop; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (!g_stop);
  std::signal(SIGINT, old_int);
  std::signal(SIGTERM, old_term);
  ::close(lock);
  return 0;
}

}  // namespace bx::tools
