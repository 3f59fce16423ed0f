/*
 * Holds the process's registry of worksheet functions, workbook commands and command-line entries
 * by name, and records in one side map which module registered each name. Functions sit in a
 * sorted map keyed by upper-cased name, plus a hash index of string_views into those keys.
 * Commands are a vector searched linearly, and duplicate entries are refused. The recorded module
 * is current_module_, so set_current_module must come before a module's registrations.
 */
#include "host/calc/registry.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "host/log.h"

namespace bx {

namespace {
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

Registry& Registry::global() {
  static Registry r;
  return r;
}

void Registry::add_function(FunctionSpec desc) {
  // Network or reaching-out functions are forced to act, whatever their table row says.
  if (desc.reaches_out || desc.network) desc.acts = true;
  std::string key = upper(desc.name);
  if (functions_.count(key)) log::info("function " + desc.name + " registered again by " + current_module_);
  function_module_[key] = current_module_;
  auto it = functions_.insert_or_assign(std::move(key), std::move(desc)).first;
  // insert_or_assign keeps an existing node when it replaces, and map nodes never move, so the
  // string_view key stays valid.
  function_index_[it->first] = &it->second;  // the map's keys stay where they are
}

void Registry::add_command(CommandSpec desc) {
  auto it = std::find_if(commands_.begin(), commands_.end(), [&](const CommandSpec& c) { return c.name == desc.name; });
  if (it != commands_.end()) {
    *it = std::move(desc);
    return;
  }
  // Command names are stored under "!" and are not upper-cased. A replaced command returns early
  // above and keeps its first module.
  function_module_["!" + desc.name] = current_module_;
  commands_.push_back(std::move(desc));
}

const FunctionSpec* Registry::function(const std::string& name) const {
  // Every call of a formula looks its function up: a name of ordinary length
  // is upper-cased on the stack rather than in a string of its own.
  char key[64];
  // A name longer than 64 bytes takes the slower upper-cased copy. A name of exactly 64 still fits
  // the buffer.
  if (name.size() > sizeof key) {
    auto it = functions_.find(upper(name));
    return it == functions_.end() ? nullptr : &it->second;
  }
  for (std::size_t i = 0; i < name.size(); ++i)
    key[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  // The view covers only name.size() bytes, so the buffer needs no terminator.
  auto it = function_index_.find(std::string_view(key, name.size()));
  return it == function_index_.end() ? nullptr : it->second;
}

const CommandSpec* Registry::command(const std::string& name) const {
  for (const auto& c : commands_)
    if (c.name == name) return &c;
  return nullptr;
}

std::vector<const FunctionSpec*> Registry::functions() const {
  std::vector<const FunctionSpec*> out;
  // The map's order is by upper-cased key.
  for (const auto& [k, v] : functions_) out.push_back(&v);
  return out;
}

std::vector<const CommandSpec*> Registry::commands() const {
  std::vector<const CommandSpec*> out;
  for (const auto& c : commands_) out.push_back(&c);
  return out;
}

void Registry::add_entry(EntrySpec desc) {
  if (auto it = entries_.find(desc.name); it != entries_.end()) {
    std::string owner = module_of("@" + desc.name);
    throw std::invalid_argument("the subcommand '" + desc.name + "' is already registered" +
                                (owner.empty() ? std::string() : " by module " + owner));
  }
  // Upper-cased, so that module_of's first lookup finds it.
  function_module_[upper("@" + desc.name)] = current_module_;
  entries_.emplace(desc.name, std::move(desc));
}

std::vector<const EntrySpec*> Registry::entries() const {
  std::vector<const EntrySpec*> out;
  for (const auto& [name, e] : entries_) out.push_back(&e);
  return out;
}

const EntrySpec* Registry::entry(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string Registry::module_of(const std::string& name) const {
  // Functions and "@" entries are found under the upper-cased name. Commands are found under "!"
  // plus the name exactly as given.
  auto it = function_module_.find(upper(name));
  if (it != function_module_.end()) return it->second;
  it = function_module_.find("!" + name);
  return it == function_module_.end() ? std::string() : it->second;
}

}  // namespace bx
