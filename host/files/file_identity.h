// The identity of a file: its device and inode, which every name of the
// file shares (its hard links, a symbolic link to it, any spelling of its
// path), and which a file renamed over it does not have.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace bx {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `path` names (links followed); nullopt when it
// cannot be looked at (none there, a folder on the way unreadable).
inline std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace bx
