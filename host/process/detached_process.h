// Starting a program that runs on its own (a browser, the debugging browser
// of the crawl functions): the program gets an argument list, never a shell,
// its standard streams go to /dev/null, and a background thread reaps it so
// it leaves no zombie. Nobody waits for it; it outlives the caller's window.
//
// Any thread. Failure: the errno of the start (ENOENT when the program is not
// found) in the returned value; nothing is started then.
#pragma once

#include <string>
#include <vector>

#include "host/process/spawn.h"

namespace bx {

struct StartResult {
  int error = 0;  // 0 when started, else the errno of the failed start
  bool ok() const { return error == 0; }
  std::string message() const;  // strerror(error)
};

// Starts argv[0] (looked up on PATH when it holds no "/") with `argv`.
// REQUIRES: !argv.empty().
StartResult start_detached(const std::vector<std::string>& argv);
// The same with spawn options (a process group of its own, a working folder,
// environment); `options.pipes` is ignored: the streams go to /dev/null.
StartResult start_detached(const std::vector<std::string>& argv, SpawnOptions options);

}  // namespace bx
