/*
 * Builds and runs one posix_spawnp call. Pipes are created close-on-exec, and file actions map
 * them (or /dev/null, or an output file) onto descriptors 0 to 2 and close every descriptor from 3
 * up. Spawn attributes restore default SIGPIPE handling and can start a new process group, and the
 * environment is rebuilt without secret variables. After the spawn, the parent closes its copies
 * of the child's pipe ends and returns only its own; on failure, every end is closed.
 */
#include "host/process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

extern char** environ;

namespace bx {

namespace {

// environ with `set` applied (replacing variables of the same name), secrets
// left out.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& set) {
  // Used only to look up names. Variables are pushed in the order of `set`, so a name given twice
  // is pushed twice.
  std::map<std::string, std::string> replaced(set.begin(), set.end());
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    // An entry without '=' gives npos, and the whole entry becomes the name.
    std::string name = entry.substr(0, entry.find('='));
    if (!replaced.count(name) && !is_secret_variable(name)) env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : set)
    if (!is_secret_variable(k)) env.push_back(k + "=" + v);
  return env;
}

void close_pair(int p[2]) {
  for (int i = 0; i < 2; ++i)
    if (p[i] >= 0) ::close(p[i]);
}

// posix_spawnp searches the PATH of this process; the program is looked up
// on the child's PATH when one is given for it.
std::string program_on_child_path(const std::string& program, const SpawnOptions& options) {
  // A name with a slash is a path and is used as it is.
  if (program.find('/') != std::string::npos) return program;
  for (const auto& [k, v] : options.env) {
    if (k != "PATH") continue;
    std::stringstream dirs(v);
    // Empty PATH entries are skipped; the first executable candidate wins, and with none,
    // posix_spawnp searches the host's PATH.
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
  int outp[2] = {-1, -1}, errp[2] = {-1, -1}, inp[2] = {-1, -1};
  // errno is read before any close can overwrite it.
  auto pipe_failed = [&] {
    r.error = errno;
    r.pipe_failed = true;
    close_pair(outp);
    close_pair(errp);
    close_pair(inp);
    return r;
  };
  // If the first pipe2 fails the second is skipped, leaving errp at -1, which close_pair passes
  // over.
  if (options.pipes && (::pipe2(outp, O_CLOEXEC) != 0 || ::pipe2(errp, O_CLOEXEC) != 0)) return pipe_failed();
  if (options.input_pipe && ::pipe2(inp, O_CLOEXEC) != 0) return pipe_failed();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 clears close-on-exec on its target, so the child keeps 0 to 2 while the close-on-exec
  // originals vanish at exec.
  if (options.input_pipe) posix_spawn_file_actions_adddup2(&fa, inp[0], 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (options.pipes) {
    posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
  } else if (!options.output_file.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error shares the open file of standard output, so both streams land in one file in
    // the order they were written.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors opened without close-on-exec (by a library, or by another
  // thread between its open and fcntl) never reach the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // The chdir happens in the child before exec, so a missing folder fails the spawn with ENOENT,
  // which spawn_error_text then pins on the folder.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Signals the host ignores (SIGPIPE) are not ignored in the child.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // Without this, a host that ignores SIGPIPE would pass that setting on across exec.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (options.new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // A process group of 0 makes the child's group id equal its pid, which is what a kill(-pid)
    // relies on.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  // Copied because the spawn call wants non-const char*; the copies own the strings until
  // posix_spawnp returns.
  std::vector<std::string> args_store = argv;
  std::vector<char*> args;
  for (auto& a : args_store) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_store = child_environment(options.env);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program = program_on_child_path(argv[0], options);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent drops the child's ends so the reader sees end of file once the child exits;
  // exchange sets them to -1 so close_pair below skips them.
  for (int* end : {&outp[1], &errp[1], &inp[0]})
    if (*end >= 0) ::close(std::exchange(*end, -1));
  if (rc != 0) {
    close_pair(outp);
    close_pair(errp);
    close_pair(inp);
    // posix_spawnp returns the error number itself; errno is not used here.
    r.error = rc;
    return r;
  }
  r.pid = pid;
  r.out = outp[0];
  r.err = errp[0];
  r.in = inp[1];
  return r;
}

void ignore_broken_pipes() {
  static std::once_flag once;
  // call_once makes concurrent first calls install the handler only once.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

bool is_secret_variable(const std::string& name) {
  // The prefix is matched case-sensitively, the words in any case: "BRIVEX_db_Secret" is a secret,
  // while "MY_PASSWORD" lacks the prefix and is kept.
  if (name.rfind("BRIVEX_", 0) != 0) return false;
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* word : {"KEY", "PASSWORD", "SECRET", "TOKEN"})
    if (upper.find(word) != std::string::npos) return true;
  return false;
}

std::string spawn_error_text(int e, const std::string& program, const std::string& cwd) {
  // ENOENT alone cannot tell a missing program from a missing folder, so the folder is named only
  // when cwd is set and does not exist.
  const std::string& what = (e == ENOENT && !cwd.empty() && ::access(cwd.c_str(), F_OK) != 0) ? cwd : program;
  return "[Errno " + std::to_string(e) + "] " + std::strerror(e) + ": '" + what + "'";
}

}  // namespace bx
