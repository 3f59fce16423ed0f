#include "host/book_session.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "host/application.h"
#include "host/book/workbook.h"
#include "host/files/digest.h"
#include "host/files/atomic_file.h"
#include "host/files/file_lock.h"
#include "host/files/file_identity.h"
#include "host/files/test_fifo.h"
#include "host/log.h"
#include "host/settings.h"
#include "host/trust.h"
#include "host/xlsx/workbook_file.h"
#include "host/xlsx/writer.h"

namespace bx {

namespace fs = std::filesystem;

namespace {

// The file a save writes: the book a symbolic link points to (every link
// of a chain followed), else `path` itself.
fs::path write_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  fs::path target = fs::canonical(path, ec);
  return ec ? path : target;
}

// Whether `a` and `b` are one path once made absolute and its links, "."
// and ".." resolved.
bool same_path(const fs::path& a, const fs::path& b) {
  auto resolved = [](const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) return fs::path();
    fs::path canon = fs::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : canon;
  };
  const fs::path ra = resolved(a);
  return !ra.empty() && ra == resolved(b);
}

// Takes the lock of the book `shown` (written at `target`, a link
// resolved) into `*lock` unless held already; an error naming the book
// (nothing saved) when it cannot be taken in time.
Status take_book_lock(const fs::path& shown, const fs::path& target, std::optional<BookLock>* lock) {
  if (*lock) return Status::Ok();
  const int seconds = lock_wait_seconds(Settings::global());
  bool file_held = false;
  auto taken = BookLock::take(target, std::chrono::seconds(seconds), &file_held);
  if (taken.ok()) {
    lock->emplace(std::move(taken).value());
    return Status::Ok();
  }
  const std::string waited = " 正由另一个 brivex 保存，" + std::to_string(seconds) + " 秒内未能取得它的锁";
  if (taken.status().code() == Status::Code::kCancelled && file_held)
    return Status::IOError("工作簿 " + shown.string() + waited +
                           "（经由它的另一个名字加锁）（设置 book.lock_wait_seconds）；未保存");
  if (taken.status().code() == Status::Code::kCancelled)
    return Status::IOError("工作簿 " + shown.string() + waited + " " + FileLock::lock_path(target).filename().string() +
                           "（设置 book.lock_wait_seconds）；未保存");
  return Status::IOError("工作簿 " + shown.string() + " 无法加锁: " + taken.status().message() + "；未保存");
}

// Why a folder may not be written, in the interface's words.
std::string folder_refusal(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return "没有写入权限";
    case EROFS: return "只读的文件系统";
    default: return std::strerror(err);
  }
}

// A folder as a message shows it: absolute, so "." names where it is.
std::string shown_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path abs = fs::absolute(folder, ec);
  return (ec ? folder : abs.lexically_normal()).string();
}

// The test seams (see the header): each held once per process.
void hold_once(const char* variable, bool* held) {
  if (std::exchange(*held, true)) return;
  hold_at_test_fifo(variable);
}
bool looked_held = false, reread_held = false;

// A save refused because the file changed under it (told apart from a
// failure to write).
const char kChangedMark[] = "文件已在别处更改";

// `s` (a file gone or unreadable) with the words that nothing was saved.
Status not_saved(const Status& s) {
  const std::string text = s.message() + "；未保存";
  return s.code() == Status::Code::kNotFound ? Status::NotFound(text) : Status::IOError(text);
}

}  // namespace

BookSession::BookSession(Application& app, Workbook* book, fs::path path, std::string digest, bool opened)
    : app_(app), book_(book), path_(std::move(path)), digest_(std::move(digest)), opened_(opened) {}

Result<std::unique_ptr<BookSession>> BookSession::open(Application& app, const fs::path& path) {
  const std::size_t before = app.workbooks().size();
  std::string digest;
  // The file read: the one the path named before and after the read.
  const auto named_before = file_identity(path);
  auto book = app.open(path, &digest);
  if (!book.ok()) return book.status();
  const bool opened = app.workbooks().size() > before;
  if (!opened) {
    // Open already: what it is compared with is what the file holds now.
    auto now = file_digest(path);
    if (now.ok()) digest = *now;
  }
  std::unique_ptr<BookSession> session(new BookSession(app, *book, path, std::move(digest), opened));
  if (named_before == file_identity(path)) session->read_identity_ = named_before;
  return session;
}

bool BookSession::names_book(const fs::path& out) const {
  if (out.empty() || same_path(out, path_)) return true;
  const auto id = file_identity(out);
  return id && (id == read_identity_ || id == file_identity(path_));
}

BookSession::~BookSession() {
  if (opened_ && book_) (void)app_.close(book_);
}

Result<std::string> BookSession::disk_digest() const {
  std::error_code ec;
  if (!fs::exists(path_, ec))
    return Status::NotFound("工作簿 " + path_.string() + " 已不存在（被移走或删除）");
  auto now = file_digest(path_);
  if (!now.ok()) return Status::IOError("工作簿 " + path_.string() + " 无法读取: " + now.status().message());
  return now;
}

Result<bool> BookSession::refresh() {
  auto now = disk_digest();
  if (!now.ok()) return now.status();
  if (*now == digest_) return false;
  // The bytes read are the bytes digested (one read of the file).
  std::string digest;
  const auto named_before = file_identity(path_);
  Result<std::unique_ptr<Workbook>> fresh = Status::IOError("");
  try {
    fresh = open_workbook(path_, &digest);
  } catch (const std::bad_alloc&) {
    fresh = Status::IOError("not enough memory to read it");
  }
  if (!fresh.ok())
    return Status::IOError("工作簿 " + path_.string() + " 已在别处更改，但无法重新读取: " + fresh.status().message());
  if (named_before == file_identity(path_)) read_identity_ = named_before;
  else read_identity_.reset();
  std::string sheet_name;
  CellRef cell;
  const bool was_active = app_.active_workbook() == book_;
  if (Worksheet* s = book_->active_sheet()) {
    sheet_name = s->name();
    cell = s->active_cell();
  }
  book_ = app_.replace(book_, std::move(fresh).value());
  if (Worksheet* s = sheet_name.empty() ? nullptr : book_->sheet(sheet_name)) {
    book_->activate(s);
    s->set_active_cell(cell);
    if (was_active) app_.set_active_cell(s, cell);
  }
  digest_ = std::move(digest);
  ++rereads_;
  log::info("workbook " + path_.string() + " changed on disk: read again");
  return true;
}

Status BookSession::write(const fs::path& target, std::string* digest, const std::function<Status()>& check,
                          bool* unchanged) {
  XlsxWriteOptions opt;
  opt.digest = digest;
  opt.unchanged = unchanged;
  if (check) opt.before_rename = [&check](const fs::path&) { return check(); };
  return write_xlsx(*book_, target, opt);
}

void BookSession::carry_trust(const fs::path& saved, const std::string& saved_digest) const {
  if (Status st = TrustList().carry(path_, digest_, saved, saved_digest); !st.ok())
    log::warning("the trust list was not written: " + st.message());
}

Status BookSession::check_writable(const fs::path& out) const { return check_book_writable(out.empty() ? path_ : out); }

Status BookSession::save(const ApplyAgain& apply_again) {
  conflict_ = false;
  if (Status s = check_writable(); !s.ok()) return s;
  const fs::path target = write_target(path_);
  // Every brivex writer of the book takes its lock for the last look at the
  // file and the rename, and as soon as it finds the file changed: once
  // taken it is kept through the rounds after, so the change made again is
  // saved before another brivex writer's.
  std::optional<BookLock> lock;
  // Each round: the file as it is now, the change made on it when it was
  // read again, the write. A file changing on and on under the lock
  // (written by a program that takes none) ends it.
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    auto now = disk_digest();
    if (!now.ok()) return not_saved(now.status());
    if (*now != digest_) {
      if (apply_again)
        if (Status s = take_book_lock(path_, target, &lock); !s.ok()) return s;
      auto reread = refresh();
      if (!reread.ok()) return not_saved(reread.status());
      if (!apply_again) {
        conflict_ = true;
        return Status::Cancelled(std::string(kChangedMark) + "，已重新读取；这次的更改未保存");
      }
      hold_once("BRIVEX_TEST_SAVE_REREAD_FIFO", &reread_held);
      if (Status s = apply_again(); !s.ok()) return s;
      continue;
    }
    // The last look, under the lock, right before the rename: the file
    // still what was read and still writable, else another round on what
    // it holds now.
    bool raced = false;
    auto last_look = [&]() -> Status {
      if (Status s = take_book_lock(path_, target, &lock); !s.ok()) return s;
      if (Status s = check_writable(); !s.ok()) return s;
      auto again = disk_digest();
      if (!again.ok() || *again != digest_) {
        raced = true;
        return Status::Cancelled(kChangedMark);
      }
      hold_once("BRIVEX_TEST_SAVE_LOOKED_FIFO", &looked_held);
      return Status::Ok();
    };
    std::string saved;
    bool unchanged = false;
    Status s = write(target, &saved, last_look, &unchanged);
    if (raced) continue;
    if (!s.ok()) return s;
    // Nothing changed from what was read: the file is left as it is.
    if (unchanged) return Status::Ok();
    // The trust goes with the bytes before another writer of the book may
    // read them: under the lock.
    carry_trust(path_, saved);
    lock.reset();
    digest_ = std::move(saved);
    return Status::Ok();
  }
  conflict_ = true;
  return Status::Cancelled(std::string(kChangedMark) + "，且一再更改；这次的更改未保存");
}

Status BookSession::save_as(const fs::path& out) {
  // The file read, named otherwise: compared with what was read as in place.
  if (names_book(out)) return save();
  return save_book_as(*book_, out, nullptr,
                      [this, &out](const std::string& saved) { carry_trust(out, saved); });
}

Status check_book_writable(const fs::path& book) {
  const WriteBlock block = check_write_target(write_target(book));
  const std::string name = book.string();
  const std::string cannot = "工作簿 " + name + " 无法保存：";
  const std::string folder = shown_folder(block.folder);
  switch (block.kind) {
    case WriteBlock::Kind::kOk: return Status::Ok();
    case WriteBlock::Kind::kWriteProtected: return Status::IOError("工作簿 " + name + " 是只读文件；未保存");
    case WriteBlock::Kind::kIsFolder: return Status::IOError(cannot + "这是一个文件夹；未保存");
    case WriteBlock::Kind::kNotRegular: return Status::IOError(cannot + "这不是普通文件；未保存");
    case WriteBlock::Kind::kFolderMissing: return Status::IOError(cannot + "文件夹 " + folder + " 不存在；未保存");
    case WriteBlock::Kind::kNotAFolder: return Status::IOError(cannot + folder + " 不是文件夹；未保存");
    case WriteBlock::Kind::kFolderNotWritable:
      return Status::IOError(cannot + "文件夹 " + folder + " 不可写入（" + folder_refusal(block.error) + "）；未保存");
    case WriteBlock::Kind::kUnreachable:
      return Status::IOError(cannot + "无法访问（" +
                             (block.error == EACCES || block.error == EPERM ? std::string("没有访问权限")
                                                                            : std::strerror(block.error)) +
                             "）；未保存");
  }
  return Status::Ok();
}

Status save_book_as(const Workbook& book, const fs::path& out, std::string* digest,
                    const std::function<void(const std::string&)>& saved_under_lock) {
  if (Status s = check_book_writable(out); !s.ok()) return s;
  // Another writer of `out` (a ribbon holding it open) is kept out while
  // this one replaces it.
  const fs::path target = write_target(out);
  std::optional<BookLock> lock;
  std::string written;
  XlsxWriteOptions opt;
  opt.digest = &written;
  opt.before_rename = [&](const fs::path&) -> Status {
    if (Status s = take_book_lock(out, target, &lock); !s.ok()) return s;
    if (Status s = check_book_writable(out); !s.ok()) return s;
    hold_once("BRIVEX_TEST_SAVE_LOOKED_FIFO", &looked_held);
    return Status::Ok();
  };
  if (Status s = write_xlsx(book, target, opt); !s.ok()) return s;
  if (saved_under_lock) saved_under_lock(written);
  if (digest) *digest = std::move(written);
  return Status::Ok();
}

int lock_wait_seconds(const Settings& settings) {
  auto v = settings.get("book.lock_wait_seconds");
  if (!v) return kDefaultLockWaitSeconds;
  char* end = nullptr;
  const double d = std::strtod(v->c_str(), &end);
  if (end == v->c_str() || *end != '\0' || !(d >= 0) || d > 86400) return kDefaultLockWaitSeconds;
  return static_cast<int>(d);
}

}  // namespace bx
