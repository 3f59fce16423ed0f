// libFuzzer target: arbitrary pushed messages through the row splitter, the
// row check and the row parser, and arbitrary texts through the number
// reader. Rejections are answers; crashes, hangs and sanitizer reports are not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quotes/quote_row.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view message(reinterpret_cast<const char*>(data), size);
  bx::quotes::for_each_row(message, [](std::string_view row) {
    (void)bx::quotes::parse_py_float(row);
    if (!bx::quotes::is_quote_row(row)) return;
    bx::quotes::QuoteRecord record;
    std::string error;
    if (bx::quotes::parse_quote_row(row, record, error)) (void)record.symbol();
  });
  return 0;
}
