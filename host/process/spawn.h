// The one place the host starts a child program: an argument list (never a
// shell), standard input from /dev/null, standard output and error either to
// two pipes the caller reads or to /dev/null. Used by the event-loop child
// (host/process/child_process.h), the stream awaitable run_process (host/process/child_process.h),
// the blocking run (host/process/blocking_process.h) and detached starts
// (host/process/detached_process.h); each keeps its own reading, waiting and error
// wording.
//
// Any thread. Failure: the errno of the failed pipe or start in `error`;
// nothing is started and no descriptor is left open then.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace bx {

struct SpawnOptions {
  // The child's working folder; empty: the current one.
  std::string cwd;
  // Variables set (or replaced) in the child's environment only; the rest is
  // inherited. A PATH given here is also where a bare program name is found.
  std::vector<std::pair<std::string, std::string>> env;
  // The child leads a process group of its own (so the whole group can be
  // signalled).
  bool new_group = false;
  // Standard output and error to pipes (read ends in Spawned::out/err, close-
  // on-exec); false: both to /dev/null, or to `output_file`.
  bool pipes = true;
  // Without pipes: standard output and error written to this file (created
  // or emptied, mode 0600) instead of /dev/null.
  std::string output_file;
};

struct Spawned {
  pid_t pid = -1;
  int out = -1, err = -1;  // read ends of the pipes (options.pipes), owned by the caller
  int error = 0;           // 0 when started, else the errno of the failure
  bool pipe_failed = false;  // the failure was in making the pipes, before any start
  bool ok() const { return error == 0; }
};

// Starts argv[0] (looked up on PATH when it holds no "/") with `argv`.
// An empty argv or program name fails with EINVAL.
Spawned spawn_program(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// "[Errno <e>] <strerror>: '<what>'", the wording of a failed start; `what`
// is the program, or the working folder when that is what is missing
// (`e` == ENOENT and `cwd` does not exist).
std::string spawn_error_text(int e, const std::string& program, const std::string& cwd = {});

}  // namespace bx
