// Settings: the JSON configuration (`ribbon.load_config`) and environment.
//
// The file is $BRIVEX_CONFIG, else $XDG_CONFIG_HOME/brivexpy/config.json
// (~/.config/brivexpy/config.json). A key may be overridden by an environment
// variable BRIVEX_<KEY in upper case with dots as underscores>. Secrets (keys
// whose last component contains "key", "password", "secret" or "token") are
// never logged or shown: describe() prints them as "***".
// Host thread for loading; const reads from any thread after load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/status.h"

namespace bx {

class Settings {
 public:
  // Loads the configuration file; a missing file gives empty settings, a
  // corrupt one (not JSON, or not a JSON object) a Corruption status naming
  // the file. Secret values are handed to the log's redaction list.
  static Result<Settings> load();
  static Result<Settings> load_from(const std::filesystem::path& file);
  // The process-wide settings (loaded once by the host; empty if never loaded).
  static Settings& global();

  // `ribbon.load_config()`: the whole configuration object.
  const nlohmann::json& config() const { return config_; }
  // A value by dotted key ("quotes.host"); environment overrides win.
  std::optional<std::string> get(const std::string& dotted_key) const;
  std::string get_or(const std::string& dotted_key, const std::string& fallback) const;
  // Sets a value (in memory only), e.g. from tests.
  void set(const std::string& dotted_key, nlohmann::json value);

  // The host's settings folder: $XDG_DATA_HOME/brivexpy (~/.local/share/brivexpy).
  static std::filesystem::path data_dir();
  // Folder of bundled read-only data (maps, icons, npm assets): $BRIVEX_SHARE,
  // else the build/install location compiled in.
  static std::filesystem::path share_dir();
  // Where the npm assets live (node_modules): $BRIVEX_NPM, else compiled in.
  static std::filesystem::path npm_dir();

  static bool is_secret_key(const std::string& dotted_key);
  // The environment variable that overrides a key: "quotes.host" ->
  // "BRIVEX_QUOTES_HOST" (upper case, every non-alphanumeric as "_").
  static std::string env_name(const std::string& dotted_key);
  // One "key = value" line per configured leaf value, secrets as "***"; for
  // the log and `brivex` diagnostics.
  std::string describe() const;
  // The file the settings came from (may not exist).
  const std::filesystem::path& file() const { return file_; }

 private:
  nlohmann::json config_ = nlohmann::json::object();
  std::filesystem::path file_;
};

// What a limit setting may grow to: a very large number (1e14 MB, "inf")
// means no limit, and this is as good as none (4 EiB, 4.6e18 records)
// while a sum of a few such amounts still counts right.
inline constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 62;

// A limit setting as a whole count: a positive number, as a text or a JSON
// number ("1e14" and "inf" too), times `unit` (1,048,576 for a setting in
// MB), its fraction dropped. A limit past `most` is `most`, never one that
// wrapped round to a small number. nullopt when the setting is unset or is
// no positive number (the caller's default applies).
std::optional<std::uint64_t> limit_setting(const Settings& s, const std::string& dotted_key, double unit = 1,
                                           std::uint64_t most = kNoLimit);

// The cells a workbook may hold, all sheets together: the setting
// `xlsx.max_cells` when it holds a positive number (at most 1e15), else 25,000,000. A file
// holding more is refused when it is read, and a calculation writes no
// result that would take a workbook past it.
inline constexpr std::size_t kDefaultMaxCells = 25'000'000;
std::size_t max_workbook_cells(const Settings& s);
// The formulas a workbook may hold, all sheets together, when the setting
// `xlsx.max_formulas` gives no positive number: a file holding more is
// refused when it is read. A formula filled down a column is a few bytes of
// a file and about 150 bytes and 2 microseconds of processor time here, so
// 3,000,000 keeps the smallest file that names them under 600 MB and 10 s,
// with room above the largest books people keep (two million formulas).
inline constexpr std::size_t kDefaultMaxFormulas = 3'000'000;

}  // namespace bx
