// SessionServices: the services of one `brivex dialog` or `brivex command`
// run, installed as bx::services() while the object lives and the previous
// ones put back after. With an answers file: scripted services answering from
// it (host/scripted_services.h), echoing message boxes, status texts and links
// on stdout. Without one, at a display: Tk windows a person answers
// (TkServices). Otherwise the services installed before stay (the terminal).
//
// Host thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/status.h"
#include "host/services/scripted_services.h"
#include "host/services/services.h"

namespace bx::ui {

class TkServices;

class SessionServices {
 public:
  // Fails (naming the file) when the answers file cannot be read or breaks
  // the schema; nothing is installed then.
  static Result<std::unique_ptr<SessionServices>> start(const std::optional<std::filesystem::path>& answers_file);
  ~SessionServices();
  SessionServices(const SessionServices&) = delete;
  SessionServices& operator=(const SessionServices&) = delete;

  // The scripted services, when an answers file drives the run.
  ScriptedServices* scripted() const { return scripted_.get(); }
  // Whether a person answers in Tk windows.
  bool windows() const { return tk_ != nullptr; }

 private:
  SessionServices() = default;
  std::unique_ptr<ScriptedServices> scripted_;
  std::unique_ptr<TkServices> tk_;
  std::unique_ptr<ScopedServices> scope_;
};

}  // namespace bx::ui
