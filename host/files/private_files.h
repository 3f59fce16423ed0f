// Folders and files only their owner may read: the host's data folder, the
// log, the notice folder and its tasks, the list of trusted workbooks, the
// shown figures' temporary folder.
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

// A folder only this user can enter, named `folder` when that can be trusted
// (for a shared place such as the temporary folder, where another user may
// have made the name first): a missing `folder` is created 0700; an existing
// one is used only when it is a folder (not a link) owned by this user, its
// mode then narrowed to 0700. Otherwise a fresh private folder beside it,
// "<folder>-XXXXXX" (mkdtemp), is returned instead. IOError when neither
// can be made.
Result<std::filesystem::path> own_private_folder(const std::filesystem::path& folder);

}  // namespace bx
