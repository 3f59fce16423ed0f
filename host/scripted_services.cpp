/*
 * Implements the Services prompts by replaying answers from per-kind JSON queues and recording
 * every prompt, message and status text as an Event. The constructor or from_file fills the queues
 * once; each prompt then takes its next answer through next(), which yields JSON null when the
 * queue is empty, and each caller treats that null as Cancel. events_ grows in call order and is
 * read back by transcript() and texts(). input_range keeps taking answers until one resolves
 * against the workbook, while the other pickers take exactly one answer per call.
 */
#include "host/scripted_services.h"

#include <fstream>
#include <iostream>

#include "host/application.h"
#include "host/log.h"
#include "host/terminal_services.h"

namespace bx {

ScriptedServices::ScriptedServices(nlohmann::json answers, Application* app) : app_(app) {
  // Answers that are not a JSON object leave every queue empty, so every prompt answers Cancel.
  if (!answers.is_object()) return;
  for (auto& [key, v] : answers.items()) {
    if (key == "open_browser") {
      // open_browser is a setting, not a queue: only an explicit false turns launching off, and
      // any non-boolean value leaves it on.
      open_browser_ = !v.is_boolean() || v.get<bool>();
      continue;
    }
    // An array becomes the queue of its elements; any other value, such as a single string, is a
    // one-answer queue.
    if (v.is_array())
      for (auto& a : v) queues_[key].push_back(a);
    else
      queues_[key].push_back(v);
  }
}

Result<std::unique_ptr<ScriptedServices>> ScriptedServices::from_file(const std::filesystem::path& file,
                                                                      Application* app) {
  std::ifstream in(file);
  if (!in) return Status::NotFound("cannot read answer file " + file.string());
  // Parsing without exceptions yields a discarded value on malformed JSON, so bad input becomes a
  // Corruption status instead of a throw.
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return Status::Corruption("answer file " + file.string() + " is not a JSON object");
  return std::make_unique<ScriptedServices>(std::move(j), app);
}

nlohmann::json ScriptedServices::next(const std::string& kind) {
  auto it = queues_.find(kind);
  // An unknown kind and an exhausted queue both answer null.
  if (it == queues_.end() || it->second.empty()) return nullptr;
  nlohmann::json v = std::move(it->second.front());
  it->second.pop_front();
  return v;
}

nlohmann::json ScriptedServices::transcript() const {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : events_)
    out.push_back({{"kind", e.kind}, {"title", e.title}, {"text", e.text}, {"answer", e.answer}});
  return out;
}

std::vector<std::string> ScriptedServices::texts(const std::string& kind) const {
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.kind == kind) out.push_back(e.text);
  return out;
}

std::optional<RangeSelection> ScriptedServices::input_range(const std::string& prompt, const std::string& title) {
  Application& app = app_ ? *app_ : Application::global();
  while (true) {
    nlohmann::json a = next("input_range");
    // Null, a number or an empty queue ends the loop as Cancel.
    if (!a.is_string()) {
      events_.push_back({"input_range", title, prompt, nullptr});
      return std::nullopt;
    }
    std::string address = a.get<std::string>();
    // With no open workbook every address is refused, so the loop runs until a non-string answer
    // cancels it.
    Result<SheetRange> r = app.active_workbook()
                               ? app.range(address)
                               : Result<SheetRange>(Status::InvalidArgument("no open workbook"));
    if (!r.ok()) {
      // For example, answers ["Nope!A1", "$A$1"] record one "invalid" event with the parse message
      // as text, then succeed with $A$1.
      events_.push_back({"invalid", title, r.status().message(), address});
      continue;
    }
    events_.push_back({"input_range", title, prompt, address});
    return RangeSelection{r->sheet, r->areas};
  }
}

void ScriptedServices::message_box(const std::string& text, const std::string& title) {
  events_.push_back({"message_box", title, text, nullptr});
  if (echo_) *echo_ << "[" << title << "] " << text << std::endl;
}

void ScriptedServices::status_text(const std::string& text) {
  events_.push_back({"status_text", "", text, nullptr});
  if (echo_) *echo_ << text << std::endl;
}

std::optional<std::filesystem::path> ScriptedServices::pick_folder(const std::string& title) {
  nlohmann::json a = next("pick_folder");
  // A non-string answer is recorded as null.
  events_.push_back({"pick_folder", title, "", a.is_string() ? a : nlohmann::json(nullptr)});
  if (!a.is_string()) return std::nullopt;
  return std::filesystem::path(a.get<std::string>());
}

std::vector<std::filesystem::path> ScriptedServices::pick_open_files(const std::string& title,
                                                                     const std::vector<std::string>& filters,
                                                                     bool multiple) {
  nlohmann::json a = next("pick_open_files");
  std::vector<std::filesystem::path> out;
  // A single string is treated as a one-file list, and non-string elements are dropped.
  if (a.is_string()) a = nlohmann::json::array({a});
  if (a.is_array())
    for (const auto& p : a)
      if (p.is_string()) out.emplace_back(p.get<std::string>());
  // With multiple false only the first path is kept, e.g. ["/a", "/b"] gives ["/a"].
  if (!multiple && out.size() > 1) out.resize(1);
  nlohmann::json shown = nlohmann::json::array();
  for (const auto& p : out) shown.push_back(p.string());
  // An empty selection is recorded as null, the same as Cancel.
  events_.push_back({"pick_open_files", title, "", out.empty() ? nlohmann::json(nullptr) : shown});
  return out;
}

std::optional<std::filesystem::path> ScriptedServices::pick_save_file(const std::string& title,
                                                                      const std::string& default_name,
                                                                      const std::vector<std::string>&) {
  nlohmann::json a = next("pick_save_file");
  events_.push_back({"pick_save_file", title, default_name, a.is_string() ? a : nlohmann::json(nullptr)});
  if (!a.is_string()) return std::nullopt;
  return std::filesystem::path(a.get<std::string>());
}

void ScriptedServices::clipboard_clear() {
  clipboard_.reset();
  events_.push_back({"clipboard", "", "clear", nullptr});
}

void ScriptedServices::clipboard_set_picture(Picture p) {
  // The size is read for the event before `p` is moved into the clipboard.
  events_.push_back({"clipboard", "", "picture " + std::to_string(p.width) + "x" + std::to_string(p.height), nullptr});
  clipboard_ = std::move(p);
}

void ScriptedServices::open_in_browser(const std::string& path_or_url) {
  events_.push_back({"open_in_browser", "", path_or_url, nullptr});
  // The call is recorded even when launching is off; a launch failure is only logged, never
  // returned.
  if (!open_browser_) return;
  std::string err = launch_browser(path_or_url);
  if (!err.empty()) log::error(err);
}

}  // namespace bx
