// Scheduled desktop notices (`bt_Notice`): a per-user task store and the
// runner that delivers due notices through the desktop notification service.
//
// The store is a folder (setting `notices.folder`, default
// "<host settings folder>/notices") holding one JSON file per task, named
// "NotifyToastTask_<uuid4>.json" and written atomically: the title, the
// content, the start moment as local "YYYY-MM-DDTHH:MM:SS", and whether it has
// fired. schedule_notice() adds a task; before that it removes this system's
// tasks that have already fired (pending ones stay, however many).
//
// The runner (`brivex notices run`) fires every task whose start moment has
// come and marks it fired. A notice that fell due while no runner was
// running is delivered as soon as a runner starts (missed starts are made
// up). Only one runner works a folder at a time (an advisory lock).
// Delivery: `notify-send` with an argument list (never a shell): the title as
// the application name, the content as the notice's text.
//
// Worksheet functions call schedule_notice() on the host thread; the runner
// runs in its own process. Files are the only shared state.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/status.h"

namespace bx::tools {

extern const char kNoticePrefix[];  // "NotifyToastTask"

struct NoticeTask {
  std::string name;     // "NotifyToastTask_<uuid4>"
  std::string title;    // application name the notice is shown under
  std::string content;  // the notice's text
  std::string start;    // local "YYYY-MM-DDTHH:MM:SS"
  bool fired = false;
};

using SystemTime = std::chrono::system_clock::time_point;

// The start text: `target` unchanged when not empty (it must be a local
// date-time "YYYY-MM-DDTHH:MM:SS", else InvalidArgument), else `now` plus
// `delay_seconds`, cut to the whole second.
Result<std::string> notice_start(std::int64_t delay_seconds, const std::string& target, SystemTime now);

// A start text as a point in time (local time); nullopt when malformed.
std::optional<SystemTime> parse_start(const std::string& start);

class NoticeStore {
 public:
  explicit NoticeStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // The folder of the settings (`notices.folder`, else the default).
  static std::filesystem::path default_folder();

  // Removes fired tasks of ours, then writes a new pending task; returns its
  // name. Creates the folder when missing. IOError when it cannot be written.
  Result<std::string> schedule(const std::string& title, const std::string& content, const std::string& start);
  // Every task in the folder, by start moment then name; unreadable files
  // are skipped (logged).
  std::vector<NoticeTask> tasks() const;
  Status mark_fired(const NoticeTask& task);
  // Removes the fired tasks of ours; returns how many.
  int remove_fired();
  const std::filesystem::path& folder() const { return folder_; }

 private:
  Status write(const NoticeTask& task);
  std::filesystem::path folder_;
};

// Shows one notice; returns why it could not.
using NoticeSender = std::function<Status(const NoticeTask&)>;
// Delivery through `notify-send` (libnotify-bin).
Status send_desktop_notice(const NoticeTask& task);

class NoticeRunner {
 public:
  NoticeRunner(NoticeStore& store, NoticeSender send, std::function<SystemTime()> clock)
      : store_(store), send_(std::move(send)), clock_(std::move(clock)) {}
  // Fires every pending task whose start has come (oldest first) and marks
  // it fired; a task whose delivery fails stays pending (retried on the next
  // pass) and is logged. Returns how many were delivered.
  int run_once();

 private:
  NoticeStore& store_;
  NoticeSender send_;
  std::function<SystemTime()> clock_;
};

// `brivex notices run [--once] [--folder DIR]`: works the store every second
// until interrupted (or one pass with --once). Returns the exit code.
int notices_command(const std::vector<std::string>& args);

}  // namespace bx::tools
