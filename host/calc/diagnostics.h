// Where a worksheet function's own messages go.
//
// A function body never writes to standard output or standard error: under
// `brivex eval` standard output carries only the result, and under `brivex
// calc` the terminal shows the live cells. A function reaches its user
// through the Diagnostics of its call context (CallContext::diagnostics()):
//  - log(): a line for the host's log only;
//  - print(): a line the user should see where the function prints one (a
//    failure report before a fallback result, a note that a stream ended):
//    logged at INFO and shown on the status channel: the terminal's status
//    line under `brivex calc` (with the calling cell) and `brivex eval`;
//    nowhere else when there is no channel.
//
// Same thread as the call context (the host thread).
#pragma once

#include <functional>
#include <string>

#include "host/log.h"

namespace bx {

class Diagnostics {
 public:
  // Shows one line besides the log (no trailing newline in `line`).
  using Channel = std::function<void(const std::string& line)>;

  // A sink that only logs.
  Diagnostics() = default;
  explicit Diagnostics(Channel channel) : channel_(std::move(channel)) {}

  void log(log::Level level, const std::string& line) const { log::write(level, line); }
  void print(const std::string& line) const {
    log::info(line);
    if (channel_) channel_(line);
  }

 private:
  Channel channel_;
};

// The shared log-only sink (contexts without a status channel).
inline Diagnostics& log_only_diagnostics() {
  static Diagnostics d;
  return d;
}

}  // namespace bx
