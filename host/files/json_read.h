// Reading JSON from files and texts a user or another program supplied
// (configuration, answers files, replies of local services) with bounds:
// nesting deeper than `max_depth` is refused before it is built, numbers
// out of range are an error instead of an exception escaping, and an error
// names the place (line and column) but never quotes the text around it,
// which may hold a secret.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/status.h"

namespace bx {

inline constexpr int kMaxJsonDepth = 64;
// Largest settings or answers file read: real ones are a few KB.
inline constexpr std::size_t kMaxJsonFileBytes = std::size_t{8} << 20;

// Parses `text`; `what` names the source in errors ("config file /x.json").
// Corruption: "<what> is not valid JSON: <reason> at line L, column C".
Result<nlohmann::json> parse_json_bounded(std::string_view text, const std::string& what,
                                          int max_depth = kMaxJsonDepth);

// Reads and parses a JSON file a user names: a regular file of at most
// kMaxJsonFileBytes (host/files/input_file.h: a FIFO or device is refused without
// waiting, a larger file before it is read). NotFound when it does not
// exist; every error is one line naming `what`.
Result<nlohmann::json> parse_json_file(const std::filesystem::path& path, const std::string& what);

}  // namespace bx
