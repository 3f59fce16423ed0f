// Test helpers: runs a program with an argv (no shell) and collects its
// standard output, or keeps one running beside a test. Header-only; tests only.
#pragma once

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace bx::testing {

struct RunResult {
  int exit_code = -1;  // -1: could not start, or killed by a signal
  std::string out;     // standard output (and standard error with Capture::out_and_err)
};

// What `out` collects: standard output alone (standard error passes through
// to the test's own), or both streams interleaved as the program wrote them.
enum class Capture { out, out_and_err };

namespace detail {

// Starts argv[0] (found on PATH) with standard output, and standard error
// when `capture` says so, on a pipe; -1 when it could not start. `*read_fd`
// is the pipe's read end (-1 on failure), the caller's to close.
inline pid_t spawn_with_pipe(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                             Capture capture, int* read_fd) {
  *read_fd = -1;
  int pipefd[2];
  if (argv.empty() || ::pipe(pipefd) != 0) return -1;
  std::vector<std::string> env_store;
  // An extra "NAME=value" replaces the inherited NAME (a program reads the first).
  auto overridden = [&](std::string_view item) {
    const std::string_view name = item.substr(0, item.find('=') + 1);
    for (const auto& e : extra_env)
      if (std::string_view(e).substr(0, e.find('=') + 1) == name) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) env_store.emplace_back(*e);
  for (const auto& e : extra_env) env_store.push_back(e);
  std::vector<char*> envp, args;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store = argv;
  for (auto& a : argv_store) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  if (capture == Capture::out_and_err) posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    return -1;
  }
  *read_fd = pipefd[0];
  return pid;
}

}  // namespace detail

// Runs argv[0] (found on PATH) with `extra_env` ("NAME=value" items) added to
// the environment (replacing inherited ones of the same name), and waits for it.
inline RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                             Capture capture = Capture::out) {
  RunResult r;
  int fd = -1;
  const pid_t pid = detail::spawn_with_pipe(argv, extra_env, capture, &fd);
  if (pid < 0) return r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return r;
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A program that runs beside a test (a local server, a message bus) and tells
// on its first line of standard output where to reach it (a port, an
// address). Standard error is the test's own. The pipe is closed once that
// line is read. The destructor sends SIGTERM and reaps it.
class ServerChild {
 public:
  explicit ServerChild(const std::vector<std::string>& argv) {
    int fd = -1;
    pid_ = detail::spawn_with_pipe(argv, {}, Capture::out, &fd);
    if (pid_ < 0) return;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') first_line_ += c;
    ::close(fd);
  }
  ~ServerChild() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  bool started() const { return pid_ > 0; }
  // The first line it wrote, without the line break ("" when it wrote none).
  const std::string& first_line() const { return first_line_; }

 private:
  pid_t pid_ = -1;
  std::string first_line_;
};

}  // namespace bx::testing
