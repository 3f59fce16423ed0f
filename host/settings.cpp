/*
 * Loads and reads the JSON configuration. load picks the file from environment variables, and
 * load_from parses it, treats a missing file as empty settings and hands every secret leaf to the
 * log's redaction. get first looks for an environment override named by env_name, then walks the
 * dotted key through nested objects; set builds the objects it needs on the way. is_secret_key is
 * used when loading, by get, by set and by describe, so secret values are redacted or masked
 * wherever they pass. limit_setting turns a setting into a count clamped to a ceiling.
 */
#include "host/settings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/files/json_read.h"
#include "host/log.h"

#ifndef BRIVEX_DEFAULT_SHARE
// These relative defaults apply only when the build defines no other location.
#define BRIVEX_DEFAULT_SHARE "share"
#endif
#ifndef BRIVEX_DEFAULT_NPM
#define BRIVEX_DEFAULT_NPM "deps/npm/node_modules"
#endif

namespace bx {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

fs::path home() {
  std::string h = env("HOME");
  // If HOME is unset or empty, /tmp is used as the home directory.
  return h.empty() ? fs::path("/tmp") : fs::path(h);
}

std::vector<std::string> split_key(const std::string& dotted) {
  // The key is split at every '.', keeping empty parts: "a..b" gives {"a","","b"}, and "" gives
  // {""}.
  std::vector<std::string> parts;
  std::string cur;
  for (char c : dotted) {
    if (c == '.') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

std::optional<std::string> json_text(const nlohmann::json& j) {
  // Null counts as unset. Strings come back without quotes, and other values as JSON text, e.g. 5
  // gives "5" and true gives "true".
  if (j.is_null()) return std::nullopt;
  if (j.is_string()) return j.get<std::string>();
  return j.dump();
}

// Hands every secret leaf value to the log's redaction list.
void redact_secrets(const nlohmann::json& j, const std::string& prefix) {
  // Only objects are walked, so an array under a secret key is redacted as its whole dump.
  if (!j.is_object()) return;
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string key = prefix.empty() ? it.key() : prefix + "." + it.key();
    if (it->is_object()) {
      redact_secrets(*it, key);
    } else if (Settings::is_secret_key(key)) {
      if (auto t = json_text(*it)) log::redact(*t);
    }
  }
}

void describe_into(const nlohmann::json& j, const std::string& prefix, std::ostringstream& out) {
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string key = prefix.empty() ? it.key() : prefix + "." + it.key();
    // An empty object has no leaves, so it is printed as a leaf ("{}") rather than dropped.
    if (it->is_object() && !it->empty()) {
      describe_into(*it, key, out);
      continue;
    }
    out << key << " = " << (Settings::is_secret_key(key) ? std::string("***") : it->dump()) << "\n";
  }
}

}  // namespace

Result<Settings> Settings::load() {
  std::string file = env("BRIVEX_CONFIG");
  // An explicit BRIVEX_CONFIG wins even when the file is missing; load_from then returns empty
  // settings.
  if (!file.empty()) return load_from(file);
  std::string xdg = env("XDG_CONFIG_HOME");
  fs::path base = xdg.empty() ? home() / ".config" : fs::path(xdg);
  return load_from(base / "brivexpy" / "config.json");
}

Result<Settings> Settings::load_from(const fs::path& file) {
  Settings s;
  s.file_ = file;
  auto parsed = parse_json_file(file, "config file " + file.string());
  // NotFound gives empty settings that still record file_. Every other parse failure is returned
  // as is.
  if (!parsed.ok() && parsed.status().code() == Status::Code::kNotFound) return s;
  if (!parsed.ok()) return parsed.status();
  nlohmann::json j = std::move(parsed).value();
  if (!j.is_object()) return Status::Corruption("config file " + file.string() + " must hold a JSON object");
  s.config_ = std::move(j);
  redact_secrets(s.config_, "");
  return s;
}

Settings& Settings::global() {
  static Settings s;
  return s;
}

std::string Settings::env_name(const std::string& dotted_key) {
  std::string name = "BRIVEX_";
  // For example, "quotes.host" becomes BRIVEX_QUOTES_HOST. "a-b" and "a.b" map to the same
  // variable.
  for (unsigned char c : dotted_key) name += std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_';
  return name;
}

std::optional<std::string> Settings::get(const std::string& dotted_key) const {
  std::string from_env = env(env_name(dotted_key).c_str());
  // An empty environment variable counts as unset, so the file's value applies.
  if (!from_env.empty()) {
    if (is_secret_key(dotted_key)) log::redact(from_env);
    return from_env;
  }
  const nlohmann::json* cur = &config_;
  for (const auto& part : split_key(dotted_key)) {
    // A path that runs through a non-object value gives nullopt.
    if (!cur->is_object()) return std::nullopt;
    auto it = cur->find(part);
    if (it == cur->end()) return std::nullopt;
    cur = &*it;
  }
  return json_text(*cur);
}

std::string Settings::get_or(const std::string& dotted_key, const std::string& fallback) const {
  auto v = get(dotted_key);
  return v ? *v : fallback;
}

void Settings::set(const std::string& dotted_key, nlohmann::json value) {
  nlohmann::json* cur = &config_;
  auto parts = split_key(dotted_key);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // operator[] creates missing parts. A non-object value in the way is replaced by an empty
    // object, and its old value is lost.
    nlohmann::json& next = (*cur)[parts[i]];
    if (!next.is_object()) next = nlohmann::json::object();
    cur = &next;
  }
  // The secret is registered for redaction before it is stored.
  if (is_secret_key(dotted_key))
    if (auto t = json_text(value)) log::redact(*t);
  (*cur)[parts.back()] = std::move(value);
}

std::string Settings::describe() const {
  std::ostringstream out;
  describe_into(config_, "", out);
  return out.str();
}

fs::path Settings::data_dir() {
  std::string xdg = env("XDG_DATA_HOME");
  fs::path base = xdg.empty() ? home() / ".local" / "share" : fs::path(xdg);
  return base / "brivexpy";
}

fs::path Settings::share_dir() {
  std::string v = env("BRIVEX_SHARE");
  return v.empty() ? fs::path(BRIVEX_DEFAULT_SHARE) : fs::path(v);
}

fs::path Settings::npm_dir() {
  std::string v = env("BRIVEX_NPM");
  return v.empty() ? fs::path(BRIVEX_DEFAULT_NPM) : fs::path(v);
}

bool Settings::is_secret_key(const std::string& dotted_key) {
  auto pos = dotted_key.rfind('.');
  std::string last = pos == std::string::npos ? dotted_key : dotted_key.substr(pos + 1);
  // Lower-casing lets "API_KEY" match. Matching is by substring, so "monkey" also counts as
  // secret.
  for (auto& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"key", "password", "secret", "token"})
    if (last.find(word) != std::string::npos) return true;
  return false;
}

std::optional<std::uint64_t> limit_setting(const Settings& s, const std::string& dotted_key, double unit,
                                           std::uint64_t most) {
  auto v = s.get(dotted_key);
  if (!v) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(v->c_str(), &end);
  // The whole text must parse: "10MB", zero, negatives and NaN give nullopt, while "inf" passes
  // and is clamped below.
  if (end == v->c_str() || *end != '\0' || !(d > 0)) return std::nullopt;
  // Compared before the conversion: a double past the integer's range does
  // not convert (1e14 MB is 1e20 bytes).
  const double n = d * unit;
  // For example, "1e14" with unit 1,048,576 is about 1.05e20, which is not below 2^62, so the
  // result is most.
  if (!(n < static_cast<double>(most))) return most;
  return static_cast<std::uint64_t>(n);
}

std::size_t max_workbook_cells(const Settings& s) {
  // The ceiling here is 1e15 cells. An unset or invalid setting gives kDefaultMaxCells.
  return limit_setting(s, "xlsx.max_cells", 1, 1'000'000'000'000'000).value_or(kDefaultMaxCells);
}

}  // namespace bx
