/*
 * Terminal-backed services: visible text goes to a stream (std::cout by default), and every prompt
 * goes through ask(), which reads one line only when interactive() allows it; end of input or an
 * empty line comes back as nullopt, and each caller treats that as Cancel. The clipboard lives
 * only in this object. services() and set_services() share one global pointer, with a
 * function-local TerminalServices used whenever it is null. browser_argv() builds the argv from
 * $BROWSER, and launch_browser() starts it detached unless BRIVEX_NO_BROWSER is set.
 */
#include "host/services/terminal_services.h"

#include "host/process/detached_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

#include "host/application.h"
#include "host/log.h"

extern char** environ;

namespace bx {

namespace {

// Null means services() hands out its built-in terminal fallback.
Services* g_services = nullptr;

// Splits at runs of whitespace with no quoting, so "firefox --new-window" gives two words and an
// all-blank string gives none.
std::vector<std::string> split_blanks(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream is(s);
  std::string w;
  while (is >> w) out.push_back(w);
  return out;
}

}  // namespace

// Built on first use with no arguments, so it writes to std::cout, reads std::cin and resolves
// addresses in Application::global().
Services& services() {
  static TerminalServices fallback;
  return g_services ? *g_services : fallback;
}

// Only the pointer is stored: the caller keeps the object alive while it is installed, and passing
// null brings the fallback back.
void set_services(Services* s) { g_services = s; }

std::vector<std::string> browser_argv(const std::string& target) {
  std::vector<std::string> argv;
  // An empty $BROWSER counts as unset.
  if (const char* b = std::getenv("BROWSER"); b && *b) {
    std::string cmd = b;
    // "a --x:b" keeps only "a --x".
    if (auto colon = cmd.find(':'); colon != std::string::npos) cmd = cmd.substr(0, colon);  // first of a list
    argv = split_blanks(cmd);
  }
  // Also reached when $BROWSER held only blanks.
  if (argv.empty()) argv = {"xdg-open"};
  bool placed = false;
  // Only the first "%s" in each word is replaced; "open -a %s" with "p" gives {"open", "-a", "p"},
  // and with no "%s" anywhere the target is appended as a single word.
  for (auto& a : argv)
    if (auto p = a.find("%s"); p != std::string::npos) {
      a.replace(p, 2, target);
      placed = true;
    }
  if (!placed) argv.push_back(target);
  return argv;
}

std::string launch_browser(const std::string& target) {
  // BRIVEX_NO_BROWSER=1: pages are written but not opened (demo runs, CI).
  if (const char* no = std::getenv("BRIVEX_NO_BROWSER"); no && *no && std::string(no) != "0") return {};
  std::vector<std::string> argv = browser_argv(target);
  // The browser's own chatter does not belong on the host's terminal.
  StartResult started = start_detached(argv);
  // The error text names the program that could not be started (argv[0]).
  if (!started.ok()) return "cannot start " + argv[0] + ": " + started.message();
  return {};
}

TerminalServices::TerminalServices(Application* app, std::ostream* out, std::istream* in, bool force_prompts)
    : app_(app), out_(out), in_(in), force_prompts_(force_prompts) {}

// An explicitly passed input stream is read only when prompts are forced; with the default stream,
// file descriptor 0 must be a terminal.
bool TerminalServices::interactive() const { return force_prompts_ || (in_ == nullptr && isatty(0)); }

std::optional<std::string> TerminalServices::ask(const std::string& question) {
  if (!interactive()) return std::nullopt;
  std::ostream& out = out_ ? *out_ : std::cout;
  std::istream& in = in_ ? *in_ : std::cin;
  out << question << std::flush;
  std::string line;
  // End of input and an empty line both mean Cancel.
  if (!std::getline(in, line) || line.empty()) return std::nullopt;
  return line;
}

std::optional<RangeSelection> TerminalServices::input_range(const std::string& prompt, const std::string& title) {
  Application& app = app_ ? *app_ : Application::global();
  while (true) {
    std::string q = "[" + title + "] " + prompt;
    // The question carries the active sheet's name and its used range as a hint, e.g. "(Sheet1,
    // $A$1:$C$9)".
    if (Worksheet* s = app.active_sheet()) {
      auto used = s->used_range();
      q += " (" + s->name() + (used ? ", " + area_address(*used) : std::string()) + ")";
    }
    auto line = ask(q + ": ");
    if (!line) return std::nullopt;
    // Checked after the answer is read; with no active workbook, the answer is dropped as Cancel.
    if (!app.active_workbook()) return std::nullopt;
    auto r = read_typed_range(app, *line);
    // A refused address prints the refusal text and the loop asks again, until an address is
    // accepted or the prompt is cancelled.
    if (r.ok()) return std::move(r).value();
    (out_ ? *out_ : std::cout) << r.status().message() << "\n";
  }
}

MessageButton TerminalServices::show_message(const MessageBox& box) {
  std::ostream& out = out_ ? *out_ : std::cout;
  const std::vector<MessageButton> offered = buttons_of(box.buttons);
  // A box with a single button reads no input and returns that button.
  if (offered.size() == 1) {
    out << "[" << box.title << "] " << box.text << std::endl;
    return offered.front();
  }
  std::string names;
  // Builds the hint, e.g. "yes/no/cancel".
  for (MessageButton b : offered) names += std::string(names.empty() ? "" : "/") + button_name(b);
  while (true) {
    auto line = ask("[" + box.title + "] " + box.text + " (" + names + "): ");
    if (!line) {
      // When not interactive, ask() printed nothing, so the text is shown here once before Cancel
      // is returned.
      if (!interactive()) out << "[" << box.title << "] " << box.text << std::endl;
      return cancel_button(box.buttons);
    }
    std::string word = *line;
    // Matching ignores case, and "y" and "n" stand for yes and no.
    for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "y") word = "yes";
    if (word == "n") word = "no";
    // A word that is not a button, or not one of this box's buttons, asks again.
    if (auto b = button_from_name(word); b && std::find(offered.begin(), offered.end(), *b) != offered.end()) return *b;
  }
}

void TerminalServices::status_text(const std::string& text) {
  std::ostream& out = out_ ? *out_ : std::cout;
  out << text << std::endl;
}

std::optional<std::filesystem::path> TerminalServices::pick_folder(const std::string& title) {
  auto line = ask("[" + title + "] folder: ");
  if (!line) return std::nullopt;
  return std::filesystem::path(*line);
}

std::vector<std::filesystem::path> TerminalServices::pick_open_files(const std::string& title,
                                                                     const std::vector<std::string>&, bool multiple) {
  auto line = ask("[" + title + "] " + (multiple ? "files (separated by \"|\")" : "file") + ": ");
  std::vector<std::filesystem::path> out;
  if (!line) return out;
  std::size_t i = 0;
  // The bound includes size() so the last segment is taken; empty segments are skipped, so
  // "/a||/b|" gives /a and /b, and a single pick keeps the whole line, bars included.
  while (i <= line->size()) {
    auto bar = multiple ? line->find('|', i) : std::string::npos;
    if (bar == std::string::npos) bar = line->size();
    if (bar > i) out.emplace_back(line->substr(i, bar - i));
    i = bar + 1;
  }
  return out;
}

std::optional<std::filesystem::path> TerminalServices::pick_save_file(const std::string& title,
                                                                      const std::string& default_name,
                                                                      const std::vector<std::string>&) {
  auto line = ask("[" + title + "] save as [" + default_name + "]: ");
  if (!line) return std::nullopt;
  std::filesystem::path p(*line);
  std::error_code ec;
  // If the existence check fails, the path is treated as new.
  if (std::filesystem::exists(p, ec)) {
    auto yes = ask(p.string() + " exists. Replace it? (y/n): ");
    // Anything but y or Y, including no answer, cancels the save.
    if (!yes || (*yes != "y" && *yes != "Y")) return std::nullopt;
  }
  return p;
}

void TerminalServices::open_in_browser(const std::string& path_or_url) {
  std::string err = launch_browser(path_or_url);
  // A launch failure is only logged; the caller gets no error.
  if (!err.empty()) log::error(err);
}

}  // namespace bx
