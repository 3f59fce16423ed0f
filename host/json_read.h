// Reading JSON from files and texts a user or another program supplied
// (configuration, answers files, replies of local services) with bounds:
// nesting deeper than `max_depth` is refused before it is built, numbers
// out of range are an error instead of an exception escaping, and an error
// names the place (line and column) but never quotes the text around it,
// which may hold a secret.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/status.h"

namespace bx {

inline constexpr int kMaxJsonDepth = 64;

// Parses `text`; `what` names the source in errors ("config file /x.json").
// Corruption: "<what> is not valid JSON: <reason> at line L, column C".
Result<nlohmann::json> parse_json_bounded(std::string_view text, const std::string& what,
                                          int max_depth = kMaxJsonDepth);

}  // namespace bx
