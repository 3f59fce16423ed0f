// A blocking child-process run, for code that waits on a program from a
// worker thread or a command-line loop (speech, desktop notices). A program
// run beside a progress stream uses host/process/child_process.h instead.
//
// The program is started with an argument list (found on PATH, never through
// a shell); its standard input is /dev/null, or `input` written to a pipe and
// closed, and both outputs are collected.
// Any thread; each call owns its pipes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bx {

struct ChildResult {
  int exit_code = -1;       // -1 when it could not start or died of a signal
  std::string out, err;     // standard output and error
  std::string start_error;  // why it could not start; empty when it started
};

ChildResult run_child(const std::vector<std::string>& argv, const std::optional<std::string>& input = std::nullopt);

}  // namespace bx
