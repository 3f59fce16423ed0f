// Registration of the renewal module: the workbook command that runs an
// update check and shows its message, and the `brivex update` entry.
#include <iostream>
#include <string_view>
#include <vector>

#include "host/entry_args.h"
#include "host/calc/context.h"
#include "host/calc/registry.h"
#include "host/services/services.h"
#include "host/settings.h"
#include "update/renewal.h"

namespace bx::renewal {
namespace {

constexpr char kArgs[] = "[--api-url URL] [--project NAMESPACE/NAME] [--timeout SECONDS]";

void run_update_command(CommandContext& ctx) {
  ctx.services().message_box(check_and_download(options_from_settings(ctx.settings())), "检查更新");
}

// `brivex update`: prints the message (a failure on stderr); exit code 0
// when installed or up to date, 1 when the check failed, 2 for unusable
// arguments.
int run_update_entry(const std::vector<std::string>& args) {
  UpdateOptions o = options_from_settings(Settings::global());
  EntryArgs a;
  auto what = [] { return std::string("Checks the release service for a newer release and installs its start-up script.\n"); };
  if (auto done = start_entry("update", kArgs, what, args, {{"--api-url"}, {"--project"}, {"--timeout"}}, &a))
    return *done;
  // One line naming what is wrong, then the usage line.
  auto usage_error = [](const std::string& why) { return entry_usage_error("update", why, kArgs); };
  if (!a.positional.empty()) return usage_error("unexpected argument " + a.positional.front());
  if (auto v = a.value("--api-url")) o.api_url = *v;
  if (auto v = a.value("--project")) o.project_path = *v;
  if (auto v = a.value("--timeout")) {
    double seconds = 0;
    try {
      seconds = std::stod(*v);
    } catch (const std::exception&) {
    }
    if (!(seconds > 0 && seconds < 1e6)) return usage_error("--timeout needs a positive number of seconds");
    o.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000 + 0.5));
  }
  const CheckOutcome outcome = run_update_check(o);
  const bool failed = outcome.kind == CheckOutcome::Kind::kFailed;
  (failed ? std::cerr : std::cout) << (failed ? "brivex update: " : "") << outcome.message << std::endl;
  return failed ? 1 : 0;
}

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      {"check_and_download", "检查新版本，下载并安装启动脚本", run_update_command},
  };
  return table;
}

}  // namespace
}  // namespace bx::renewal

BRIVEX_MODULE(renewal) {
  for (const auto& c : bx::renewal::command_table()) registry.add_command(c);
  registry.add_entry({"update", "check for a newer release and install it", bx::renewal::run_update_entry,
                      bx::renewal::kArgs, [] {
                        return std::string(
                            "  --api-url URL       the release service (default: setting update.api_url)\n"
                            "  --project PATH      the project, NAMESPACE/NAME (default: update.project_path)\n"
                            "  --timeout SECONDS   time limit of each request (default: update.timeout)\n");
                      }});
}
