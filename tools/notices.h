// Scheduled desktop notices (`bt_Notice`): a per-user task store and the
// runner that delivers due notices through the desktop notification service.
//
// The store is a folder (setting `notices.folder`, default
// "<host settings folder>/notices", made 0700) holding one JSON file per task
// (0600, written atomically): the title, the content and the start moment as
// local "YYYY-MM-DDTHH:MM:SS". The task's name is "NotifyToastTask_<uuid4>";
// its state and due moment are in the file name, so the store is worked
// from the names alone:
//   pending  "NotifyToastTask_<uuid4>.<due>.json"  (<due>: seconds since
//            1970 UTC, 1 to 12 digits; a start before 1970 is due at 0)
//   fired    "NotifyToastTask_<uuid4>.fired.json"
//   older    "NotifyToastTask_<uuid4>.json" (written by earlier versions,
//            the state in the content): read once and renamed to the above.
// Any other entry is not ours and is left alone. A task's name and state are
// taken from its directory entry, never from the content, and only regular
// files are read (opened without following links and without blocking, at
// most 64 KiB): a planted link, FIFO or device is skipped, and a file cannot
// make the store read, rename or remove anything outside the folder.
//
// schedule() adds a task; before that it removes this system's fired tasks
// (pending ones stay, however many). The runner (`brivex notices run`) fires
// every task whose due moment has come and marks it fired (renames it): a
// notice that fell due while no runner ran is delivered when one starts.
// Between due moments it sleeps, woken by new tasks (inotify) and by
// SIGINT/SIGTERM. Only one runner works a folder at a time: it holds an
// advisory lock on ".runner.lock" in the folder. `bt_Notice` starts a
// runner in the background when none holds the lock (ensure_runner()); that
// one ends when no pending task is left. A lock file that cannot be opened
// (a folder, a link, another user's) is an error, never taken for a runner.
// Delivery: `notify-send` with an argument list (never a shell): the title as
// the application name, the content as the notice's text. bt_Notice first
// checks that a notice can be shown at all (check_notice_delivery()); a
// runner that still cannot deliver one gives it up after
// kMaxDeliveryAttempts tries a minute apart, saying why in the log.
//
// Worksheet functions call schedule() and ensure_runner() on the host
// thread; the runner runs in its own process. Files are the only shared
// state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace bx::tools {

extern const char kNoticePrefix[];  // "NotifyToastTask"

struct NoticeTask {
  std::string name;     // "NotifyToastTask_<uuid4>" (from the file name)
  std::string title;    // application name the notice is shown under
  std::string content;  // the notice's text
  std::string start;    // local "YYYY-MM-DDTHH:MM:SS"
  bool fired = false;   // from the file name
  std::int64_t due = 0;  // seconds since 1970 (UTC), from the file name
  std::string file;      // its entry in the folder
};

using SystemTime = std::chrono::system_clock::time_point;

// The start text: `target` unchanged when not empty (it must be a local
// date-time "YYYY-MM-DDTHH:MM:SS", else InvalidArgument), else `now` plus
// `delay_seconds`, cut to the whole second. InvalidArgument as well when
// that moment does not fall in the years 1 to 9999.
Result<std::string> notice_start(std::int64_t delay_seconds, const std::string& target, SystemTime now);

// A start text as seconds since 1970 UTC (read as local time); nullopt when
// malformed.
std::optional<std::int64_t> start_seconds(const std::string& start);
// The same as a point in time, held at the clock's ends beyond its range
// (about the years 1678 to 2262).
std::optional<SystemTime> parse_start(const std::string& start);
SystemTime from_seconds(std::int64_t seconds);

// What a folder entry's name says of a task of ours; nullopt for any other
// name. `due` is set for pending tasks only.
struct TaskFileName {
  enum class State { kPending, kFired, kOlder } state = State::kPending;
  std::string task;      // "NotifyToastTask_<uuid4>"
  std::int64_t due = 0;  // kPending
};
std::optional<TaskFileName> parse_task_file_name(std::string_view file_name);

class NoticeStore {
 public:
  explicit NoticeStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // The folder of the settings (`notices.folder`, else the default).
  static std::filesystem::path default_folder();

  // Removes fired tasks of ours (unless `remove_fired_first` is false: a
  // caller scheduling many at once removes them once), then writes a new
  // pending task; returns its name. Creates the folder (0700) when missing.
  // IOError when it cannot be written. Reads no task file.
  Result<std::string> schedule(const std::string& title, const std::string& content, const std::string& start,
                               bool remove_fired_first = true);
  // The pending tasks by due moment then name, from the names alone (older
  // files are read once and renamed first); nothing is read. Empty when the
  // folder is missing.
  std::vector<NoticeTask> pending() const;
  // Reads the title, content and start of a task found by pending():
  // NotFound when its entry is gone (fired or removed meanwhile),
  // InvalidArgument when it is not a regular file, too large or broken.
  Result<NoticeTask> load(const NoticeTask& found) const;
  // Every task of ours with its content (pending and fired), by start moment
  // then name; entries that cannot be read are skipped (logged).
  std::vector<NoticeTask> tasks() const;
  // Renames the task's entry to its fired name.
  Status mark_fired(const NoticeTask& task);
  // Removes the fired tasks of ours (their entries, links never followed);
  // returns how many.
  int remove_fired();
  // Removes the pending entry of the task named `task` (one schedule()
  // returned); false when there is none.
  bool cancel(const std::string& task);
  const std::filesystem::path& folder() const { return folder_; }

 private:
  // Renames an older-style entry to its name by state; returns the new name.
  std::optional<TaskFileName> migrate(const std::string& file_name) const;
  std::filesystem::path folder_;
};

// How often a runner tries to deliver a notice (a minute apart) before it
// gives it up.
inline constexpr int kMaxDeliveryAttempts = 5;

// Whether this process can show a desktop notice now: the delivery program
// `notify-send` is found on PATH, and the session bus
// (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus) answers and has a
// notification service (org.freedesktop.Notifications, running or started
// on demand). Waits at most about two seconds for the bus. The error, in
// Chinese, says what is missing. Any thread.
Status check_notice_delivery();

// Shows one notice; returns why it could not.
using NoticeSender = std::function<Status(const NoticeTask&)>;
// Delivery through `notify-send` (libnotify-bin).
Status send_desktop_notice(const NoticeTask& task);

class NoticeRunner {
 public:
  NoticeRunner(NoticeStore& store, NoticeSender send, std::function<SystemTime()> clock)
      : store_(store), send_(std::move(send)), clock_(std::move(clock)) {}
  // Fires every pending task whose due moment has come (oldest first) and
  // marks it fired; a task whose delivery fails stays pending and is logged,
  // and is tried again a minute later, kMaxDeliveryAttempts times in all:
  // then this runner gives it up (logged with the last reason) and passes it
  // over; its file stays pending, for a runner started later. An entry that
  // cannot be read as a task (a link, a FIFO, a broken file) is logged once
  // and passed over from then on. Returns how many were delivered.
  int run_once();
  // Whether the folder holds a pending task this runner has not passed over
  // (looks at the names again).
  bool work_left() const;
  // The earliest due moment of a pending task after the last pass (a failed
  // delivery counts a minute later); nullopt when none is pending.
  std::optional<SystemTime> next_due() const { return next_due_; }

 private:
  NoticeStore& store_;
  NoticeSender send_;
  std::function<SystemTime()> clock_;
  std::optional<SystemTime> next_due_;
  std::set<std::string> passed_over_;  // entry names
  std::map<std::string, int> failed_;   // entry name -> failed deliveries
};

// Whether a runner works `folder` now: a process holds its lock (false as
// well when the folder is not made yet). Takes the lock for a moment when it
// is free. InvalidArgument, its message in Chinese naming the folder and
// why, when the lock file cannot be opened or locked (a folder, a symbolic
// link, another user's file): no runner can work the folder then, and no
// notice written there would be shown.
Result<bool> runner_working(const std::filesystem::path& folder);

// Makes sure a runner works `folder`: when no process holds its lock, starts
// `<program> notices run --folder <folder> --until-done` in the background
// (its own process group, so the caller's Ctrl-C does not end it). The
// program is $BRIVEX_EXECUTABLE, else "brivex" on PATH. Ok when one runs
// already or was started; InvalidArgument (as runner_working()) when the
// lock cannot be opened; IOError when the runner could not be started.
// Called after a task was written: a runner that holds the lock then sees
// the task before it ends (it looks at the names once more after letting
// the lock go), so every task written has a runner.
Status ensure_runner(const std::filesystem::path& folder);

// `brivex notices run [--once] [--until-done] [--folder DIR]`: works the
// store until interrupted (one pass with --once; until no task is pending
// with --until-done). Returns the exit code: 1 when another runner works the
// folder or its lock cannot be opened (the message says which).
//
// Test seams: with BRIVEX_TEST_RUNNER_LOCKED_FIFO naming a FIFO, the runner
// holds there (host/files/test_fifo.h) once it has the lock, before its
// signal handlers are in place; with BRIVEX_TEST_RUNNER_RELEASE_FIFO, the
// first time it is about to let the lock go (--until-done, nothing left).
int notices_command(const std::vector<std::string>& args);

}  // namespace bx::tools
