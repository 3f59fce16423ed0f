// Test support for the desktop notices: a private D-Bus session bus
// (dbus-daemon) with DBUS_SESSION_BUS_ADDRESS pointed at it while the object
// lives, and on request the recording notification server of
// testdata/notify_recorder.py on it, which appends every notice to a file as
// one JSON line. Header-only; tests only; one at a time (it sets the
// process's environment).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "host/testing/process.h"

namespace bx::tools {

class NoticeBus {
 public:
  // Whether dbus-daemon and python3-gi (for the server) are installed.
  static bool available() {
    return std::system("command -v dbus-daemon >/dev/null && /usr/bin/python3 -c 'import gi' 2>/dev/null") == 0;
  }

  NoticeBus() : bus_({"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1"}) {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
    had_ = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
    if (ok()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address().c_str(), 1);
  }
  ~NoticeBus() {
    server_.reset();
    if (had_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  NoticeBus(const NoticeBus&) = delete;
  NoticeBus& operator=(const NoticeBus&) = delete;

  bool ok() const { return bus_.started() && !bus_.first_line().empty(); }
  const std::string& address() const { return bus_.first_line(); }

  // Starts the notification server, recording into `log`; true once it owns
  // its name on the bus.
  bool start_server(const std::filesystem::path& log) {
    server_ = std::make_unique<testing::ServerChild>(std::vector<std::string>{
        "/usr/bin/python3", std::string(TOOLS_TESTDATA) + "/notify_recorder.py", log.string()});
    return server_->first_line() == "ready";
  }

 private:
  testing::ServerChild bus_;
  std::unique_ptr<testing::ServerChild> server_;
  std::string saved_;
  bool had_ = false;
};

}  // namespace bx::tools
