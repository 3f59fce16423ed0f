// libFuzzer target: an arbitrary streamed answer, cut into pieces at the
// bytes' own choosing, through the server-sent event reader and the chat
// chunk parser. Refusals (std::runtime_error) are answers; crashes, hangs
// and sanitizer reports are not.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tools/chat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  bx::tools::SseReader reader;
  std::vector<std::string> payloads;
  std::string answer;
  // The first byte picks the piece size, so events split across pieces are tried.
  const std::size_t step = size ? 1 + static_cast<unsigned char>(in[0]) % 64 : 1;
  for (std::size_t off = size ? 1 : 0; off < size; off += step) {
    reader.feed(in.substr(off, step), payloads);
    for (const auto& p : payloads) {
      try {
        auto d = bx::tools::parse_chat_chunk(p);
        if (!d.skip) answer += d.content;
      } catch (const std::runtime_error&) {
      }
    }
    payloads.clear();
  }
  (void)bx::tools::clean_answer(answer);
  return 0;
}
