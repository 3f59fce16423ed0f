// Starting child programs: argv only, the child's own environment and PATH,
// its working folder, and the wording of failed starts.
#include "host/process/spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "host/testing/files.h"

namespace bx {
namespace {

// Everything the child wrote on `fd`, then its exit code.
std::string drain(int fd) {
  // Reads until end of file, which comes only once every holder of the write end, the child
  // included, has closed it.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SpawnProgram, ArgvEnvironmentFolderAndPipes) {
  testing::TempDir dir("spawn");
  testing::write_file(dir / "bin" / "hello-tool", "#!/bin/sh\necho \"tool:$1\"\n");
  ::chmod((dir / "bin" / "hello-tool").c_str(), 0755);

  SpawnOptions opts;
  opts.cwd = dir.path().string();
  // Spaces, a semicolon and $( ) show that the value reaches the child unexpanded.
  opts.env = {{"BX_SPAWN_TEST", "a b;$(no)"}};
  Spawned sp = spawn_program({"sh", "-c", "printf '%s|%s' \"$BX_SPAWN_TEST\" \"$(pwd)\"; echo err >&2; exit 3"}, opts);
  ASSERT_TRUE(sp.ok()) << sp.error;
  const std::string err = drain(sp.err);
  // The printed pwd shows that cwd was applied in the child.
  EXPECT_EQ(drain(sp.out), "a b;$(no)|" + dir.path().string());
  EXPECT_EQ(err, "err\n");
  EXPECT_EQ(wait_exit(sp.pid), 3);

  // A bare name is found on the PATH given to the child, not only on ours.
  SpawnOptions on_path;
  on_path.env = {{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}};
  // The shell syntax in the argument comes back literally, proving no shell parsed it.
  sp = spawn_program({"hello-tool", "x; rm -rf /"}, on_path);
  ASSERT_TRUE(sp.ok()) << sp.error;
  ::close(sp.err);
  EXPECT_EQ(drain(sp.out), "tool:x; rm -rf /\n");
  EXPECT_EQ(wait_exit(sp.pid), 0);

  SpawnOptions quiet;
  quiet.pipes = false;
  sp = spawn_program({"true"}, quiet);
  ASSERT_TRUE(sp.ok());
  // Without pipes no read end is returned; the output goes to /dev/null.
  EXPECT_EQ(sp.out, -1);
  EXPECT_EQ(wait_exit(sp.pid), 0);
}

TEST(SpawnProgram, ChildrenGetStandardDescriptorsAndNoSecrets) {
  // Descriptors the host holds without close-on-exec (a library's socket, a
  // log opened by a stream) never reach a child.
  const int leaky = ::open("/dev/null", O_RDONLY);
  // At 3 or above, it is a descriptor beyond the standard three that the child must not inherit.
  ASSERT_GE(leaky, 3);
  struct {
    const char* name;
    bool secret;
  } vars[] = {{"BRIVEX_MAIL_PASSWORD", true}, {"BRIVEX_LLM_API_KEY", true}, {"BRIVEX_X_TOKEN", true},
              {"BRIVEX_db_Secret", true},     {"BRIVEX_LLM_MODEL", false}, {"MY_PASSWORD", false}};
  for (const auto& v : vars) ::setenv(v.name, "value", 1);
  // Runs both with and without a given environment, since both loops of child_environment filter
  // secrets.
  for (bool given_env : {false, true}) {
    SCOPED_TRACE(given_env);
    SpawnOptions opts;
    // A secret passed explicitly must be dropped too.
    if (given_env) opts.env = {{"BX_SPAWN_TEST", "1"}, {"BRIVEX_LLM_API_KEY", "given"}};
    Spawned sp = spawn_program({"sh", "-c", "ls /proc/self/fd; env"}, opts);
    ASSERT_TRUE(sp.ok());
    ::close(sp.err);
    const std::string out = drain(sp.out);
    EXPECT_EQ(wait_exit(sp.pid), 0);
    // ls's own listing descriptor is 3: nothing else beyond 0-2.
    EXPECT_EQ(out.substr(0, 8), "0\n1\n2\n3\n") << out;
    // The fifth line must already be env output, holding '=', rather than another descriptor
    // number.
    const std::string fifth = out.substr(8, out.find('\n', 8) - 8);
    EXPECT_NE(fifth.find('='), std::string::npos) << "a fifth descriptor: " << fifth;
    for (const auto& v : vars) {
      // Each non-secret variable must appear in the child and each secret must not.
      EXPECT_EQ(out.find(std::string(v.name) + "=") != std::string::npos, !v.secret) << v.name;
      EXPECT_EQ(is_secret_variable(v.name), v.secret) << v.name;
    }
  }
  for (const auto& v : vars) ::unsetenv(v.name);
  ::close(leaky);
}

TEST(SpawnProgram, FailedStartsNameTheProgramOrTheMissingFolder) {
  struct {
    std::vector<std::string> argv;
    std::string cwd;
    int error;
    std::string text;
  } cases[] = {
      {{"bx-no-such-program"}, "", ENOENT, "[Errno 2] No such file or directory: 'bx-no-such-program'"},
      {{"true"}, "/bx/no/such/folder", ENOENT, "[Errno 2] No such file or directory: '/bx/no/such/folder'"},
      {{}, "", EINVAL, ""},
      {{""}, "", EINVAL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "(empty)" : c.argv[0] + " in " + c.cwd);
    SpawnOptions opts;
    opts.cwd = c.cwd;
    const Spawned sp = spawn_program(c.argv, opts);
    EXPECT_FALSE(sp.ok());
    EXPECT_EQ(sp.error, c.error);
    EXPECT_EQ(sp.pid, -1);
    EXPECT_EQ(sp.out, -1);
    // The EINVAL cases have no expected text, and an empty argv has no argv[0] to pass.
    if (!c.text.empty()) {
      EXPECT_EQ(spawn_error_text(sp.error, c.argv[0], c.cwd), c.text);
    }
  }
}

}  // namespace
}  // namespace bx
