/*
 * Records what a command asked and showed while it runs, and forwards every prompt, box and status
 * text to the wrapped services, returning their answer unchanged. Range, folder and save prompts
 * go through note(). File pickers and message boxes set the cancelled and unanswered flags
 * themselves.
 */
#include "host/services/command_watch.h"

namespace bx {

std::optional<RangeSelection> CommandWatch::input_range(const std::string& prompt, const std::string& title) {
  return note(ServicesWrapper::input_range(prompt, title));
}

MessageButton CommandWatch::show_message(const MessageBox& box) {
  // Only the first error box's text is kept. When nobody can answer, any box with buttons other
  // than OK marks the command unanswered before it is forwarded.
  if (box.icon == MessageIcon::kError && error_.empty()) error_ = box.text;
  if (nobody_ && box.buttons != MessageButtons::kOk) unanswered_ = true;
  MessageButton b = ServicesWrapper::show_message(box);
  if (b == MessageButton::kCancel) cancelled_ = true;
  return b;
}

void CommandWatch::status_text(const std::string& text) {
  statuses_.push_back(text);
  if (on_status_) on_status_(text);
  ServicesWrapper::status_text(text);
}

std::optional<std::filesystem::path> CommandWatch::pick_folder(const std::string& title) {
  return note(ServicesWrapper::pick_folder(title));
}

std::vector<std::filesystem::path> CommandWatch::pick_open_files(const std::string& title,
                                                                 const std::vector<std::string>& filters,
                                                                 bool multiple) {
  // A vector cannot go through note(), so an empty list is what marks the cancel here.
  auto files = ServicesWrapper::pick_open_files(title, filters, multiple);
  if (files.empty()) cancelled_ = true;
  if (nobody_) unanswered_ = true;
  return files;
}

std::optional<std::filesystem::path> CommandWatch::pick_save_file(const std::string& title,
                                                                  const std::string& default_name,
                                                                  const std::vector<std::string>& filters) {
  return note(ServicesWrapper::pick_save_file(title, default_name, filters));
}

}  // namespace bx
