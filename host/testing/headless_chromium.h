// Test support: a headless Chromium with remote debugging on loopback, a
// fresh profile folder and the pages given opened as tabs. The DevTools port
// is the one Chromium chose (read from DevToolsActivePort). The destructor
// ends the browser's process group and removes the profile. Tests only.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace bx::testing {

class HeadlessChromium {
 public:
  // Starts Chromium on `urls` and waits (up to 30 s) for its endpoint.
  // Throws std::runtime_error when it cannot start.
  explicit HeadlessChromium(const std::vector<std::string>& urls);
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // "http://127.0.0.1:<port>"
  std::string endpoint() const;
  int port() const { return port_; }

 private:
  void stop();
  pid_t pid_ = -1;
  int port_ = 0;
  std::string profile_;
};

}  // namespace bx::testing
