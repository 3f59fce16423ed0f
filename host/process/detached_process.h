// Starting a program that runs on its own (a browser, the debugging browser
// of the crawl functions): the program gets an argument list, never a shell,
// its standard streams go to /dev/null (or its output to a file), and a
// background thread reaps it so it leaves no zombie. Beyond a short watch for
// an immediate end, nobody waits for it; it outlives the caller's window.
//
// Any thread. Failure: the errno of the start (ENOENT when the program is not
// found) in the returned value; nothing is started then.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/process/spawn.h"

namespace bx {

// How a detached program ended, once it has (filled by the reaping thread).
class DetachedExit {
 public:
  // waitpid's status once the program has ended; nullopt while it runs.
  std::optional<int> wait_status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_ ? std::optional<int>(status_) : std::nullopt;
  }

  // Written by start_detached's reaping thread only.
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  int status_ = 0;
};

struct StartResult {
  int error = 0;  // 0 when started, else the errno of the failed start
  bool ok() const { return error == 0; }
  std::string message() const;  // strerror(error)
  // Started, but ended within the watch time (DetachedOptions::watch_ms);
  // `wait_status` is its status as waitpid gives it.
  bool ended_early = false;
  int wait_status = 0;
  // Its end, to look at later (null when nothing started).
  std::shared_ptr<const DetachedExit> exit;
};

struct DetachedOptions {
  // Standard output and error to this file (emptied first); empty: /dev/null.
  std::string output_file;
  // How long to wait for a program that gives up at once (a refused start,
  // a bad argument); the call returns as soon as it ends. 0: no wait.
  int watch_ms = 0;
  // The program leads a process group of its own, so a Ctrl-C meant for the
  // host does not reach it.
  bool new_group = false;
};

// Starts argv[0] (looked up on PATH when it holds no "/") with `argv`.
// REQUIRES: !argv.empty().
StartResult start_detached(const std::vector<std::string>& argv, const DetachedOptions& options = {});

}  // namespace bx
