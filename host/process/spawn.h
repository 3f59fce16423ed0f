// The one place the host starts a child program: an argument list (never a
// shell), standard input from /dev/null (or a pipe the caller writes),
// standard output and error either to two pipes the caller reads or to
// /dev/null. The child gets descriptors 0 to 2 only: every other descriptor
// of the host (the log file, sockets, other children's pipes) is closed in
// it. Settings given as environment variables that hold secrets (a BRIVEX_
// name containing KEY, PASSWORD, SECRET or TOKEN, any case) are left out of
// its environment. Used by the event-loop child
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
  // Standard input from a pipe whose write end (Spawned::in, close-on-exec)
  // the caller writes and closes; false: from /dev/null.
  bool input_pipe = false;
  // Without pipes: standard output and error written to this file (created
  // or emptied, mode 0600) instead of /dev/null.
  std::string output_file;
};

struct Spawned {
  pid_t pid = -1;
  int out = -1, err = -1;  // read ends of the pipes (options.pipes), owned by the caller
  int in = -1;             // write end of the input pipe (options.input_pipe), owned by the caller
  int error = 0;           // 0 when started, else the errno of the failure
  bool pipe_failed = false;  // the failure was in making the pipes, before any start
  bool ok() const { return error == 0; }
};

// Starts argv[0] (looked up on PATH when it holds no "/") with `argv`.
// An empty argv or program name fails with EINVAL.
Spawned spawn_program(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Makes a write to a pipe or socket whose reader is gone fail with EPIPE
// instead of ending the host (SIGPIPE ignored; children still start with the
// default). brivex calls it at start-up; the child runners call it again
// before writing to a child's standard input (for hosts that did not).
void ignore_broken_pipes();

// Whether the variable `name` is a secret that no child inherits.
bool is_secret_variable(const std::string& name);

// "[Errno <e>] <strerror>: '<what>'", the wording of a failed start; `what`
// is the program, or the working folder when that is what is missing
// (`e` == ENOENT and `cwd` does not exist).
std::string spawn_error_text(int e, const std::string& program, const std::string& cwd = {});

}  // namespace bx
