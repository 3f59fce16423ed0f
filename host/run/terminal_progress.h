// The terminal's view of running progress streams and of the lines functions
// print (their diagnostics' status channel), written to standard error so
// that standard output carries only results.
//
// On a terminal every live cell has its own line, "Sheet1!B2: 正在下载",
// rewritten in place as its stream yields; a cell's line goes when its
// stream ends; printed lines scroll above the live block. At most
// `max_lines` live cells are shown, then one "… N more" line. Lines are cut
// to the terminal's width so the block can be redrawn. Elsewhere (a pipe, a
// log file) a value is one line "Sheet1!B2: 正在下载" and nothing is
// redrawn; a cell prints at most one line per kLogInterval (a stream that
// yields faster, such as a chat answer growing by a word at a time, has its
// latest value held and printed when the interval has passed or when the
// stream ends), each cut to kLogColumns columns, so the log grows with the
// run's time, never with the square of an answer's length. Control
// characters in cell names, values and printed lines (line breaks, escape
// sequences) are shown escaped in both forms, as escape_controls() writes
// them ("\x1b", "\n").
//
// A cell named "" shows its value alone (`brivex eval`'s one stream).
// Host thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bx {

class TerminalProgress {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kLogInterval = std::chrono::milliseconds(250);
  static constexpr std::size_t kLogColumns = 400;
  // The most of a value a log line looks at (enough to fill kLogColumns).
  static constexpr std::size_t kLogBytes = 4 * kLogColumns + 4;

  // `tty`: redraw in place; `width`: columns of the terminal (0: unknown, no
  // cutting). `now`: the clock of the log's pace (tests give their own).
  TerminalProgress(std::ostream& out, bool tty, std::size_t width = 0, std::size_t max_lines = 20,
                   std::function<Clock::time_point()> now = Clock::now);
  // Standard error, redrawn when it is a terminal, cut to its width.
  static TerminalProgress for_stderr();
  ~TerminalProgress() { clear(); }

  void start(const std::string& cell);                          // a stream began (shown as "…")
  void value(const std::string& cell, const std::string& text);  // it yielded
  void end(const std::string& cell);                            // it ended: its line goes
  void print(const std::string& line);                          // a line kept above the live cells
  // Removes the live block from the screen (before a result is printed);
  // elsewhere prints the values still held.
  void clear();

  std::size_t live() const { return cells_.size(); }

 private:
  void redraw();
  std::string line_of(const std::pair<std::string, std::string>& cell) const;
  void log_line(const std::string& cell, const std::string& text);
  std::ostream& out_;
  bool tty_;
  std::size_t width_;
  std::size_t max_lines_;
  std::function<Clock::time_point()> now_;
  std::vector<std::pair<std::string, std::string>> cells_;  // in start order
  std::size_t drawn_ = 0;  // lines of the block on screen
  // Elsewhere: per cell, when its last line was printed and the value held
  // since (printed at the interval's end or the stream's).
  struct Logged {
    Clock::time_point at;
    std::optional<std::string> held;
  };
  std::map<std::string, Logged> logged_;
};

// `text` cut to at most `columns` terminal columns (East Asian wide
// characters count two), with "…" where it was cut; whole UTF-8 sequences.
std::string fit_columns(const std::string& text, std::size_t columns);

}  // namespace bx
