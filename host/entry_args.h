// The arguments of a module's subcommand (`brivex dialog`, `ribbon`, `quotes`,
// `update`, `notices run`), read one way for all of them.
//
//   EntryArgs a;
//   if (auto done = start_entry("ribbon", kUsage, help_text, args, {{"--cell"}, {"--press", true, true}}, &a))
//     return *done;  // help shown, or an unusable argument named
//
// "--opt value" and "--opt=value" are alike; "-h" and "--help" ask for help;
// "--" ends the options; any other word starting with "-" (not "-" alone) is
// an unknown option. Values are kept in the order given, so a repeatable
// option keeps all and a plain one takes its last.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bx {

struct EntryOption {
  std::string name;          // "--cell"
  bool takes_value = true;   // false: a flag ("--once")
  bool repeatable = false;   // "--press A --press B"
  std::string value_hint;    // in "--seconds needs a number"; empty: "a value"
};

struct EntryArgs {
  bool help = false;
  // The first thing wrong ("unknown option --x", "--cell needs a value"),
  // empty when the arguments are usable.
  std::string error;
  std::vector<std::string> positional;
  std::map<std::string, std::vector<std::string>> given;  // option -> its values (a flag: one "")

  bool has(const std::string& name) const { return given.count(name) != 0; }
  // The last value given for `name`, nullopt when it was not given.
  std::optional<std::string> value(const std::string& name) const;
  // Every value given for `name`, in order.
  std::vector<std::string> values(const std::string& name) const;
};

EntryArgs read_entry_args(const std::vector<std::string>& args, const std::vector<EntryOption>& options);

// Writes "brivex ENTRY: WHY" and the usage line "usage: brivex ENTRY USAGE"
// to standard error; returns 2, the exit code of a usage error.
int entry_usage_error(std::string_view entry, std::string_view why, std::string_view usage);

// Writes "brivex ENTRY: WHY" to standard error; returns 1, the exit code of
// a failure.
int entry_failure(std::string_view entry, std::string_view why);

// How every entry starts: reads `args` into *out. Asked for help, writes the
// usage line "usage: brivex ENTRY USAGE" and then `help()` (when given) to
// standard output and returns 0; on an unusable argument returns
// entry_usage_error's 2; otherwise nullopt, and the entry goes on with *out.
std::optional<int> start_entry(std::string_view entry, std::string_view usage,
                               const std::function<std::string()>& help, const std::vector<std::string>& args,
                               const std::vector<EntryOption>& options, EntryArgs* out);

}  // namespace bx
