/*
 * Turns a subcommand's argument words into an EntryArgs in one left-to-right pass, and supplies
 * the exit paths an entry takes. read_entry_args fills the positional words and a map from option
 * name to its values, and stops at the first error; value() and values() read that map.
 * start_entry runs the parse and, when help is asked for or an error was found, prints and returns
 * the exit code for the caller to return at once.
 */
#include "host/entry_args.h"

#include <iostream>

#include "core/utf8.h"

namespace bx {

std::optional<std::string> EntryArgs::value(const std::string& name) const {
  auto it = given.find(name);
  // A name kept with no values counts as absent; a flag holds one empty string, so value() gives
  // "" for it.
  if (it == given.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> EntryArgs::values(const std::string& name) const {
  auto it = given.find(name);
  return it == given.end() ? std::vector<std::string>{} : it->second;
}

EntryArgs read_entry_args(const std::vector<std::string>& args, const std::vector<EntryOption>& options) {
  EntryArgs out;
  auto fail = [&](std::string why) {
    if (out.error.empty()) out.error = std::move(why);
  };
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size() && out.error.empty(); ++i) {
    const std::string& a = args[i];
    if (options_ended || a.size() < 2 || a[0] != '-') {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_ended = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      out.help = true;
      continue;
    }
    // Only "--" words split at the first '=': "--cell=B2" gives eq 6, name "--cell", value "B2";
    // "-x=1" stays whole and is unknown.
    const std::size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
    const std::string name = a.substr(0, eq);
    const EntryOption* opt = nullptr;
    for (const EntryOption& o : options)
      if (o.name == name) opt = &o;
    if (!opt) {
      fail("unknown option " + shown_text(name));
      break;
    }
    std::string value;
    if (!opt->takes_value) {
      if (eq != std::string::npos) fail(name + " takes no value");
    } else if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next word is taken as it is, even "-h" or "--x".
      value = args[++i];
    } else {
      fail(name + " needs " + (opt->value_hint.empty() ? std::string("a value") : opt->value_hint));
    }
    // Reached even after a failure above, and the loop then stops; a plain option's earlier values
    // are dropped, so "--cell A1 --cell=B2" keeps only "B2".
    auto& slot = out.given[name];
    if (!opt->repeatable) slot.clear();
    slot.push_back(std::move(value));
  }
  return out;
}

int entry_usage_error(std::string_view entry, std::string_view why, std::string_view usage) {
  std::cerr << "brivex " << entry << ": " << why << "\nusage: brivex " << entry << " " << usage << "\n";
  return 2;
}

int entry_failure(std::string_view entry, std::string_view why) {
  std::cerr << "brivex " << entry << ": " << why << "\n";
  return 1;
}

std::optional<int> start_entry(std::string_view entry, std::string_view usage,
                               const std::function<std::string()>& help, const std::vector<std::string>& args,
                               const std::vector<EntryOption>& options, EntryArgs* out) {
  *out = read_entry_args(args, options);
  // Help is checked before the error, so "-h --bad" prints help and returns 0; "--bad -h" stops at
  // --bad, never reads -h, and returns 2.
  if (out->help) {
    std::cout << "usage: brivex " << entry << " " << usage << "\n" << (help ? help() : std::string()) << std::flush;
    return 0;
  }
  if (!out->error.empty()) return entry_usage_error(entry, out->error, usage);
  return std::nullopt;
}

}  // namespace bx
