// Starting child programs: argv only, the child's own environment and PATH,
// its working folder, and the wording of failed starts.
#include "host/process/spawn.h"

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
  opts.env = {{"BX_SPAWN_TEST", "a b;$(no)"}};
  Spawned sp = spawn_program({"sh", "-c", "printf '%s|%s' \"$BX_SPAWN_TEST\" \"$(pwd)\"; echo err >&2; exit 3"}, opts);
  ASSERT_TRUE(sp.ok()) << sp.error;
  const std::string err = drain(sp.err);
  EXPECT_EQ(drain(sp.out), "a b;$(no)|" + dir.path().string());
  EXPECT_EQ(err, "err\n");
  EXPECT_EQ(wait_exit(sp.pid), 3);

  // A bare name is found on the PATH given to the child, not only on ours.
  SpawnOptions on_path;
  on_path.env = {{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}};
  sp = spawn_program({"hello-tool", "x; rm -rf /"}, on_path);
  ASSERT_TRUE(sp.ok()) << sp.error;
  ::close(sp.err);
  EXPECT_EQ(drain(sp.out), "tool:x; rm -rf /\n");
  EXPECT_EQ(wait_exit(sp.pid), 0);

  SpawnOptions quiet;
  quiet.pipes = false;
  sp = spawn_program({"true"}, quiet);
  ASSERT_TRUE(sp.ok());
  EXPECT_EQ(sp.out, -1);
  EXPECT_EQ(wait_exit(sp.pid), 0);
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
    if (!c.text.empty()) {
      EXPECT_EQ(spawn_error_text(sp.error, c.argv[0], c.cwd), c.text);
    }
  }
}

}  // namespace
}  // namespace bx
