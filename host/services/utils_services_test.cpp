// The utils helpers that report through the platform services, checked
// against a recording Services.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/status.h"
#include "host/application.h"
#include "host/calc/host_context.h"
#include "host/log.h"
#include "host/settings.h"
#include "host/services/services.h"
#include "host/services/terminal_services.h"
#include "host/services/utils.h"

namespace bx {
namespace {

using namespace bx::utils;

// Records boxes and status texts; everything else goes to the terminal services.
class RecordingServices : public ServicesWrapper {
 public:
  // Everything not overridden here is forwarded to terminal_, whose address the base keeps.
  RecordingServices() : ServicesWrapper(&terminal_) {}
  std::vector<std::string> events;
  MessageButton show_message(const MessageBox& box) override {
    // Each event is stored as "icon[title] text", so a test can compare the whole sequence, in
    // order, as strings.
    events.push_back(std::string(icon_name(box.icon)) + "[" + box.title + "] " + box.text);
    return MessageButton::kOk;
  }
  void status_text(const std::string& text) override { events.push_back("status " + text); }

 private:
  TerminalServices terminal_;
};

class UtilsServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // The current global services are saved so TearDown can restore them. set_services swaps what
    // every utils helper reports through.
    previous_ = &services();
    set_services(&rec_);
    // The file name contains the process id, so test processes running side by side write separate
    // logs.
    log_ = std::filesystem::temp_directory_path() / ("brivex-utils-" + std::to_string(::getpid()) + ".log");
    log::set_file(log_.string());
  }
  void TearDown() override {
    // Logging is detached from the file before the file is removed.
    log::set_file("");
    std::filesystem::remove(log_);
    set_services(previous_);
  }
  std::string log_text() {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  RecordingServices rec_;
  Services* previous_ = nullptr;
  std::filesystem::path log_;
};

TEST_F(UtilsServices, StatusAndMessageBox) {
  print_status("正在合并 a.xlsx");
  MsgBox("完成");
  EXPECT_EQ(rec_.events, (std::vector<std::string>{"status 正在合并 a.xlsx", "info[提示] 完成"}));
}

TEST_F(UtilsServices, CatchAndLogReportsAndSwallowsErrors) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string msg;
    std::string box;        // expected message box, empty: none
    std::string log_part;   // expected in the log
    std::string status;     // expected status text before the box, empty: none
  } cases[] = {
      {"success", [] {}, "", "", "", ""},
      // A fixed text hides the cause: the status text shows it.
      {"fixed text", [] { throw std::runtime_error("disk full"); }, "出错了，请重试", "error[错误] 出错了，请重试",
       "cmd_fixed text 出错: disk full", "status 出错原因：disk full"},
      {"own message", [] { raise_value_error("坏表"); }, "", "error[错误] 出错了：ValueError: 坏表",
       "cmd_own message 出错: ValueError: 坏表", ""},
      {"unknown throw", [] { throw 42; }, "", "error[错误] 出错了：未知错误", "未知错误", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The events are cleared for each case, which lets the success case check that nothing was
    // reported at all.
    rec_.events.clear();
    CatchOptions o;
    o.msg = c.msg;
    auto body = c.body;
    // The handler ignores its context and only runs the case body. The wrapped spec must keep the
    // name "cmd_<case>".
    CommandSpec desc = catch_and_log(CommandSpec{std::string("cmd_") + c.name, "d", [body](CommandContext&) { body(); }}, o);
    EXPECT_EQ(desc.name, std::string("cmd_") + c.name);  // registered under its own name
    HostCommandContext ctx(Application::global(), Settings::global(), rec_);
    EXPECT_NO_THROW(desc.handler(ctx));
    if (c.box.empty()) {
      EXPECT_TRUE(rec_.events.empty());
    } else {
      std::vector<std::string> want{c.box};
      // The status text goes first because catch_and_log shows it before the error box.
      if (!c.status.empty()) want.insert(want.begin(), c.status);
      EXPECT_EQ(rec_.events, want);
      // The log is checked only for failing cases; "success" expects neither a box nor a log line.
      EXPECT_NE(log_text().find(c.log_part), std::string::npos) << log_text();
    }
  }
}

}  // namespace
}  // namespace bx
