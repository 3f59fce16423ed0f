// Fuzzes the DevTools client's reading of what a browser sends: the messages
// of a session (replies, error replies, events) and the /json/list answer.
// Neither may crash, throw or accept a malformed reply as a reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/net/devtools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bx::net::DevToolsMessage m = bx::net::parse_devtools_message(text);
  if (m.kind == bx::net::DevToolsMessage::Kind::kReply && !m.is_error && !m.result.is_object()) std::abort();
  if (m.kind == bx::net::DevToolsMessage::Kind::kInvalid && m.problem.empty()) std::abort();
  auto targets = bx::net::parse_target_list(text);
  if (targets.ok())
    for (const auto& t : *targets)
      if (t.id.empty()) std::abort();
  return 0;
}
