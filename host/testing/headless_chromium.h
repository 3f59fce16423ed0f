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
  // Starts Chromium on `urls` with `extra_args` added to its command line and
  // waits (up to 90 s) for its endpoint. Throws std::runtime_error when it
  // cannot start.
  explicit HeadlessChromium(const std::vector<std::string>& urls, const std::vector<std::string>& extra_args = {});
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // "http://127.0.0.1:<port>"
  std::string endpoint() const;
  int port() const { return port_; }
  // The browser's own DevTools WebSocket: "ws://127.0.0.1:<port>/devtools/browser/<id>".
  std::string browser_ws_url() const;

 private:
  void stop();
  pid_t pid_ = -1;
  int port_ = 0;
  std::string browser_path_;  // "/devtools/browser/<id>"
  std::string profile_;
};

}  // namespace bx::testing
