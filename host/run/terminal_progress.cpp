#include "host/run/terminal_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <utility>

#include "core/utf8.h"

namespace bx {

namespace {

// Columns a code point takes: 2 for the wide East Asian blocks, else 1.
std::size_t columns_of(char32_t cp) {
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
      (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) || (cp >= 0x20000 && cp <= 0x3FFFD))
    return 2;
  return 1;
}

// Length of the UTF-8 sequence starting with `b` (1 for a stray byte).
std::size_t sequence_length(unsigned char b) {
  if (b >= 0xF0 && b < 0xF8) return 4;
  if (b >= 0xE0) return b < 0xF0 ? 3 : 1;
  if (b >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string fit_columns(const std::string& text, std::size_t columns) {
  // First pass: does it fit?
  std::vector<std::pair<std::size_t, std::size_t>> marks;  // (byte end, columns used)
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = std::min(sequence_length(b), text.size() - i);
    char32_t cp = b;
    if (n == 2) cp = ((b & 0x1F) << 6) | (text[i + 1] & 0x3F);
    else if (n == 3) cp = ((b & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
    else if (n == 4) cp = ((b & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) | (text[i + 3] & 0x3F);
    used += (b < 0x20 || b == 0x7F) ? 0 : columns_of(cp);
    i += n;
    marks.push_back({i, used});
  }
  if (used <= columns) return text;
  if (columns == 0) return {};
  // Keep what fits in columns - 1, then "…".
  std::size_t end = 0;
  for (auto [byte_end, cols] : marks) {
    if (cols > columns - 1) break;
    end = byte_end;
  }
  return text.substr(0, end) + "…";
}

TerminalProgress::TerminalProgress(std::ostream& out, bool tty, std::size_t width, std::size_t max_lines,
                                   std::function<Clock::time_point()> now)
    : out_(out), tty_(tty), width_(width), max_lines_(std::max<std::size_t>(max_lines, 1)), now_(std::move(now)) {}

TerminalProgress TerminalProgress::for_stderr() {
  bool tty = ::isatty(2);
  std::size_t width = 0;
  winsize ws{};
  if (tty && ::ioctl(2, TIOCGWINSZ, &ws) == 0) width = ws.ws_col;
  std::size_t rows = tty && ws.ws_row > 4 ? ws.ws_row - 2 : 20;
  return TerminalProgress(std::cerr, tty, width, std::min<std::size_t>(rows, 20));
}

std::string TerminalProgress::line_of(const std::pair<std::string, std::string>& cell) const {
  // Cell names and values are the workbook's own: a line break would throw
  // the redrawn block off by a line (or a log's one line a value), an escape
  // sequence would act on the screen. Both are shown escaped ("\x1b").
  return escape_controls(cell.first.empty() ? cell.second : cell.first + ": " + cell.second);
}

namespace {

// `text` cut to `columns` columns, looking at no more of it than can fill
// them (a character takes at most 4 bytes and at least one column).
std::string cut_for_log(std::string_view text, std::size_t columns) {
  return fit_columns(std::string(text.substr(0, 4 * columns + 4)), columns);
}

}  // namespace

void TerminalProgress::log_line(const std::string& cell, const std::string& text) {
  out_ << cut_for_log(line_of({cell, std::string(std::string_view(text).substr(0, kLogBytes))}), kLogColumns) << "\n"
       << std::flush;
}

void TerminalProgress::start(const std::string& cell) {
  if (!tty_) return;
  for (auto& c : cells_)
    if (c.first == cell) return;
  cells_.push_back({cell, "…"});
  redraw();
}

void TerminalProgress::value(const std::string& cell, const std::string& text) {
  if (!tty_) {
    const Clock::time_point now = now_();
    auto [it, first] = logged_.try_emplace(cell);
    if (first || now - it->second.at >= kLogInterval) {
      log_line(cell, text);
      it->second = {now, std::nullopt};
    } else {
      it->second.held = text.substr(0, kLogBytes);  // no more is ever printed
    }
    return;
  }
  // Of a value only what can fill the terminal's width is kept.
  std::string kept = width_ > 0 ? text.substr(0, 4 * width_ + 4) : text;
  auto it = std::find_if(cells_.begin(), cells_.end(), [&](const auto& c) { return c.first == cell; });
  if (it == cells_.end()) cells_.push_back({cell, std::move(kept)});
  else it->second = std::move(kept);
  redraw();
}

void TerminalProgress::end(const std::string& cell) {
  if (!tty_) {
    if (auto it = logged_.find(cell); it != logged_.end()) {
      if (it->second.held) log_line(cell, *it->second.held);
      logged_.erase(it);
    }
    return;
  }
  auto it = std::find_if(cells_.begin(), cells_.end(), [&](const auto& c) { return c.first == cell; });
  if (it == cells_.end()) return;
  cells_.erase(it);
  redraw();
}

void TerminalProgress::print(const std::string& line) {
  if (!tty_) {
    out_ << cut_for_log(escape_controls(std::string_view(line).substr(0, kLogBytes)), kLogColumns) << "\n"
         << std::flush;
    return;
  }
  clear();
  out_ << escape_controls(line) << "\n";
  redraw();
}

void TerminalProgress::clear() {
  if (!tty_) {
    for (auto& [cell, logged] : logged_)
      if (logged.held) log_line(cell, *std::exchange(logged.held, std::nullopt));
    return;
  }
  if (drawn_ == 0) return;
  // Back to the block's first line, then erase to the end of the screen.
  out_ << "\r\033[" << drawn_ << "A\033[J" << std::flush;
  drawn_ = 0;
}

void TerminalProgress::redraw() {
  if (!tty_) return;
  std::string block;
  if (drawn_ > 0) block += "\r\033[" + std::to_string(drawn_) + "A\033[J";
  std::size_t shown = cells_.size() <= max_lines_ ? cells_.size() : max_lines_ - 1;
  std::size_t cols = width_ > 1 ? width_ - 1 : 0;  // never touch the last column (no wrap)
  for (std::size_t i = 0; i < shown; ++i) {
    std::string line = line_of(cells_[i]);
    block += (cols ? fit_columns(line, cols) : line) + "\n";
  }
  if (shown < cells_.size()) block += "… " + std::to_string(cells_.size() - shown) + " more\n";
  drawn_ = shown + (shown < cells_.size() ? 1 : 0);
  out_ << block << std::flush;
}

}  // namespace bx
