/*
 * Runs child programs on the shared event loop in two styles: ChildProcess, an owned handle that
 * the caller polls or awaits through a channel, and ProcessAwaiter, a coroutine awaitable that
 * resumes its frame when the child exits. Both start the child through spawn_program. Both read
 * standard output and standard error at the same time into 64 KiB buffers, using self-rearming
 * async reads that keep their state alive through shared_from_this. A count of open pipes goes
 * down as each pipe ends, so reaping starts only after both pipes have reached their end.
 * reap_on_loop hands the pid to a Reaper, which waits on a pidfd or polls waitpid and keeps the
 * loop's work count raised until the exit code is delivered.
 */
#include "host/process/child_process.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "host/run/event_loop.h"
#include "host/process/spawn.h"

namespace bx {

namespace asio = boost::asio;

// State outlives the ChildProcess: every pending read, write, timer and reap callback holds a
// shared_ptr to it, so it is freed only after the last of them has run.
struct ChildProcess::State : std::enable_shared_from_this<ChildProcess::State> {
  explicit State(asio::io_context& io) : out_pipe(io), err_pipe(io), in_pipe(io) {}
  asio::posix::stream_descriptor out_pipe, err_pipe, in_pipe;
  std::string input;
  std::array<char, 65536> out_buf{}, err_buf{};
  pid_t pid = 0;
  // Output pipes still open; the read callback that brings this to 0 starts reap, so waitpid is
  // never begun while output is still arriving.
  int open_pipes = 2;
  bool reaped = false;  // waitpid returned: the pid is gone
  bool done = false;    // reaped and both pipes at their end
  // Set by the destructor; from then on no output is handed out, and after_stop runs once the
  // child is reaped.
  bool owner_gone = false;
  int exit_code = -1;
  std::string start_error, out, err;
  std::size_t keep = 0;
  std::function<void(std::string_view)> on_stdout;
  std::function<void()> after_stop;
  // Gets exactly one exit code pushed, either in start's fail path or in reap, and is closed right
  // after.
  net::Channel<int> exit_ch;

  // Appends, then drops from the front to keep only the last `keep` bytes: with keep 10, a sink of
  // 8 bytes plus 5 new ones loses its 3 oldest. With keep 0 every append is erased at once.
  void keep_tail(std::string& sink, const char* data, std::size_t n) {
    sink.append(data, n);
    if (sink.size() > keep) sink.erase(0, sink.size() - keep);
  }

  // Arms one asynchronous read on the chosen pipe; the callback re-arms it until an error, end of
  // file included, ends the chain.
  void read(bool is_out) {
    auto& pipe = is_out ? out_pipe : err_pipe;
    auto& buf = is_out ? out_buf : err_buf;
    pipe.async_read_some(asio::buffer(buf), [self = shared_from_this(), is_out](const boost::system::error_code& ec,
                                                                                std::size_t n) {
      // Bytes are handled before the error check, since one completion can carry both data and an
      // error.
      if (n > 0) {
        const char* data = (is_out ? self->out_buf : self->err_buf).data();
        self->keep_tail(is_out ? self->out : self->err, data, n);
        if (is_out && self->on_stdout && !self->owner_gone) self->on_stdout(std::string_view(data, n));
      }
      if (ec) {
        (is_out ? self->out_pipe : self->err_pipe).close();
        // Whichever pipe ends second starts the reap, in either order.
        if (--self->open_pipes == 0) self->reap();
        return;
      }
      self->read(is_out);
    });
  }

  // Hands `input` to the child, then closes its standard input. A child
  // that exits without reading it all ends the write (EPIPE).
  void write_input() {
    // async_write sends all of `input` or stops on an error; both outcomes close the pipe so the
    // child sees end of file. `input` must stay unchanged until then, which is why it is cleared
    // only in the callback.
    asio::async_write(in_pipe, asio::buffer(input), [self = shared_from_this()](const boost::system::error_code&,
                                                                                 std::size_t) {
      boost::system::error_code ignored;
      self->in_pipe.close(ignored);
      self->input.clear();
    });
  }

  // Both pipes are at their end: wait for the exit on the loop.
  void reap() {
    // The exit code goes out on the channel once, and the channel is then closed.
    reap_on_loop(pid, [self = shared_from_this()](int code) {
      self->reaped = true;
      self->exit_code = code;
      self->done = true;
      self->exit_ch.push(self->exit_code);
      self->exit_ch.close();
      // after_stop runs only for a child whose owner was destroyed first; a child that ended while
      // still owned never calls it.
      if (self->owner_gone && self->after_stop) self->after_stop();
    });
  }

  // The owner went away with the child still running: stop its group.
  void stop() {
    boost::system::error_code ignored;
    in_pipe.close(ignored);
    // Standard input is closed first, so a pending write ends even when there is nothing to
    // signal; with pid 0 (never started) or an already reaped pid no signal is sent.
    if (pid <= 0 || reaped) return;
    ::kill(-pid, SIGTERM);
    // A group that ignores SIGTERM is killed a little later (only while the
    // pid has not been reaped, so no other process can carry it).
    EventLoop::global().post_after(std::chrono::seconds(3), [self = shared_from_this()] {
      if (!self->reaped) ::kill(-self->pid, SIGKILL);
    });
  }
};

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, ChildOptions options) {
  EventLoop& loop = EventLoop::global();
  auto st = std::make_shared<State>(loop.io());
  st->keep = options.keep_bytes;
  st->on_stdout = std::move(options.on_stdout);
  st->after_stop = std::move(options.after_stop);
  std::unique_ptr<ChildProcess> child(new ChildProcess(st));
  // Each failed start still returns a handle, marked done and reaped so the destructor stops
  // nothing, with -1 on the exit channel so a waiting caller is not left hanging.
  auto fail = [&](const std::string& why) {
    st->start_error = why;
    st->done = st->reaped = true;
    st->exit_ch.push(-1);
    st->exit_ch.close();
    return std::move(child);
  };
  if (argv.empty() || argv[0].empty()) return fail("no program given");

  SpawnOptions spawn;
  spawn.cwd = options.cwd;
  spawn.env = options.env;
  spawn.new_group = true;
  spawn.input_pipe = options.input.has_value();
  // SIGPIPE is ignored before the input pipe exists, so a child that closes its input early turns
  // the write into an EPIPE error instead of ending the host.
  if (spawn.input_pipe) ignore_broken_pipes();
  const Spawned sp = spawn_program(argv, spawn);
  // When the pipes could not be made, cwd is passed empty so the message names the program, not
  // the folder.
  if (!sp.ok()) return fail(spawn_error_text(sp.error, argv[0], sp.pipe_failed ? "" : options.cwd));
  st->pid = sp.pid;
  st->out_pipe.assign(sp.out);
  st->err_pipe.assign(sp.err);
  // Both reads are armed before the input write starts, so a child that writes while being fed
  // never blocks on a full output pipe.
  st->read(true);
  st->read(false);
  if (sp.in >= 0) {
    st->in_pipe.assign(sp.in);
    st->input = std::move(*options.input);
    st->write_input();
  }
  return child;
}

// on_stdout is dropped here so no chunk reaches a destroyed owner; State, held by its pending
// callbacks, keeps draining and reaping after this returns.
ChildProcess::~ChildProcess() {
  s_->owner_gone = true;
  s_->on_stdout = nullptr;
  if (!s_->done) s_->stop();
}

const std::string& ChildProcess::start_error() const { return s_->start_error; }
bool ChildProcess::finished() const { return s_->done; }
int ChildProcess::exit_code() const { return s_->exit_code; }
const std::string& ChildProcess::out() const { return s_->out; }
const std::string& ChildProcess::err() const { return s_->err; }
int ChildProcess::pid() const { return s_->pid; }
net::Channel<int> ChildProcess::exited() const { return s_->exit_ch; }

namespace {

// Waits for `pid` to exit without blocking the loop or a worker: on its pidfd
// when the kernel offers one, else by looking every 50 ms.
struct Reaper : std::enable_shared_from_this<Reaper> {
  Reaper(asio::io_context& io, pid_t p, std::function<void(int)> d)
      : pid(p), done(std::move(d)), fd(io), timer(io) {}
  pid_t pid;
  std::function<void(int)> done;
  asio::posix::stream_descriptor fd;
  asio::steady_timer timer;

  // True once the child was collected (or is not ours).
  bool collect() {
    int status = 0;
    pid_t r;
    do {
      // WNOHANG gives 0 while the child still runs; only EINTR is retried. A negative result (such
      // as a pid that is not our child) counts as collected, with code -1.
      r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    // A normal exit with status 3 yields 3; death by a signal yields -1.
    const int code = (r == pid && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    boost::system::error_code ignored;
    fd.close(ignored);
    // Balances the work_started in reap_on_loop, so the loop may stop once nothing else holds it.
    EventLoop::global().work_finished();
    // done is moved into a local before it runs, leaving the member empty.
    auto d = std::move(done);
    d(code);
    return true;
  }

  void start() {
    // pidfd_open is called through syscall; a negative result falls back to polling.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
      ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
      fd.assign(pidfd);
      // The pidfd becomes readable when the process exits; the wait's error code is ignored and
      // collect decides.
      fd.async_wait(asio::posix::stream_descriptor::wait_read,
                    [self = shared_from_this()](const boost::system::error_code&) { self->wait_pidfd(); });
    } else {
      poll();
    }
  }
  void wait_pidfd() {
    // A wake-up without an exit re-arms the same wait.
    if (collect()) return;
    fd.async_wait(asio::posix::stream_descriptor::wait_read,
                  [self = shared_from_this()](const boost::system::error_code&) { self->wait_pidfd(); });
  }
  void poll() {
    if (collect()) return;
    timer.expires_after(std::chrono::milliseconds(50));
    timer.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->poll(); });
  }
};

}  // namespace

void reap_on_loop(int pid, std::function<void(int exit_code)> done) {
  EventLoop& loop = EventLoop::global();
  // Keeps io.run from returning while the Reaper's wait is the only pending work; collect ends it.
  loop.work_started();
  std::make_shared<Reaper>(loop.io(), pid, std::move(done))->start();
}

std::string path_with(const std::string& path, const std::string& folder) {
  // With path "/usr/bin:/bin": folder "/opt/t" gives "/usr/bin:/bin:/opt/t", folder "/bin" returns
  // path unchanged, and an empty path gives "/opt/t". The match is exact, so "/bin/" would be
  // appended.
  if (folder.empty()) return path;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (dir == folder) return path;
  return path.empty() ? folder : path + ":" + folder;
}

// ---- Child processes -----------------------------------------------------------

namespace {

// Per-child state of one ProcessAwaiter. Like State, it lives through its callbacks, but it has no
// stop path: the child runs to its own exit even after the awaiting frame is gone.
struct ChildState : std::enable_shared_from_this<ChildState> {
  ChildState(asio::io_context& io) : out(io), err(io) {}
  asio::posix::stream_descriptor out, err;
  std::array<char, 65536> out_buf{}, err_buf{};
  pid_t pid = -1;
  int open_pipes = 2;
  std::shared_ptr<ProcessResult> result;
  std::function<void(const std::string&)> on_output;
  // Shared with resume; once it reads false, output is no longer delivered and the frame is not
  // resumed.
  std::shared_ptr<const bool> alive;  // the awaiting frame
  std::function<void()> resume;

  void read(bool is_out) {
    auto& d = is_out ? out : err;
    auto& buf = is_out ? out_buf : err_buf;
    d.async_read_some(asio::buffer(buf), [self = shared_from_this(), is_out](const boost::system::error_code& ec,
                                                                              std::size_t n) {
      if (n > 0) {
        // Output accumulates here without the byte limit that keep_tail applies in State.
        std::string chunk((is_out ? self->out_buf : self->err_buf).data(), n);
        if (is_out) {
          self->result->out += chunk;
          if (*self->alive && self->on_output) self->on_output(chunk);
        } else {
          self->result->err += chunk;
        }
      }
      if (ec) {
        (is_out ? self->out : self->err).close();
        if (--self->open_pipes == 0) self->reap();
        return;
      }
      self->read(is_out);
    });
  }

  // Both pipes are at their end: wait for the exit off the loop.
  void reap() {
    reap_on_loop(pid, [self = shared_from_this()](int code) {
      self->result->exit_code = code;
      // resume checks alive itself, so this call is harmless after the frame has gone.
      self->resume();
    });
  }
};

}  // namespace

// Each path ends with resume posted or scheduled after the exit; a failed start posts resume
// instead of calling it, so the frame is not resumed inside its own await_suspend.
void ProcessAwaiter::await_suspend(std::coroutine_handle<> h) {
  EventLoop& loop = EventLoop::global();
  auto alive = token.arm();
  auto resume = [alive, h] {
    if (*alive) h.resume();
  };
  auto fail = [&](const std::string& why) {
    result->exit_code = -1;
    result->start_error = why;
    loop.post(resume);
  };
  if (argv.empty() || argv[0].empty()) return fail("no program given");

  SpawnOptions spawn;
  spawn.cwd = cwd;
  // Only cwd is passed: the host's PATH and environment, the host's process group, and /dev/null
  // as standard input.
  const Spawned sp = spawn_program(argv, spawn);
  if (!sp.ok()) return fail(spawn_error_text(sp.error, argv[0], sp.pipe_failed ? "" : cwd));
  auto st = std::make_shared<ChildState>(loop.io());
  st->pid = sp.pid;
  st->result = result;
  st->on_output = on_output;
  st->alive = alive;
  st->resume = resume;
  st->out.assign(sp.out);
  st->err.assign(sp.err);
  st->read(true);
  st->read(false);
}

}  // namespace bx
