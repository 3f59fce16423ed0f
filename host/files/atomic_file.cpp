/*
 * Writes files through a temporary made beside the target with mkostemp, which commit() flushes,
 * gives its mode and times, and renames over the target; it also offers checks of a target and a
 * sweep of leftover temporaries. create() checks the target, sweeps the folder and opens the
 * temporary. write() appends and keeps the first failure in failed_, which every later write and
 * commit returns. commit() renames, or for a target of several names under keep_links copies into
 * it through copy_into(). done_ says the temporary is no longer this object's: abandon(), called
 * by the destructor, unlinks it only while done_ is false.
 */
#include "host/files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace bx {

namespace fs = std::filesystem;

namespace {

// This is the template prefix given to mkostemp and the mark remove_stale_temporaries looks for;
// the leading dot hides the file from plain listings.
constexpr const char kTempPrefix[] = ".brivex-tmp-";

std::string why(const fs::path& target, int err) {
  return "cannot write " + target.string() + ": " + std::strerror(err);
}

// A bare name such as "out.txt" has an empty parent, which becomes "." so the folder can be opened
// and checked.
fs::path folder_of(const fs::path& target) {
  fs::path dir = target.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// The umask can only be read by setting it, so it is set to 0 and put straight back.
mode_t process_umask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

}  // namespace

mode_t default_file_mode() { return 0666 & ~process_umask(); }

namespace {

void sync_folder(const fs::path& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    atomic_file_calls().fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

AtomicFileCalls& atomic_file_calls() {
  static AtomicFileCalls calls;
  return calls;
}

// stat follows links, so a link to a regular file passes as that file; any error other than
// ENOENT, such as EACCES, becomes an IOError.
Status check_replaceable(const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      // A dangling link is replaced like a missing file.
      return Status::Ok();
    }
    return Status::IOError(why(target, errno));
  }
  if (S_ISDIR(st.st_mode)) return Status::InvalidArgument("cannot write " + target.string() + ": it is a folder");
  if (!S_ISREG(st.st_mode))
    return Status::InvalidArgument("cannot write " + target.string() + ": it is not a regular file");
  return Status::Ok();
}

// With no write bit for anybody (0444) the answer is true even for the superuser. Otherwise
// faccessat decides with the effective IDs, and only a refusal (EACCES, EPERM, EROFS) counts; any
// other error gives false.
bool write_protected(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 0222) == 0) return true;
  if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0) return false;
  return errno == EACCES || errno == EPERM || errno == EROFS;
}

WriteBlock check_write_target(const fs::path& target) {
  using Kind = WriteBlock::Kind;
  WriteBlock out;
  out.folder = folder_of(target);
  auto blocked = [&](Kind kind, int err = 0) {
    out.kind = kind;
    out.error = err;
    return out;
  };
  struct stat st {};
  // The target is looked at first; when it is missing, the folder decides.
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return blocked(Kind::kIsFolder);
    if (!S_ISREG(st.st_mode)) return blocked(Kind::kNotRegular);
    if (write_protected(target)) return blocked(Kind::kWriteProtected);
  } else if (errno != ENOENT && errno != ENOTDIR) {
    // ENOTDIR: a file on the way, which the folder's own look names.
    return blocked(Kind::kUnreachable, errno);
  }
  struct stat dir {};
  if (::stat(out.folder.c_str(), &dir) != 0) {
    const int err = errno;
    // For "file.txt/sub/new.txt" this stat fails with ENOTDIR; for "file.txt/new.txt" it succeeds
    // on a file, and the check below gives kNotAFolder.
    if (err == ENOENT) return blocked(Kind::kFolderMissing, err);
    if (err == ENOTDIR) return blocked(Kind::kNotAFolder, err);
    return blocked(Kind::kFolderNotWritable, err);
  }
  if (!S_ISDIR(dir.st_mode)) return blocked(Kind::kNotAFolder, ENOTDIR);
  // The temporary file is made there and renamed: writing and searching.
  if (::faccessat(AT_FDCWD, out.folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return blocked(Kind::kFolderNotWritable, errno);
  return out;
}

// lstat leaves links unfollowed, so only regular files are removed. With the default 3600, a
// temporary last changed 7200 seconds ago goes and one 10 seconds old stays.
int remove_stale_temporaries(const fs::path& folder, long max_age_seconds) {
  int removed = 0;
  std::error_code ec;
  const std::time_t now = std::time(nullptr);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kTempPrefix, 0) != 0) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime < max_age_seconds) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

Result<AtomicFile> AtomicFile::create(const fs::path& target, AtomicOptions options) {
  if (target.empty() || target.filename().empty()) return Status::InvalidArgument("cannot write: no file name given");
  if (Status s = check_replaceable(target); !s.ok()) return s;
  const fs::path dir = folder_of(target);
  remove_stale_temporaries(dir);
  // mkostemp rewrites the XXXXXX in place, so it needs the string's writable buffer; tmpl then
  // holds the real name.
  std::string tmpl = (dir / (std::string(kTempPrefix) + "XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return Status::IOError(why(target, errno));
  AtomicFile f;
  f.target_ = target;
  f.temp_ = tmpl;
  f.options_ = std::move(options);
  f.fd_ = fd;
  f.done_ = false;
  return f;
}

// Members start at their defaults (fd_ -1, done_ true), so the abandon() inside the assignment
// does nothing.
AtomicFile::AtomicFile(AtomicFile&& o) noexcept { *this = std::move(o); }

AtomicFile& AtomicFile::operator=(AtomicFile&& o) noexcept {
  if (this != &o) {
    abandon();
    target_ = std::move(o.target_);
    temp_ = std::move(o.temp_);
    options_ = std::move(o.options_);
    fd_ = std::exchange(o.fd_, -1);
    written_ = o.written_;
    failed_ = o.failed_;
    done_ = std::exchange(o.done_, true);
  }
  return *this;
}

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::close_fd() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// A second call, or one after a successful commit, finds done_ true and leaves the file alone.
void AtomicFile::abandon() {
  close_fd();
  if (!done_) {
    ::unlink(temp_.c_str());
    done_ = true;
  }
}

Status AtomicFile::write(std::string_view data) {
  if (!failed_.ok()) return failed_;
  if (done_ || fd_ < 0) return failed_ = Status::IOError("cannot write " + target_.string() + ": already closed");
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    // write may put fewer bytes than asked; the loop goes on from where it stopped and retries on
    // EINTR.
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed_ = Status::IOError(why(target_, errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  return Status::Ok();
}

Status AtomicFile::commit() {
  if (!failed_.ok()) {
    abandon();
    return failed_;
  }
  if (done_) return Status::IOError("cannot write " + target_.string() + ": already closed");
  auto fail = [&](int err) {
    Status s = Status::IOError(why(target_, err));
    abandon();
    return s;
  };
  close_fd();
  // The file now at temp_ may not be the one we created (a library may have
  // replaced it): flush whatever is there.
  int rfd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (rfd < 0) return fail(errno);
  int rc = atomic_file_calls().fsync(rfd);
  int err = errno;
  ::close(rfd);
  if (rc != 0) return fail(err);

  // The mode asked for wins; else the replaced file's bits (stat follows a link to its target);
  // else the default, e.g. 0644 under umask 022.
  mode_t mode;
  struct stat old {};
  if (options_.mode) mode = *options_.mode;
  else if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;
  else mode = 0666 & ~process_umask();
  if (::chmod(temp_.c_str(), mode) != 0) return fail(errno);
  if (options_.times) {
    const timespec times[2] = {options_.times->access, options_.times->modification};
    if (::utimensat(AT_FDCWD, temp_.c_str(), times, 0) != 0) return fail(errno);
  }
  if (options_.before_rename)
    if (Status s = options_.before_rename(temp_); !s.ok()) {
      abandon();
      return s;
    }
  // The target may have become something else since create().
  if (Status s = check_replaceable(target_); !s.ok()) {
    abandon();
    return s;
  }
  if (options_.keep_links) {
    // A symbolic link is renamed over below, as a file of one name is.
    struct stat st {};
    // lstat reads the link itself rather than its target; only a regular file of two or more names
    // is copied into.
    if (::lstat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
      const int tfd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
      if (tfd < 0) return fail(errno);
      return copy_into(tfd);
    }
  }
  // done_ is set only after the rename succeeds; errors from the folder flush after it are
  // ignored.
  if (atomic_file_calls().rename(temp_.c_str(), target_.c_str()) != 0) return fail(errno);
  done_ = true;
  sync_folder(folder_of(target_));
  return Status::Ok();
}

Status AtomicFile::copy_into(int target_fd) {
  // Closes both descriptors on every return, so the target descriptor handed in is owned from
  // here.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } target{target_fd}, source{::open(temp_.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st {};
  if (source.fd < 0 || ::fstat(source.fd, &st) != 0) {
    const int err = errno;
    abandon();
    return Status::IOError(why(target_, err));
  }
  const off_t size = st.st_size;
  // Room first: a disk too full for the new content stops it here, the
  // file as it was. (A file system without reservations goes on.)
  if (size > 0 && ::fallocate(target.fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    const int err = errno;
    abandon();
    return Status::IOError(why(target_, err));
  }
  // From here the file is changed: a failure leaves the new content whole
  // in the temporary file.
  auto failed_half_way = [&](int err) {
    // done_ keeps abandon() and the destructor from unlinking the temporary, whose content the
    // message points to.
    done_ = true;
    return Status::IOError(why(target_, err) + " (the file may be damaged; its new content is whole in " +
                           temp_.string() + ")");
  };
  std::string buffer(std::size_t{1} << 20, '\0');
  // pread and pwrite work at explicit offsets in 1 MiB steps; a read of 0 before size is reached
  // is reported as EIO.
  for (off_t at = 0; at < size;) {
    const ssize_t n = ::pread(source.fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed_half_way(n < 0 ? errno : EIO);
    for (ssize_t put = 0; put < n;) {
      const ssize_t w = ::pwrite(target.fd, buffer.data() + put, static_cast<std::size_t>(n - put), at + put);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return failed_half_way(w < 0 ? errno : EIO);
      put += w;
    }
    at += n;
  }
  // This cuts off an older, longer content: a 3000-byte file given 3 new bytes ends at 3 bytes.
  if (::ftruncate(target.fd, size) != 0) return failed_half_way(errno);
  if (options_.times) {
    const timespec times[2] = {options_.times->access, options_.times->modification};
    if (::futimens(target.fd, times) != 0) return failed_half_way(errno);
  }
  if (atomic_file_calls().fsync(target.fd) != 0) return failed_half_way(errno);
  ::unlink(temp_.c_str());
  done_ = true;
  return Status::Ok();
}

Status write_file_atomic(const fs::path& target, std::string_view data, AtomicOptions options) {
  auto f = AtomicFile::create(target, std::move(options));
  if (!f.ok()) return f.status();
  if (Status s = f->write(data); !s.ok()) return s;
  return f->commit();
}

}  // namespace bx
