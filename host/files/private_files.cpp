/*
 * Creates owner-only folders with mkdir 0700: create_private_folders makes each missing component
 * of a path, outermost first; own_private_folder makes or adopts one folder, falling back to a
 * fresh mkdtemp folder beside it.
 */
#include "host/files/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace bx {

Status create_private_folders(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  if (folder.empty()) return Status::InvalidArgument("no folder given");
  // The missing components, innermost first.
  std::vector<fs::path> missing;
  fs::path p = folder.lexically_normal();
  if (p.has_filename() == false && p.has_parent_path()) p = p.parent_path();  // "a/b/" -> "a/b"
  std::error_code ec;
  // symlink_status makes a dangling link count as present, so it is not made; the walk stops at
  // the first existing component or the root. Example: for /d/a/b with /d present, /d/a then
  // /d/a/b are made.
  while (!p.empty() && !fs::exists(fs::symlink_status(p, ec)) && p != p.parent_path()) {
    missing.push_back(p);
    p = p.parent_path();
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return Status::IOError("cannot create the folder " + it->string() + ": " + std::strerror(errno));
  if (!fs::is_directory(folder, ec)) return Status::IOError(folder.string() + " is not a folder");
  return Status::Ok();
}

Result<std::filesystem::path> own_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return folder;
  const int made = errno;
  struct stat st {};
  // errno is kept first because lstat may change it; lstat does not follow a link, so a link to a
  // folder falls to mkdtemp.
  if (made == EEXIST && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
      return Status::IOError("cannot make the folder " + folder.string() + " private: " + std::strerror(errno));
    return folder;
  }
  // Someone else's name (or not a folder): a fresh one of our own.
  std::string pattern = folder.string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    return Status::IOError("cannot create a private folder beside " + folder.string() + ": " + std::strerror(errno));
  return std::filesystem::path(pattern);
}

}  // namespace bx
