/*
 * Runs a program to its end and collects what it writes. spawn_program starts it, with an input
 * pipe only when input is given. One poll loop then feeds that input without blocking while
 * draining standard output and error into the result, so the child never stalls on a full pipe
 * while this side waits. The loop ends once both output pipes have closed; the child is then
 * reaped and its exit code recorded, or -1 when it did not exit normally. Start failures come back
 * as start_error text.
 */
#include "host/process/blocking_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/process/spawn.h"

namespace bx {

ChildResult run_child(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
  ChildResult r;
  if (argv.empty()) {
    r.start_error = "no program";
    return r;
  }
  SpawnOptions options;
  options.input_pipe = input.has_value();
  if (options.input_pipe) ignore_broken_pipes();
  const Spawned sp = spawn_program(argv, options);
  if (!sp.ok()) {
    // The program name prefixes the message only when the program itself failed to start, not when
    // creating a pipe failed.
    r.start_error = sp.pipe_failed ? std::strerror(sp.error) : std::string(argv[0]) + ": " + std::strerror(sp.error);
    return r;
  }
  const pid_t pid = sp.pid;
  pollfd fds[3] = {{sp.out, POLLIN, 0}, {sp.err, POLLIN, 0}, {sp.in, POLLOUT, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  std::size_t written = 0;
  // Empty input closes the pipe at once so the child sees end of input; poll skips a negative fd.
  if (sp.in >= 0 && input->empty()) {
    ::close(sp.in);
    fds[2].fd = -1;
  } else if (sp.in >= 0) {
    ::fcntl(sp.in, F_SETFL, ::fcntl(sp.in, F_GETFL) | O_NONBLOCK);  // never stall on a full pipe
  }
  char buf[8192];
  while (open_fds > 0) {
    // A timeout of -1 waits without limit; any poll error other than EINTR leaves the loop.
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].fd >= 0 && fds[2].revents) {
      ssize_t n = (fds[2].revents & POLLOUT) ? ::write(fds[2].fd, input->data() + written, input->size() - written) : -1;
      if (n > 0) written += static_cast<std::size_t>(n);
      // The pipe closes after the last byte, so the child sees end of file, or after a real write
      // error; EAGAIN just waits for the next POLLOUT.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input->size()) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a read. Data still buffered is read first, and a read of
      // 0 or an error then closes that stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace bx
