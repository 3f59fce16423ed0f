/*
 * Starts a program with its pipes turned off and hands its pid to a detached thread. That thread
 * blocks in waitpid, then records the status in a shared DetachedExit under its mutex and notifies
 * the condition variable. The caller can wait up to watch_ms on that condition to catch an
 * immediate end. The returned StartResult shares the same DetachedExit, so the status can be
 * checked later.
 */
#include "host/process/detached_process.h"

#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "host/process/spawn.h"

namespace bx {

// An error of 0 gives an empty message.
std::string StartResult::message() const { return error ? std::strerror(error) : std::string(); }

StartResult start_detached(const std::vector<std::string>& argv, const DetachedOptions& options) {
  SpawnOptions spawn;
  spawn.pipes = false;
  spawn.new_group = options.new_group;
  spawn.output_file = options.output_file;
  const Spawned sp = spawn_program(argv, spawn);
  if (!sp.ok()) return {sp.error};
  auto exit = std::make_shared<DetachedExit>();
  const pid_t pid = sp.pid;
  std::thread([pid, exit] {
    int status = 0;
    waitpid(pid, &status, 0);
    std::lock_guard<std::mutex> lock(exit->mutex_);
    exit->done_ = true;
    exit->status_ = status;
    exit->ended_.notify_all();
  }).detach();
  StartResult r;
  r.exit = exit;
  if (options.watch_ms > 0) {
    std::unique_lock<std::mutex> lock(exit->mutex_);
    // The predicate returns true at once when the program ended before the wait began; otherwise
    // the wait returns as soon as the thread records the end.
    if (exit->ended_.wait_for(lock, std::chrono::milliseconds(options.watch_ms), [&] { return exit->done_; })) {
      r.ended_early = true;
      r.wait_status = exit->status_;
    }
  }
  return r;
}

}  // namespace bx
