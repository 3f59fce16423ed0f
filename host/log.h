// The host log: info/error/debug lines to $XDG_DATA_HOME/brivexpy/brivex.log
// and, with -v, to stderr (there with control characters escaped, as
// escape_controls() in core/utf8.h writes them). Thread-safe: lines from several threads never
// interleave. Never pass secrets to it (known secrets are masked anyway).
// Line form: "2026-12-12 13:30:24.123 ERROR message" (local time).
// Without -v nothing is echoed to stderr (the CLI prints its own errors).
#pragma once

#include <string>

namespace bx::log {

enum class Level { kDebug, kInfo, kWarning, kError };

void write(Level level, const std::string& message);
inline void debug(const std::string& m) { write(Level::kDebug, m); }
inline void info(const std::string& m) { write(Level::kInfo, m); }
inline void warning(const std::string& m) { write(Level::kWarning, m); }
inline void error(const std::string& m) { write(Level::kError, m); }

// Echo lines at or above `level` to stderr (the -v flag sets kDebug).
void set_stderr_level(Level level);
// Redirects the file (tests); empty path disables the file. By default the
// file is Settings::data_dir()/brivex.log, opened (and its folder created)
// on the first line written; if it cannot be opened, one warning goes to
// stderr and the file is skipped until set_file() is called again.
void set_file(const std::string& path);
// Lines at or above this level go to the file (default kInfo; -v: kDebug).
void set_file_level(Level level);
// A secret value (a key or password read from settings): every occurrence in
// a later line is written as "***". Values shorter than 4 bytes are ignored.
void redact(const std::string& secret);
// "DEBUG", "INFO", "WARNING", "ERROR".
const char* level_name(Level level);

}  // namespace bx::log
