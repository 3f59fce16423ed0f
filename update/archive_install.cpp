/*
 * Unpacks a release zip into one destination folder and installs files from it. Each member name
 * is cleaned by member_path into a relative path with no "..", "." or drive part, and kind_of
 * sorts it into a folder, a regular file or a skipped special file. unpack_zip streams each
 * regular member through one reused 64 KiB buffer into a new descriptor. It counts unpacked bytes
 * across all members against the caller's limit. find_startup_script then locates the script
 * inside the unpacked tree, and install_file and write_file_atomically hand content to
 * write_file_atomic, which writes it under a temporary name and renames it into place.
 */
#include "update/archive_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "host/files/atomic_file.h"

namespace bx::renewal {
namespace fs = std::filesystem;
namespace {

// Closes an archive opened read-only without writing anything back to it.
struct ZipDeleter {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileDeleter {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Owns one descriptor and closes it when the scope ends. unpack_zip closes it itself to check the
// result, then sets fd to -1 so the destructor does not close it a second time.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string errno_text(const std::string& what, const fs::path& p) {
  return what + " " + p.string() + ": " + std::strerror(errno);
}

// A single write may take fewer bytes than asked, so this loops on the remainder. For example,
// 65536 bytes written as 40000 and then 25536 takes two turns. A write interrupted by a signal is
// retried; any other error stops the loop.
Status write_all(int fd, const char* data, std::size_t n, const fs::path& p) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Status::IOError(errno_text("cannot write", p));
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return Status::Ok();
}

enum class MemberKind { kFile, kFolder, kSkip };

// For archives made on Unix, the upper 16 bits of the external attributes hold the file mode. For
// example, attr 0xA1FF0000 gives 0xA1FF, and masking with S_IFMT leaves 0xA000, a symbolic link,
// which is skipped. A type of 0, or an archive from another system, falls back to the name: a
// trailing '/' or '\' marks a folder.
MemberKind kind_of(zip_t* z, zip_uint64_t index, const std::string& name) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
    const mode_t type = (attr >> 16) & S_IFMT;
    if (type == S_IFDIR) return MemberKind::kFolder;
    if (type != 0 && type != S_IFREG) return MemberKind::kSkip;  // links, devices, pipes
  }
  const char last = name.empty() ? '\0' : name.back();
  return (last == '/' || last == '\\') ? MemberKind::kFolder : MemberKind::kFile;
}

}  // namespace

// Rebuilds the path from its own pieces, so the result is always relative and holds no "." or ".."
// step. ".." is dropped, not resolved: "../../a/../b.py" splits into "..", "..", "a", "..", "b.py"
// and yields "a/b.py". A leading "X:" is removed only when X is an ASCII letter.
std::optional<fs::path> member_path(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) {
    s.erase(0, 2);
  }
  fs::path out;
  std::size_t start = 0;
  // Using <= lets the segment after a trailing slash be read; it is empty and dropped, and the
  // npos check ends the loop.
  while (start <= s.size()) {
    const auto slash = s.find('/', start);
    const std::string part = s.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && part != "." && part != "..") out /= part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Status unpack_zip(const fs::path& zip_file, const fs::path& dest_dir, const UnpackLimits& limits) {
  int err = 0;
  // ZIP_CHECKCONS makes opening also check that the archive's directory is consistent, so cut or
  // non-zip files fail here as Corruption.
  std::unique_ptr<zip_t, ZipDeleter> z(zip_open(zip_file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = "cannot open the release archive: ";
    text += zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return Status::Corruption(text);
  }
  std::error_code ec;
  fs::create_directories(dest_dir, ec);
  if (ec) return Status::IOError("cannot create " + dest_dir.string() + ": " + ec.message());

  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  // The member count is checked before any member is written. A negative count is a library error
  // and is refused the same way.
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_members) {
    return Status::Corruption("the release archive has too many members");
  }
  std::uint64_t total = 0;
  // One buffer is shared by every member; only the first n bytes of each read are used.
  std::vector<char> buf(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    const zip_uint64_t index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(z.get(), index, 0);
    if (raw_name == nullptr) return Status::Corruption("the release archive has an unreadable member name");
    const std::string name(raw_name);
    const MemberKind kind = kind_of(z.get(), index, name);
    // Links, devices and pipes are never created, so later writes cannot be redirected through
    // them.
    if (kind == MemberKind::kSkip) continue;
    const std::optional<fs::path> rel = member_path(name);
    // Names that reduce to nothing, such as "../" or "/", are passed over rather than failing the
    // unpack.
    if (!rel) continue;
    const fs::path target = dest_dir / *rel;

    if (kind == MemberKind::kFolder) {
      fs::create_directories(target, ec);
      if (ec) return Status::IOError("cannot create " + target.string() + ": " + ec.message());
      continue;
    }
    // Archives may list a file without listing its folder first, so the parent is created for
    // every file.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Status::IOError("cannot create " + target.parent_path().string() + ": " + ec.message());

    std::unique_ptr<zip_file_t, ZipFileDeleter> in(zip_fopen_index(z.get(), index, 0));
    if (!in) return Status::Corruption("cannot read member " + name + ": " + zip_strerror(z.get()));
    // A member repeating an earlier path replaces the file; nothing below the
    // destination is a link (none are ever created), so no write can leave it.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0) return Status::IOError(errno_text("cannot create", target));
    while (true) {
      const zip_int64_t n = zip_fread(in.get(), buf.data(), buf.size());
      if (n < 0) return Status::Corruption("damaged member " + name + ": " + zip_file_strerror(in.get()));
      if (n == 0) break;
      // The total runs across all members and is checked before each write, so the limit can stop
      // partway through a member. With two 3000-byte members and a limit of 5000, the second
      // member's first read brings the total to 6000 and fails.
      total += static_cast<std::uint64_t>(n);
      if (total > limits.max_total_bytes) {
        return Status::Corruption("the release archive unpacks to more than " + std::to_string(limits.max_total_bytes) +
                                  " bytes");
      }
      if (Status s = write_all(out.fd, buf.data(), static_cast<std::size_t>(n), target); !s.ok()) return s;
    }
    // Close is checked because write errors can be reported only at close. fd is cleared on both
    // paths so the destructor never closes it again.
    if (::close(out.fd) != 0) {
      out.fd = -1;
      return Status::IOError(errno_text("cannot write", target));
    }
    out.fd = -1;
  }
  return Status::Ok();
}

// Depth-first walk using an explicit stack. Each match overwrites found, so the last match in walk
// order wins. symlink_status means a link named like the script is not accepted, and folders
// reached through links are never entered.
Result<fs::path> find_startup_script(const fs::path& root, const std::string& script_name) {
  std::optional<fs::path> found;
  // Depth first, a folder before its subfolders, siblings in name order.
  std::vector<fs::path> stack{root};
  std::error_code ec;
  while (!stack.empty()) {
    const fs::path dir = stack.back();
    stack.pop_back();
    // rfind with position 0 is a case-sensitive prefix test on the folder's own name.
    if (dir.filename().string().rfind("brivex-", 0) == 0) {
      const fs::path candidate = dir / script_name;
      if (fs::is_regular_file(fs::symlink_status(candidate, ec))) found = candidate;
    }
    std::vector<fs::path> children;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) children.push_back(it->path());
    }
    // Any listing error in any folder ends the whole search with IOError, even if a script was
    // already found.
    if (ec) return Status::IOError("cannot list " + dir.string() + ": " + ec.message());
    std::sort(children.begin(), children.end());
    // Pushing children in reverse puts the smallest name on top, so siblings are visited in
    // ascending name order.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  if (!found) {
    return Status::NotFound("the release archive holds no start-up script " + script_name + " in a brivex-* folder");
  }
  return *found;
}

// The source is stat'ed first to read its mode and times, then read into memory whole. Only the
// permission bits 07777 are carried over.
Status install_file(const fs::path& src, const fs::path& dest) {
  struct stat st {};
  if (::stat(src.c_str(), &st) != 0) return Status::IOError(errno_text("cannot read", src));
  std::ifstream in(src, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  // A read that failed without reaching the end of the file counts as an error; stopping at the
  // end is normal.
  if (!in && !in.eof()) return Status::IOError("cannot read " + src.string());
  AtomicOptions opt;
  opt.mode = st.st_mode & 07777;
  opt.times = AtomicOptions::Times{st.st_atim, st.st_mtim};
  return write_file_atomic(dest, content.str(), opt);
}

// Always mode 0644, with no times carried over.
Status write_file_atomically(const fs::path& dest, std::string_view content) {
  AtomicOptions opt;
  opt.mode = 0644;
  return write_file_atomic(dest, content, opt);
}

}  // namespace bx::renewal
