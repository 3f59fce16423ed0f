// Builds zip archives in memory for tests, with libzip: files, folders and
// symbolic-link members, under any member name (including hostile ones such
// as "../x" or "/etc/x").
#pragma once

#include <string>
#include <vector>

namespace bx::renewal::testing {

struct ZipMember {
  enum class Kind { kFile, kFolder, kSymlink };
  std::string name;
  std::string data;  // file content, or the link target
  Kind kind = Kind::kFile;
};

// The archive's bytes; throws std::runtime_error when libzip refuses.
std::string build_zip(const std::vector<ZipMember>& members);

}  // namespace bx::renewal::testing
