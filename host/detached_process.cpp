/*
 * Starts a program found on PATH with the given arguments and the current environment, its
 * standard streams opened on /dev/null. A failure returns the spawn's error number, which message
 * turns into text; on success a detached thread waits for the child so it is reaped.
 */
#include "host/detached_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace bx {

std::string StartResult::message() const { return error ? std::strerror(error) : std::string(); }

StartResult start_detached(const std::vector<std::string>& argv) {
  // posix_spawnp takes mutable char* arguments, hence the copy.
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (auto& a : words) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {rc};
  std::thread([pid] {
    int status;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

}  // namespace bx
