// A child program run beside a progress stream (host/run/stream.h): started with
// an argument list (found on PATH, never through a shell), watched from the
// event loop while the stream goes on with its own turns.
//
//   ChildOptions opts;
//   opts.env = {{"PATH", path_with(tools_folder)}};   // the child's only
//   auto child = ChildProcess::start(argv, opts);
//   if (!child->start_error().empty()) ...           // not found, not runnable
//   while (!child->finished()) { co_yield frame; co_await sleep_for(1s); }
//   // or: int code = *co_await child->exited().next();
//   child->exit_code(); child->err();
//
// Standard input is /dev/null, or `input` written to a pipe and closed. Both
// output pipes are read on the loop while
// the child runs (it never stalls on a full pipe): standard output is handed
// to `on_stdout` (and kept up to `keep_bytes`), standard error kept up to
// `keep_bytes` (the tail beyond that is dropped).
//
// The child leads its own process group. Destroying the ChildProcess (the
// stream was closed) before the child ended stops it: SIGTERM to the whole
// group (a downloader's own helpers included), SIGKILL 3 seconds later if
// the group is still there; it is reaped off the loop. Nothing stays behind.
//
// Loop thread only (start, accessors, destruction).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/run/channel.h"
#include "host/run/stream.h"

namespace bx {

struct ChildOptions {
  // The child's working folder; empty: the current one.
  std::string cwd;
  // Variables set (or replaced) in the child's environment only; the rest is
  // inherited. The process's own environment is never changed.
  std::vector<std::pair<std::string, std::string>> env;
  // Each piece of standard output as it arrives (loop thread).
  std::function<void(std::string_view)> on_stdout;
  // How much of each output is kept for out()/err().
  std::size_t keep_bytes = 1 << 20;
  // Written to the child's standard input, which is then closed; unset:
  // standard input is /dev/null. The child may stop reading early.
  std::optional<std::string> input;
  // Runs on the loop once a child stopped by the destruction of its
  // ChildProcess has been reaped (to remove what it left half-written).
  std::function<void()> after_stop;
};

class ChildProcess {
 public:
  // Starts argv[0] with argv. Never null; start_error() tells a failed start
  // ("[Errno 2] No such file or directory: 'yt-dlp'"), and such a child is
  // finished() with exit code -1.
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv, ChildOptions options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  const std::string& start_error() const;
  // True once the child exited and both pipes were read to their end.
  bool finished() const;
  // The exit code once finished(); -1 when killed by a signal or not started.
  int exit_code() const;
  // Standard output / error received so far (up to keep_bytes each).
  const std::string& out() const;
  const std::string& err() const;
  // The process id (0 when not started).
  int pid() const;
  // Yields the exit code once, then ends. Take it once.
  net::Channel<int> exited() const;

  struct State;

 private:
  explicit ChildProcess(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Waits for the child `pid` on the loop itself (its pidfd becomes readable
// when it exits; no worker is parked in waitpid), then runs `done` on the
// loop with its exit code (-1 when killed by a signal or not a child of
// ours). The loop keeps running until then. Loop thread.
void reap_on_loop(int pid, std::function<void(int exit_code)> done);

// PATH with `folder` appended (":" separated) unless it is empty or already
// one of PATH's entries; `path` is the current value (may be empty).
std::string path_with(const std::string& path, const std::string& folder);

// ---- A child awaited by a stream body ------------------------------------

// A finished child process.
struct ProcessResult {
  int exit_code = -1;       // -1 when it could not start or was killed
  std::string out;          // standard output
  std::string err;          // standard error
  std::string start_error;  // why it could not start, empty when it started
};
// Starts argv[0] found on PATH with the given arguments (no shell) and
// resumes when it exits. `on_output` (optional) gets each chunk of standard
// output on the loop thread as it arrives. Standard input is /dev/null; both
// output pipes are read on the loop while the child runs, so it never stalls
// on a full pipe. `cwd`, when not empty, is the child's working folder.
// Closing the stream leaves the child running: its output is still drained
// and it is reaped when it exits, but nothing is delivered any more.
struct ProcessAwaiter {
  std::vector<std::string> argv;
  std::function<void(const std::string&)> on_output;
  std::shared_ptr<ProcessResult> result = std::make_shared<ProcessResult>();
  std::string cwd;
  ResumeToken token;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h);
  ProcessResult await_resume() { return std::move(*result); }
};
inline ProcessAwaiter run_process(std::vector<std::string> argv) {
  ProcessAwaiter p;
  p.argv = std::move(argv);
  return p;
}
template <class F>
ProcessAwaiter run_process(std::vector<std::string> argv, F&& on_output, std::string cwd = {}) {
  static_assert(kSafeInCoAwait<F>,
                "g++ 12 destroys this temporary callback twice inside co_await: "
                "name it first (auto on_out = [...] (const std::string&) {...};)");
  ProcessAwaiter p;
  p.argv = std::move(argv);
  p.on_output = std::function<void(const std::string&)>(std::forward<F>(on_output));
  p.cwd = std::move(cwd);
  return p;
}

}  // namespace bx
