#include "host/process/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

extern char** environ;

namespace bx {

namespace {

// environ with `set` applied (replacing variables of the same name).
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& set) {
  std::map<std::string, std::string> replaced(set.begin(), set.end());
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (!replaced.count(name)) env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : set) env.push_back(k + "=" + v);
  return env;
}

// posix_spawnp searches the PATH of this process; the program is looked up
// on the child's PATH when one is given for it.
std::string program_on_child_path(const std::string& program, const SpawnOptions& options) {
  if (program.find('/') != std::string::npos) return program;
  for (const auto& [k, v] : options.env) {
    if (k != "PATH") continue;
    std::stringstream dirs(v);
    for (std::string dir; std::getline(dirs, dir, ':');) {
      if (dir.empty()) continue;
      std::string candidate = dir + "/" + program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return program;
}

}  // namespace

Spawned spawn_program(const std::vector<std::string>& argv, const SpawnOptions& options) {
  Spawned r;
  if (argv.empty() || argv[0].empty()) {
    r.error = EINVAL;
    return r;
  }
  int outp[2] = {-1, -1}, errp[2] = {-1, -1};
  if (options.pipes) {
    if (::pipe2(outp, O_CLOEXEC) != 0) {
      r.error = errno;
      r.pipe_failed = true;
      return r;
    }
    if (::pipe2(errp, O_CLOEXEC) != 0) {
      r.error = errno;
      r.pipe_failed = true;
      ::close(outp[0]);
      ::close(outp[1]);
      return r;
    }
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (options.pipes) {
    posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
  } else if (!options.output_file.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (options.new_group) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }

  std::vector<std::string> args_store = argv;
  std::vector<char*> args;
  for (auto& a : args_store) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_store;
  std::vector<char*> envp;
  if (!options.env.empty()) {
    env_store = child_environment(options.env);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  const std::string program = program_on_child_path(argv[0], options);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &fa, &attr, args.data(),
                                options.env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (options.pipes) {
    ::close(outp[1]);
    ::close(errp[1]);
  }
  if (rc != 0) {
    if (options.pipes) {
      ::close(outp[0]);
      ::close(errp[0]);
    }
    r.error = rc;
    return r;
  }
  r.pid = pid;
  r.out = outp[0];
  r.err = errp[0];
  return r;
}

std::string spawn_error_text(int e, const std::string& program, const std::string& cwd) {
  const std::string& what = (e == ENOENT && !cwd.empty() && ::access(cwd.c_str(), F_OK) != 0) ? cwd : program;
  return "[Errno " + std::to_string(e) + "] " + std::strerror(e) + ": '" + what + "'";
}

}  // namespace bx
