// Folders and files only their owner may read: the host's data folder, the
// log, the notice folder and its tasks, the list of trusted workbooks.
//
// Any thread. Failures come back as an IOError naming the path.
#pragma once

#include <filesystem>

#include "core/status.h"

namespace bx {

// Creates `folder` and its missing parents with mode 0700 (before the
// umask, which may only narrow it). Folders that already exist keep their
// mode. Fails when a component cannot be made or is not a folder.
Status create_private_folders(const std::filesystem::path& folder);

}  // namespace bx
