/*
 * Starts a headless Chromium on a throwaway profile folder, waits for the DevTools port it picked,
 * and tears it down again. The constructor makes the profile with mkdtemp, spawns Chromium in a
 * process group of its own, then polls the DevToolsActivePort file Chromium writes into that
 * profile. stop() is shared by the destructor and the constructor's failure path: it ends the
 * whole group, then removes the profile. endpoint() and browser_ws_url() only format the port and
 * path read at start.
 */
#include "host/testing/headless_chromium.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "host/process/spawn.h"
#include "host/testing/browser_check.h"

namespace bx::testing {

namespace fs = std::filesystem;

HeadlessChromium::HeadlessChromium(const std::vector<std::string>& urls, const std::vector<std::string>& extra_args) {
  const std::string binary = chromium_path();
  if (binary.empty()) throw std::runtime_error("no Chromium on this machine");
  char tmpl[] = "/tmp/brivex-chromium-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("cannot make a profile folder");
  profile_ = tmpl;
  std::vector<std::string> argv = {binary,
                                   "--headless=new",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-extensions",
                                   "--remote-debugging-address=127.0.0.1",
                                   "--remote-debugging-port=0",
                                   "--user-data-dir=" + profile_};
  // Chromium refuses to start as root with its sandbox on, so a root run drops it.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  for (const auto& u : urls) argv.push_back(u);
  SpawnOptions spawn;
  spawn.pipes = false;
  // Leading its own group lets stop() reach every Chromium process through kill(-pid_).
  spawn.new_group = true;
  const Spawned sp = spawn_program(argv, spawn);
  pid_ = sp.pid;  // -1 when it did not start
  if (!sp.ok()) {
    fs::remove_all(profile_);
    throw std::runtime_error("cannot start Chromium");
  }
  // With --remote-debugging-port=0 the chosen port is only known from this file in the profile.
  const fs::path port_file = fs::path(profile_) / "DevToolsActivePort";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < deadline) {
    // The port, then the browser's path, each on a line of its own.
    std::ifstream in(port_file);
    int port = 0;
    std::string path;
    // The file can be missing or half written while Chromium starts; parsing both values before
    // accepting makes a partial file count as not yet ready. Example:
    // "9222\n/devtools/browser/abc" sets port_ 9222 and browser_path_ "/devtools/browser/abc".
    if (in >> port && port > 0 && in >> path) {
      port_ = port;
      browser_path_ = path;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A throwing constructor never runs the destructor, so the process and profile are cleaned up
  // here.
  stop();
  throw std::runtime_error("Chromium did not open its DevTools port");
}

HeadlessChromium::~HeadlessChromium() { stop(); }

void HeadlessChromium::stop() {
  // SIGTERM first, reaped by polling every 20 ms; after 5 s the group gets SIGKILL and a blocking
  // wait. Resetting pid_ and clearing profile_ make a second call do nothing.
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }
  if (!profile_.empty()) {
    std::error_code ec;
    fs::remove_all(profile_, ec);
    profile_.clear();
  }
}

std::string HeadlessChromium::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string HeadlessChromium::browser_ws_url() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + browser_path_;
}

}  // namespace bx::testing
