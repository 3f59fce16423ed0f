#include "host/process/detached_process.h"

#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "host/process/spawn.h"

namespace bx {

std::string StartResult::message() const { return error ? std::strerror(error) : std::string(); }

StartResult start_detached(const std::vector<std::string>& argv) { return start_detached(argv, SpawnOptions{}); }

StartResult start_detached(const std::vector<std::string>& argv, SpawnOptions options) {
  options.pipes = false;
  const Spawned sp = spawn_program(argv, options);
  if (!sp.ok()) return {sp.error};
  const pid_t pid = sp.pid;
  std::thread([pid] {
    int status;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

}  // namespace bx
