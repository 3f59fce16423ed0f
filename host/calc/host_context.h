// The contexts the host hands to a worksheet function (HostCallContext) and
// to a workbook command (HostCommandContext): references to the
// application, settings and services of the running host, plus the calling
// cell. They own nothing and live for one call. Host thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/calc/context.h"

namespace bx {

// The call context the host gives a function: the application, the calling
// cell, settings, services and a diagnostics sink whose lines go to the log
// and, when `status` is given, to that status channel with the calling cell.
// `status` must outlive the context. Neither copied nor moved (the sink
// refers to the context).
class HostCallContext : public CallContext {
 public:
  using StatusChannel = std::function<void(const std::optional<Caller>& caller, const std::string& line)>;

  // The contexts alive at one time share one CalcRecord: a calculation's
  // contexts live until it ends, so its calls share one and the next
  // calculation starts afresh.
  HostCallContext(Application& app, Settings& settings, Services& services, std::optional<Caller> caller,
                  const StatusChannel* status = nullptr);
  HostCallContext(const HostCallContext&) = delete;
  HostCallContext& operator=(const HostCallContext&) = delete;

  std::optional<Caller> caller() const override { return caller_; }
  Application& app() override { return app_; }
  Settings& settings() override { return settings_; }
  Services& services() override { return services_; }
  Diagnostics& diagnostics() override { return diagnostics_; }
  bool may_reach_out() const override { return reach_out_; }
  CalcRecord& calculation() override { return *record_; }
  // Lets the calls of this context run functions that reach outside the
  // workbook (default: refused).
  void allow_reaching_out(bool allow) { reach_out_ = allow; }

  // Reuses the context for the next call of a recalculation. REQUIRES: the
  // previous call has returned and left no stream behind.
  void set_caller(std::optional<Caller> caller) {
    caller_ = caller;
    begin_call();
  }

 private:
  Application& app_;
  Settings& settings_;
  Services& services_;
  std::optional<Caller> caller_;
  const StatusChannel* status_;
  bool reach_out_ = false;
  std::shared_ptr<CalcRecord> record_;
  // Captures only `this`, so building it allocates nothing.
  Diagnostics diagnostics_{[this](const std::string& line) {
    if (status_ && *status_) (*status_)(caller_, line);
  }};
};

class HostCommandContext : public CommandContext {
 public:
  HostCommandContext(Application& app, Settings& settings, Services& services)
      : app_(app), settings_(settings), services_(services) {}
  Application& app() override { return app_; }
  Settings& settings() override { return settings_; }
  Services& services() override { return services_; }
  void nothing_done(const std::string& why) override { nothing_done_ = why; }
  // Set when the command said it did nothing: what it told the user.
  const std::optional<std::string>& nothing_done_why() const { return nothing_done_; }

 private:
  Application& app_;
  Settings& settings_;
  Services& services_;
  std::optional<std::string> nothing_done_;
};

}  // namespace bx
