// Registration of the renewal module: its one command, which runs an update
// check and shows the resulting message.
#include <vector>

#include "host/context.h"
#include "host/registry.h"
#include "host/services.h"
#include "update/renewal.h"

namespace bx::renewal {
namespace {

void run_update_command(CommandContext& ctx) {
  ctx.services().message_box(check_and_download(options_from_settings(ctx.settings())), "检查更新");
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
}
