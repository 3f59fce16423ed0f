// The contexts the host hands to a worksheet function (HostCallContext) and
// to a workbook command (HostCommandContext): references to the
// application, settings and services of the running host, plus the calling
// cell. They own nothing and live for one call. Host thread only.
#pragma once

#include <optional>

#include "host/context.h"

namespace bx {

// The call context the host gives a function: the application, the calling
// cell, settings and services.
class HostCallContext : public CallContext {
 public:
  HostCallContext(Application& app, Settings& settings, Services& services, std::optional<Caller> caller)
      : app_(app), settings_(settings), services_(services), caller_(caller) {}
  std::optional<Caller> caller() const override { return caller_; }
  Application& app() override { return app_; }
  Settings& settings() override { return settings_; }
  Services& services() override { return services_; }

 private:
  Application& app_;
  Settings& settings_;
  Services& services_;
  std::optional<Caller> caller_;
};

class HostCommandContext : public CommandContext {
 public:
  HostCommandContext(Application& app, Settings& settings, Services& services)
      : app_(app), settings_(settings), services_(services) {}
  Application& app() override { return app_; }
  Settings& settings() override { return settings_; }
  Services& services() override { return services_; }

 private:
  Application& app_;
  Settings& settings_;
  Services& services_;
};

}  // namespace bx
