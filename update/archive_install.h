// Unpacking a release archive and installing its start-up script.
//
// unpack_zip writes the members of a zip archive below one folder and nowhere
// else: a drive ("C:"), leading separators and "." / ".." steps in a member's
// path are dropped ("../../x" lands at "<dest>/x"), "\" counts as a
// separator, and members that are symbolic links or other special files are
// skipped, never created. Sizes are capped to keep a hostile archive from
// filling the disk.
//
// Any thread; blocking. Failures come back as a non-ok Status; what is left
// on disk is stated per function.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/status.h"

namespace bx::renewal {

struct UnpackLimits {
  std::uint64_t max_total_bytes = 1ull << 30;  // all members together, unpacked
  std::uint64_t max_members = 100000;
};

// The relative path a member named `name` is written to, or nullopt when
// nothing of the name is left (e.g. "../", "/"). Pure.
std::optional<std::filesystem::path> member_path(std::string_view name);

// Unpacks `zip_file` into `dest_dir` (created with its parents). A member
// whose path repeats an earlier one replaces it. On failure (not a zip,
// damaged data, a limit passed, disk error) `dest_dir` may hold part of the
// members; the caller discards it.
Status unpack_zip(const std::filesystem::path& zip_file, const std::filesystem::path& dest_dir,
                  const UnpackLimits& limits);

// The start-up script to install from an unpacked release: the file
// `script_name` directly inside a folder whose own name begins with "brivex-",
// searching `root` itself and every folder below it, depth first, siblings in
// name order; when several folders match, the last one found. NotFound when
// no folder matches.
Result<std::filesystem::path> find_startup_script(const std::filesystem::path& root, const std::string& script_name);

// Copies `src` to `dest` with its permission bits and access and
// modification times. The copy is written to a temporary name beside `dest`
// and renamed over it, so `dest` is either the old file or the whole new one.
Status install_file(const std::filesystem::path& src, const std::filesystem::path& dest);

// Writes `content` to `dest` through a temporary file renamed over it.
Status write_file_atomically(const std::filesystem::path& dest, std::string_view content);

}  // namespace bx::renewal
