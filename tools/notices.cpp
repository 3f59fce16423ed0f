/*
 * Keeps scheduled desktop notices as JSON files in one folder, where the file name itself carries
 * the state: "<task>.<due seconds>.json" while pending, "<task>.fired.json" once delivered, and a
 * bare "<task>.json" in the older form, which is renamed on sight. NoticeStore writes, lists,
 * loads, renames and deletes those files through one opened folder, so a due moment is read from a
 * name without opening the file. NoticeRunner::run_once delivers every due pending task through
 * its send function, retrying failures and passing over unreadable files. notices_command loops
 * run_once while holding an flock on ".runner.lock", sleeping until the next due moment, a new
 * entry (inotify) or SIGINT/SIGTERM. ensure_runner starts such a runner when no process holds the
 * lock.
 */
#include "tools/notices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/stop.h"
#include "host/entry_args.h"
#include "host/files/atomic_file.h"
#include "host/log.h"
#include "host/files/private_files.h"
#include "host/files/test_fifo.h"
#include "host/process/blocking_process.h"
#include "host/process/detached_process.h"
#include "host/run/key_state.h"
#include "host/settings.h"

namespace bx::tools {

// Task names are this prefix, "_" and a UUID; is_task_name and parse_task_file_name spell the same
// prefix out.
const char kNoticePrefix[] = "NotifyToastTask";

namespace {

namespace fs = std::filesystem;

// A task file larger than this is not one of ours.
constexpr std::size_t kMaxTaskFile = 64 * 1024;
// How long a failed delivery waits before the runner tries it again.
constexpr std::chrono::seconds kRetryAfter{60};
// The runner looks at the folder's names at least this often (a missed
// event, a clock set back).
constexpr std::chrono::milliseconds kLongestWait{60'000};

// Sixteen bytes from OpenSSL; when it cannot supply them the call throws rather than naming a
// task.
std::string uuid4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random bytes for a task name");
  // Sets the version-4 and variant bits of a random UUID.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char out[37];
  // 32 hex digits and four hyphens make 36 characters plus the terminator, so out holds 37; the
  // hyphens fall at offsets 8, 13, 18 and 23, which is exactly what is_task_name checks.
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

// "NotifyToastTask_" and a lower-case canonical UUID.
bool is_task_name(std::string_view s) {
  const std::string_view prefix = "NotifyToastTask_";
  // 16 prefix characters plus 36 UUID characters, so only names of exactly 52 characters can pass.
  if (s.size() != prefix.size() + 36 || s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// A due moment before the epoch is written as 0, because parse_task_file_name accepts only digits;
// due -5 gives "<task>.0.json".
std::string pending_file_name(const std::string& task, std::int64_t due) {
  return task + "." + std::to_string(std::max<std::int64_t>(due, 0)) + ".json";
}
std::string fired_file_name(const std::string& task) { return task + ".fired.json"; }

// Whole seconds since the epoch; duration_cast truncates toward zero.
std::int64_t due_of(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// An open file descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  // The moved-from object keeps -1, so only one owner ever closes the descriptor.
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// O_DIRECTORY fails on anything but a folder; the *at calls that follow then all act on this one
// opened folder, even if its path is changed meanwhile.
Fd open_folder(const fs::path& folder) {
  return Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The entry names of a folder ("." and ".." left out).
std::vector<std::string> entry_names(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // Any error ends the listing quietly, so a missing folder lists as empty.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path().filename().string());
  return out;
}

// The content of the regular file `name` in the folder `dir`: opened without
// following a link and without blocking on a FIFO, at most kMaxTaskFile
// bytes. The error says why it was not read.
Result<std::string> read_entry(int dir, const std::string& name) {
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps a FIFO from holding the
  // open until a writer appears.
  Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  // NotFound stays separate: run_once treats a vanished file (cancelled or fired elsewhere) as no
  // error.
  if (!fd.ok() && errno == ENOENT) return Status::NotFound("gone");
  if (!fd.ok() && errno == ELOOP) return Status::InvalidArgument("a symbolic link");
  if (!fd.ok()) return Status::IOError(std::strerror(errno));
  struct stat sb{};
  if (::fstat(fd.get(), &sb) != 0) return Status::IOError(std::strerror(errno));
  if (!S_ISREG(sb.st_mode)) return Status::InvalidArgument("not a regular file");
  // Size is checked before anything is allocated, so a huge file costs no memory.
  if (static_cast<std::uint64_t>(sb.st_size) > kMaxTaskFile) return Status::InvalidArgument("too large");
  std::string data(static_cast<std::size_t>(sb.st_size), '\0');
  std::size_t got = 0;
  // Reads until the size fstat gave; a file that shrank ends at EOF, and the resize keeps only
  // what was read.
  while (got < data.size()) {
    const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::IOError(std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  return data;
}

// The title, content, start and (for older files) state of a task file.
struct TaskContent {
  std::string title, content, start;
  bool fired = false;
};
// A missing or non-string title, content or start makes nlohmann throw, reported as
// InvalidArgument. A missing state counts as "ready", and only "fired" sets fired.
Result<TaskContent> parse_content(const std::string& data) {
  try {
    auto j = nlohmann::json::parse(data);
    TaskContent c;
    c.title = j.at("title").get<std::string>();
    c.content = j.at("content").get<std::string>();
    c.start = j.at("start").get<std::string>();
    c.fired = j.value("state", "ready") == "fired";
    return c;
  } catch (const std::exception& e) {
    return Status::InvalidArgument(e.what());
  }
}

// Ties on the due moment fall back to the name, so the order never depends on the listing.
bool by_due(const NoticeTask& a, const NoticeTask& b) { return std::tie(a.due, a.name) < std::tie(b.due, b.name); }

// The runner's stop request, and a pipe its signal handler writes to so a
// wait in poll() ends at once.
volatile std::sig_atomic_t g_stop = 0;
// -1 whenever no runner loop owns a pipe, so a signal then only sets g_stop.
int g_wake_write = -1;
// Runs as a signal handler: it sets a flag and writes one byte to a non-blocking pipe. A full pipe
// already wakes poll, so a failed write is ignored. errno is saved so the interrupted code sees
// its own.
void on_signal(int) {
  g_stop = 1;
  count_interrupt();  // a test hold met meanwhile gives up at the second
  if (g_wake_write >= 0) {
    const int saved = errno;
    const char c = 1;
    (void)!::write(g_wake_write, &c, 1);
    errno = saved;
  }
}

}  // namespace

// Accepts exactly 19 characters, "YYYY-MM-DDTHH:MM:SS" with nothing after. The size check also
// rejects forms get_time may accept with short fields. tm_isdst = -1 lets mktime decide summer
// time for the local zone.
std::optional<std::int64_t> start_seconds(const std::string& start) {
  std::tm tm{};
  std::istringstream in(start);
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
  if (in.fail() || start.size() != 19 || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  std::tm check = tm;
  check.tm_isdst = -1;
  std::time_t t = std::mktime(&check);
  // mktime normalises out-of-range fields: 30 February comes back as 2 or 1 March, so a changed
  // day or month marks a date that does not exist.
  if (t == -1 || check.tm_mday != tm.tm_mday || check.tm_mon != tm.tm_mon) return std::nullopt;  // 2030-02-30
  return static_cast<std::int64_t>(t);
}

// Clamps to SystemTime's range so any 12-digit due from a file name converts without overflow;
// kMax stays one second short of the largest representable value.
SystemTime from_seconds(std::int64_t s) {
  using namespace std::chrono;
  constexpr std::int64_t kMax = duration_cast<seconds>(SystemTime::duration::max()).count() - 1;
  if (s >= kMax) return SystemTime::max();
  if (s <= -kMax) return SystemTime::min();
  return SystemTime(seconds(s));
}

std::optional<SystemTime> parse_start(const std::string& start) {
  auto s = start_seconds(start);
  if (!s) return std::nullopt;
  return from_seconds(*s);
}

// A given target is only validated and returned as written; otherwise the start is now plus
// delay_seconds, as local time in the same format. For example, now 1000 s and delay 60 give the
// local date-time of second 1060.
Result<std::string> notice_start(std::int64_t delay_seconds, const std::string& target, SystemTime now) {
  if (!target.empty()) {
    if (!parse_start(target))
      return Status::InvalidArgument("the start moment '" + target + "' is not a local date-time YYYY-MM-DDTHH:MM:SS");
    return target;
  }
  // Floor rounds a moment before the epoch down to its whole second, where truncation would round
  // up.
  const std::int64_t now_s = due_of(std::chrono::floor<std::chrono::seconds>(now));
  std::int64_t at = 0;
  std::tm tm{};
  // An overflowing sum or a year outside 1..9999 is refused, so the result always has the
  // four-digit year start_seconds needs.
  const bool fits = !__builtin_add_overflow(now_s, delay_seconds, &at);
  const std::time_t at_t = static_cast<std::time_t>(at);
  if (!fits || !localtime_r(&at_t, &tm) || tm.tm_year + 1900 < 1 || tm.tm_year + 1900 > 9999)
    return Status::InvalidArgument("delay_seconds " + std::to_string(delay_seconds) +
                                   " puts the notice outside the years 1 to 9999");
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf);
}

// Three shapes after the 52-character task name: nothing before ".json" (older), ".fired" (fired),
// or "." and digits (pending, due = that number). "<task>.1700000000.json" is pending with due
// 1700000000.
std::optional<TaskFileName> parse_task_file_name(std::string_view file) {
  constexpr std::string_view ext = ".json";
  if (file.size() <= ext.size() || file.substr(file.size() - ext.size()) != ext) return std::nullopt;
  file.remove_suffix(ext.size());
  const std::size_t task_len = std::string_view("NotifyToastTask_").size() + 36;
  if (file.size() < task_len || !is_task_name(file.substr(0, task_len))) return std::nullopt;
  TaskFileName out;
  out.task = std::string(file.substr(0, task_len));
  std::string_view rest = file.substr(task_len);
  if (rest.empty()) {
    out.state = TaskFileName::State::kOlder;
    return out;
  }
  if (rest.front() != '.') return std::nullopt;
  rest.remove_prefix(1);
  if (rest == "fired") {
    out.state = TaskFileName::State::kFired;
    return out;
  }
  // One to twelve digits without a leading zero ("0" alone is allowed), so each due has a single
  // spelling that pending_file_name rebuilds exactly, and twelve digits cannot overflow the int64.
  if (rest.empty() || rest.size() > 12 || (rest.size() > 1 && rest.front() == '0')) return std::nullopt;
  std::int64_t due = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    due = due * 10 + (c - '0');
  }
  out.state = TaskFileName::State::kPending;
  out.due = due;
  return out;
}

// A non-empty notices.folder setting wins; otherwise "notices" under the data folder.
fs::path NoticeStore::default_folder() {
  auto configured = Settings::global().get("notices.folder");
  if (configured && !configured->empty()) return *configured;
  return Settings::data_dir() / "notices";
}

// The start is checked before anything touches the disk. The due seconds go into the file name and
// the start string into the JSON, written with mode 0600 through write_file_atomic. The returned
// task name is what cancel takes.
Result<std::string> NoticeStore::schedule(const std::string& title, const std::string& content,
                                          const std::string& start, bool remove_fired_first) {
  auto at = start_seconds(start);
  if (!at) return Status::InvalidArgument("the start moment '" + start + "' is not a local date-time");
  if (Status st = create_private_folders(folder_); !st.ok())
    return Status::IOError("cannot create the notice folder " + folder_.string() + ": " + st.message());
  if (remove_fired_first) remove_fired();
  const std::string name = std::string(kNoticePrefix) + "_" + uuid4();
  const nlohmann::json j = {{"name", name},   {"title", title}, {"content", content},
                            {"start", start}, {"state", "ready"}, {"description", "任务完成Toast通知"}};
  AtomicOptions private_file;
  private_file.mode = 0600;
  Status st = write_file_atomic(folder_ / pending_file_name(name, *at), j.dump(1) + "\n", private_file);
  if (!st.ok()) return st;
  return name;
}

// Renames an older "<task>.json" to its pending or fired name, as its content says. A file that
// cannot be read or has a bad start is logged and left as it is, so every later listing tries
// again.
std::optional<TaskFileName> NoticeStore::migrate(const std::string& file) const {
  Fd dir = open_folder(folder_);
  if (!dir.ok()) return std::nullopt;
  auto data = read_entry(dir.get(), file);
  auto parsed = data.ok() ? parse_content(*data) : Result<TaskContent>(data.status());
  auto at = parsed.ok() ? start_seconds(parsed->start) : std::nullopt;
  if (!at) {
    log::warning("notices: skipping " + file + ": " +
                 (parsed.ok() ? "unreadable start '" + parsed->start + "'" : parsed.status().message()));
    return std::nullopt;
  }
  TaskFileName to;
  // Drops ".json", the last five characters.
  to.task = file.substr(0, file.size() - 5);
  to.state = parsed->fired ? TaskFileName::State::kFired : TaskFileName::State::kPending;
  to.due = *at;
  const std::string new_name = parsed->fired ? fired_file_name(to.task) : pending_file_name(to.task, to.due);
  if (::renameat(dir.get(), file.c_str(), dir.get(), new_name.c_str()) != 0) {
    log::warning("notices: cannot rename " + file + ": " + std::strerror(errno));
    return std::nullopt;
  }
  return to;
}

// Only pending names are returned, older ones migrated on the way, sorted earliest due first.
// Rebuilding file from name and due gives back the listed name, since parsing accepts only the
// canonical spelling.
std::vector<NoticeTask> NoticeStore::pending() const {
  std::vector<NoticeTask> out;
  for (const std::string& file : entry_names(folder_)) {
    auto parsed = parse_task_file_name(file);
    if (!parsed) continue;
    if (parsed->state == TaskFileName::State::kOlder) parsed = migrate(file);
    if (!parsed || parsed->state != TaskFileName::State::kPending) continue;
    NoticeTask t;
    t.name = parsed->task;
    t.due = parsed->due;
    t.file = pending_file_name(t.name, t.due);
    out.push_back(std::move(t));
  }
  std::sort(out.begin(), out.end(), by_due);
  return out;
}

// Name, due and file come from found; only title, content and start are read from the file. A file
// that has gone yields NotFound.
Result<NoticeTask> NoticeStore::load(const NoticeTask& found) const {
  Fd dir = open_folder(folder_);
  if (!dir.ok()) return Status::NotFound(folder_.string() + ": " + std::strerror(errno));
  auto data = read_entry(dir.get(), found.file);
  auto parsed = data.ok() ? parse_content(*data) : Result<TaskContent>(data.status());
  if (!parsed.ok()) return parsed.status();
  NoticeTask t = found;
  t.title = parsed->title;
  t.content = parsed->content;
  t.start = parsed->start;
  return t;
}

// Pending and fired tasks together; any that fail to load are left out. Sorting on the start
// string is chronological, because every start has the same fixed-width layout.
std::vector<NoticeTask> NoticeStore::tasks() const {
  std::vector<NoticeTask> out;
  for (NoticeTask t : pending())
    if (auto loaded = load(t); loaded.ok()) out.push_back(std::move(*loaded));
  for (const std::string& file : entry_names(folder_)) {
    auto parsed = parse_task_file_name(file);
    if (!parsed || parsed->state != TaskFileName::State::kFired) continue;
    NoticeTask t;
    t.name = parsed->task;
    t.file = file;
    t.fired = true;
    if (auto loaded = load(t); loaded.ok()) out.push_back(std::move(*loaded));
  }
  std::sort(out.begin(), out.end(), [](const NoticeTask& a, const NoticeTask& b) {
    return std::tie(a.start, a.name) < std::tie(b.start, b.name);
  });
  return out;
}

// Pending becomes fired by a rename inside the folder. An empty task.file is rebuilt from name and
// due; a pending file already gone makes renameat fail, reported as IOError.
Status NoticeStore::mark_fired(const NoticeTask& task) {
  Fd dir = open_folder(folder_);
  if (!dir.ok()) return Status::IOError("cannot open " + folder_.string() + ": " + std::strerror(errno));
  const std::string from = task.file.empty() ? pending_file_name(task.name, task.due) : task.file;
  auto parsed = parse_task_file_name(from);
  if (!parsed || parsed->state != TaskFileName::State::kPending)
    return Status::InvalidArgument(from + " is not the name of a pending task");
  if (::renameat(dir.get(), from.c_str(), dir.get(), fired_file_name(parsed->task).c_str()) != 0)
    return Status::IOError("cannot mark " + from + " fired: " + std::strerror(errno));
  return Status::Ok();
}

// Returns how many fired files were deleted; a failed delete is not counted.
int NoticeStore::remove_fired() {
  Fd dir = open_folder(folder_);
  if (!dir.ok()) return 0;
  int n = 0;
  for (const std::string& file : entry_names(folder_)) {
    auto parsed = parse_task_file_name(file);
    if (parsed && parsed->state == TaskFileName::State::kFired && ::unlinkat(dir.get(), file.c_str(), 0) == 0) ++n;
  }
  return n;
}

// Deletes every pending file of that task (the loop does not stop at the first); fired files stay.
// True when at least one went.
bool NoticeStore::cancel(const std::string& task) {
  Fd dir = open_folder(folder_);
  if (!dir.ok()) return false;
  bool removed = false;
  for (const std::string& file : entry_names(folder_)) {
    auto parsed = parse_task_file_name(file);
    if (parsed && parsed->task == task && parsed->state == TaskFileName::State::kPending &&
        ::unlinkat(dir.get(), file.c_str(), 0) == 0)
      removed = true;
  }
  return removed;
}

namespace {

// Owners of the GLib objects the delivery check holds.
struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

constexpr char kNotificationService[] = "org.freedesktop.Notifications";
constexpr int kBusTimeoutMs = 2000;

// The session bus's address as the notification library finds it, without
// starting a bus (no autolaunch); empty when there is none.
std::string session_bus_address() {
  const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (env && *env) return env;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    std::error_code ec;
    const fs::path socket = fs::path(runtime) / "bus";
    if (fs::is_socket(socket, ec)) return "unix:path=" + socket.string();
  }
  return {};
}

// Asks the bus daemon `method` (its answer's first item), at most
// kBusTimeoutMs.
VariantPtr ask_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type, ErrorPtr* error) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply_type),
                                            G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &e);
  error->reset(e);
  return VariantPtr(r);
}

}  // namespace

// Succeeds only when notify-send is on PATH, a session bus is reachable, and
// org.freedesktop.Notifications is either owned now or activatable on demand; each failing step
// returns its own message.
Status check_notice_delivery() {
  std::unique_ptr<gchar, decltype(&g_free)> program(g_find_program_in_path("notify-send"), &g_free);
  if (!program) return Status::NotFound("找不到显示通知的程序 notify-send（libnotify-bin）");
  const std::string address = session_bus_address();
  if (address.empty()) return Status::NotFound("没有桌面会话总线（DBUS_SESSION_BUS_ADDRESS 未设置）");

  // Connecting has no time limit of its own: a bus that does not answer is
  // given up after kBusTimeoutMs.
  std::unique_ptr<GCancellable, GObjectUnref> cancel(g_cancellable_new());
  std::mutex m;
  std::condition_variable cv;
  bool connected = false;
  // Cancels the connect if it has not finished within kBusTimeoutMs; the cancelled call then
  // returns null with an error.
  std::thread guard([&] {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::milliseconds(kBusTimeoutMs), [&] { return connected; }))
      g_cancellable_cancel(cancel.get());
  });
  GError* e = nullptr;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel.get(), &e));
  {
    // connected is set under the mutex and the guard is joined before the cancellable and these
    // locals go out of scope.
    std::lock_guard lock(m);
    connected = true;
  }
  cv.notify_all();
  guard.join();
  ErrorPtr error(e);
  if (!bus) return Status::IOError("桌面会话总线无法连接: " + std::string(error ? error->message : address));
  // With exit-on-close off, a bus that later closes does not end this process.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);

  VariantPtr owned = ask_bus(bus.get(), "NameHasOwner", g_variant_new("(s)", kNotificationService), "(b)", &error);
  if (!owned) return Status::IOError("桌面会话总线没有回答: " + std::string(error ? error->message : ""));
  gboolean has_owner = FALSE;
  g_variant_get(owned.get(), "(b)", &has_owner);
  if (has_owner) return Status::Ok();
  // A service that is not running but can be started on demand still counts as available; if this
  // call fails, the result is NotFound.
  VariantPtr names = ask_bus(bus.get(), "ListActivatableNames", nullptr, "(as)", &error);
  if (names) {
    GVariantIter* it = nullptr;
    const gchar* name = nullptr;
    bool found = false;
    g_variant_get(names.get(), "(as)", &it);
    while (g_variant_iter_loop(it, "&s", &name))
      if (std::string_view(name) == kNotificationService) found = true;
    g_variant_iter_free(it);
    if (found) return Status::Ok();
  }
  return Status::NotFound("桌面会话总线上没有通知服务（" + std::string(kNotificationService) + "）");
}

Status send_desktop_notice(const NoticeTask& t) {
  // notify-send needs a non-empty summary: the content, else the title.
  const std::string summary = t.content.empty() ? t.title : t.content;
  std::vector<std::string> argv = {"notify-send"};
  if (!t.title.empty()) argv.push_back("--app-name=" + t.title);
  // "--" ends the options, so a summary beginning with "-" is shown as text.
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

// True while any pending task is left that this runner has not passed over.
bool NoticeRunner::work_left() const {
  for (const NoticeTask& t : store_.pending())
    if (!passed_over_.count(t.file)) return true;
  return false;
}

// Walks the pending tasks in due order and delivers each one that is due. next_due_ ends as the
// earliest moment to look again: the first future due, or now + 60 s after a failed try, whichever
// is sooner. Returns how many were delivered.
int NoticeRunner::run_once() {
  const SystemTime now = clock_();
  const std::int64_t now_s = due_of(now);
  int delivered = 0;
  next_due_.reset();
  auto later = [this](SystemTime t) {
    if (!next_due_ || t < *next_due_) next_due_ = t;
  };
  for (const NoticeTask& found : store_.pending()) {
    if (passed_over_.count(found.file)) continue;
    if (found.due > now_s) {
      later(from_seconds(found.due));
      break;  // sorted by due moment: the rest are later still
    }
    auto t = store_.load(found);
    if (!t.ok()) {
      // A file that vanished was cancelled or handled elsewhere; any other read or parse error
      // passes it over for the rest of this runner's life.
      if (t.status().code() != Status::Code::kNotFound) {
        log::warning("notices: passing over " + found.file + ": " + t.status().message());
        passed_over_.insert(found.file);
      }
      continue;
    }
    Status st = send_(*t);
    if (!st.ok()) {
      // Failures are counted per file name; at kMaxDeliveryAttempts the task is passed over and
      // its count dropped.
      const int tries = ++failed_[found.file];
      if (tries >= kMaxDeliveryAttempts) {
        log::error("notices: " + t->name + " given up after " + std::to_string(tries) +
                   " failed deliveries: " + st.message());
        passed_over_.insert(found.file);
        failed_.erase(found.file);
        continue;
      }
      log::error("notices: " + t->name + " not delivered (try " + std::to_string(tries) + " of " +
                 std::to_string(kMaxDeliveryAttempts) + "): " + st.message());
      later(now + kRetryAfter);
      continue;
    }
    // A success clears the count and renames the file to fired.
    failed_.erase(found.file);
    ++delivered;
    Status marked = store_.mark_fired(*t);
    if (!marked.ok()) log::error("notices: " + t->name + " delivered but not marked: " + marked.message());
  }
  return delivered;
}

namespace {

// The runner's lock of `folder` taken without waiting: `fd` when taken;
// `held` when another process holds it; else `error` says why the lock
// cannot be had (no runner can ever work the folder then).
struct RunnerLock {
  Fd fd;
  bool held = false;
  Status error;
};

// Why the lock file `lock` of `folder` could not be opened (errno `err`),
// in the user's words.
Status lock_error(const fs::path& folder, const fs::path& lock, int err) {
  std::string why;
  struct stat sb{};
  if (::lstat(lock.c_str(), &sb) == 0) {
    if (S_ISLNK(sb.st_mode)) why = "它是一个符号链接";
    else if (S_ISDIR(sb.st_mode)) why = "它是一个文件夹";
    else if (!S_ISREG(sb.st_mode)) why = "它不是普通文件";
    else if (sb.st_uid != ::geteuid()) why = "它属于另一个用户（uid " + std::to_string(sb.st_uid) + "）";
  }
  if (why.empty()) why = std::strerror(err);
  return Status::InvalidArgument("通知文件夹 " + folder.string() + " 的运行锁 " + lock.filename().string() +
                                 " 无法打开（" + why + "），没有通知程序能在这里工作");
}

// Opening creates the lock file if needed, refusing links and FIFOs. flock LOCK_NB reports
// EWOULDBLOCK when another descriptor holds the lock (held); the lock lasts as long as the
// returned fd stays open.
RunnerLock try_runner_lock(const fs::path& folder) {
  const fs::path path = folder / ".runner.lock";
  RunnerLock out;
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (!fd.ok()) {
    out.error = lock_error(folder, path, errno);
    return out;
  }
  struct stat sb{};
  if (::fstat(fd.get(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
    out.error = lock_error(folder, path, errno);
    return out;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      out.held = true;
    } else {
      out.error = Status::InvalidArgument("通知文件夹 " + folder.string() + " 的运行锁 .runner.lock 无法加锁（" +
                                          std::strerror(errno) + "），没有通知程序能在这里工作");
    }
    return out;
  }
  out.fd = std::move(fd);
  return out;
}

// Waits until `deadline`, a change of the folder's entries (when `watch` is
// valid) or a stop signal (`wake`), whichever comes first. A change is
// followed by a tenth of a second for the changes that come with it (a
// sheet scheduling many notices), so they are seen in one look.
void wait_for(int watch, int wake, SystemTime deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::system_clock::now());
  const int timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kLongestWait.count()));
  pollfd fds[2] = {{wake, POLLIN, 0}, {watch, POLLIN, 0}};
  const int n = ::poll(fds, watch >= 0 ? 2 : 1, timeout);
  if (n > 0 && watch >= 0 && (fds[1].revents & POLLIN) && !g_stop) {
    ::poll(fds, 1, 100);
    char buf[16 * 1024];
    while (::read(watch, buf, sizeof buf) > 0) {
    }
  }
}

}  // namespace

// A missing folder is false without creating anything. When the lock is free it is taken and
// released again on return, so false means no runner; the check creates .runner.lock if it was
// absent.
Result<bool> runner_working(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return false;  // made with the first task
  RunnerLock lock = try_runner_lock(folder);
  if (!lock.error.ok()) return lock.error;
  return lock.held;
}

// The lock is tested and dropped before the child starts, so the child can take it. Should two
// callers start runners, the later one finds the lock held and ends.
Status ensure_runner(const fs::path& folder) {
  {
    RunnerLock lock = try_runner_lock(folder);
    if (!lock.error.ok()) return lock.error;
    if (lock.held) return Status::Ok();
  }  // released: the runner takes it
  const char* exe = std::getenv("BRIVEX_EXECUTABLE");
  // BRIVEX_EXECUTABLE, when set and non-empty, replaces "brivex" on PATH.
  std::vector<std::string> argv = {exe && *exe ? exe : "brivex", "notices", "run", "--folder", folder.string(),
                                   "--until-done"};
  DetachedOptions options;
  options.new_group = true;
  StartResult started = start_detached(argv, options);
  if (!started.ok()) return Status::IOError("cannot start " + argv[0] + ": " + started.message());
  return Status::Ok();
}

// Parses "run [--once] [--until-done] [--folder DIR]", creates the folder and takes the lock or
// ends with a failure. It then installs the signal handlers and the inotify watch and loops
// run_once until stopped.
int notices_command(const std::vector<std::string>& args) {
  bool once = false, until_done = false;
  fs::path folder = NoticeStore::default_folder();
  constexpr char kUsage[] = "run [--once] [--until-done] [--folder DIR]";
  auto usage_error = [&](const std::string& why) { return entry_usage_error("notices", why, kUsage); };
  EntryArgs a;
  if (auto done = start_entry("notices", kUsage, nullptr, args, {{"--once", false}, {"--until-done", false}, {"--folder"}}, &a))
    return *done;
  if (a.positional.empty() || a.positional.front() != "run")
    return usage_error(a.positional.empty() ? "the action \"run\" is needed" : "unknown action " + a.positional.front());
  if (a.positional.size() > 1) return usage_error("unexpected argument " + a.positional[1]);
  once = a.has("--once");
  until_done = a.has("--until-done");
  if (auto f = a.value("--folder")) folder = *f;
  if (Status st = create_private_folders(folder); !st.ok()) return entry_failure("notices", st.message());
  RunnerLock taken = try_runner_lock(folder);
  if (!taken.error.ok()) return entry_failure("notices", taken.error.message());
  if (taken.held) return entry_failure("notices", "another runner is working " + folder.string());
  Fd lock = std::move(taken.fd);
  // (Test seam: held here, before the handlers below, a test's SIGINT meets
  // the program's own.)
  hold_at_test_fifo("BRIVEX_TEST_RUNNER_LOCKED_FIFO");
  NoticeStore store(folder);
  NoticeRunner runner(store, send_desktop_notice, [] { return std::chrono::system_clock::now(); });

  // SIGINT and SIGTERM end the runner at once, even mid-wait.
  int wake_pipe[2] = {-1, -1};
  // Non-blocking, so the handler's write never blocks.
  if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return entry_failure("notices", std::strerror(errno));
  Fd wake_read(wake_pipe[0]), wake_write(wake_pipe[1]);
  // A stop left over from an earlier run in this process must not end this one.
  g_stop = 0;
  g_wake_write = wake_write.get();
  struct sigaction sa{}, old_int{}, old_term{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking call ends with EINTR
  ::sigaction(SIGINT, &sa, &old_int);
  ::sigaction(SIGTERM, &sa, &old_term);
  // A Ctrl-C that came before these handlers met the program's own, which
  // only holds the stop key down: it stops the runner all the same.
  if (stop_key_held()) g_stop = 1;

  // New and renamed entries wake the runner; without inotify it looks again
  // every second.
  Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // Without the watch, the loop polls once a second (see the deadline below).
  if (watch.ok() && ::inotify_add_watch(watch.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0)
    watch.reset();

  int rc = 0;
  bool released_before = false;
  while (!g_stop) {
    const int n = runner.run_once();
    if (n > 0) log::info("notices: delivered " + std::to_string(n));
    if (once) break;
    // until_done ends the runner once run_once left no next moment.
    if (until_done && !runner.next_due()) {
      // (Test seam: held here the first time, a test writes a task while
      // the lock is still held.)
      if (!std::exchange(released_before, true)) hold_at_test_fifo("BRIVEX_TEST_RUNNER_RELEASE_FIFO");
      // Nothing left: give the folder up, then look once more, so a task
      // written just before the lock was released is not left without a
      // runner (whoever wrote it saw the lock held).
      lock.reset();
      // Tasks this runner passed over do not keep it alive.
      if (!runner.work_left()) break;
      RunnerLock again = try_runner_lock(folder);
      if (!again.error.ok()) {
        rc = entry_failure("notices", again.error.message());
        break;
      }
      if (again.held) break;  // another runner took over
      lock = std::move(again.fd);
      continue;
    }
    // With nothing due, the wait lasts until a change or a signal, and at most kLongestWait per
    // turn.
    SystemTime deadline = runner.next_due().value_or(SystemTime::max());
    if (!watch.ok()) deadline = std::min(deadline, std::chrono::system_clock::now() + std::chrono::seconds(1));
    wait_for(watch.get(), wake_read.get(), deadline);
  }
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGTERM, &old_term, nullptr);
  // wake_write closes on return; the handlers are already restored, and -1 keeps on_signal from
  // ever writing to a closed descriptor.
  g_wake_write = -1;
  // 0 unless retaking the lock failed.
  return rc;
}

}  // namespace bx::tools
