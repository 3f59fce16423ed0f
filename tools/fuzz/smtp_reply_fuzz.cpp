// libFuzzer target: arbitrary server answers, line by line, through the SMTP
// reply-line parser with the reply limits the client applies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/smtp_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 0, bytes = 0;
  while (!in.empty()) {
    const auto nl = in.find("\r\n");
    const std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 2);
    bx::tools::SmtpReplyLine parsed;
    if (!bx::tools::parse_smtp_reply_line(line, parsed)) break;
    if (parsed.code < 0 || parsed.code > 999) __builtin_trap();
    bytes += line.size();
    if (++lines >= bx::tools::kMaxReplyLines || bytes > bx::tools::kMaxReplyBytes) break;
    if (!parsed.more) lines = bytes = 0;
  }
  return 0;
}
