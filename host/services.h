// Platform services the modules call through the host: the things the
// spreadsheet program and the desktop would provide (range input box, message
// boxes, status bar, file and folder pickers, clipboard, default browser).
//
// Two implementations: interactive (Tk prompts, terminal output) and scripted
// (answers replayed from a JSON file given with --answers; every prompt and
// message recorded for tests). Host thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/status.h"
#include "host/a1.h"

namespace bx {

class Worksheet;

// What the range input box (Type 8) returns: a sheet and one or more areas.
struct RangeSelection {
  Worksheet* sheet = nullptr;
  std::vector<RangeRef> areas;
};

// An RGBA picture held by the in-process clipboard (the capture command).
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;  // width*height*4 bytes
};

class Services {
 public:
  virtual ~Services() = default;

  // Range input box: prompt, title ("选择区域"); nullopt when cancelled.
  virtual std::optional<RangeSelection> input_range(const std::string& prompt, const std::string& title) = 0;
  // Modal message box; returns after the user closed it.
  virtual void message_box(const std::string& text, const std::string& title) = 0;
  // Status bar text; returns at once.
  virtual void status_text(const std::string& text) = 0;
  // Pickers: nullopt / empty when cancelled. `filters` are "描述|*.xlsx;*.xls" items.
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;
  virtual std::vector<std::filesystem::path> pick_open_files(const std::string& title,
                                                             const std::vector<std::string>& filters,
                                                             bool multiple) = 0;
  // Asks before replacing an existing file; nullopt when cancelled.
  virtual std::optional<std::filesystem::path> pick_save_file(const std::string& title,
                                                              const std::string& default_name,
                                                              const std::vector<std::string>& filters) = 0;

  // In-process clipboard.
  virtual void clipboard_clear() = 0;
  virtual void clipboard_set_picture(Picture p) = 0;
  virtual std::optional<Picture> clipboard_picture() const = 0;

  // Opens a file or URL in the default browser ($BROWSER, else xdg-open),
  // started with an argv, never through a shell; does not wait, never fails
  // the caller (a failure is logged).
  virtual void open_in_browser(const std::string& path_or_url) = 0;
};

// The process-wide services (interactive unless the host installed scripted
// ones). Never null.
Services& services();
void set_services(Services* s);  // the caller keeps ownership

}  // namespace bx
