#include "host/files/private_files.h"

#include <sys/stat.h>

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

}  // namespace bx
