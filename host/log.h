// The host log: info/error/debug lines to $XDG_DATA_HOME/brivexpy/brivex.log
// and, with -v, to stderr. Thread-safe. Never pass secrets to it.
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
// Redirects the file (tests); empty path disables the file.
void set_file(const std::string& path);

}  // namespace bx::log
