// libFuzzer target: random patterns, templates and texts through the
// regular-expression worksheet functions and split. Any CallError is an
// accepted answer; crashes, hangs and sanitizer reports are not.
//
// Input layout: pattern \0 text \0 template (missing parts are empty).
#include <cstddef>
#include <cstdint>
#include <string>

#include "cellfuncs/text/py_regex.h"
#include "cellfuncs/text/regex_functions.h"
#include "core/status.h"
#include "host/calc/diagnostics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string part[3];
  std::size_t k = 0;
  for (char c : in) {
    if (c == '\0' && k < 2) ++k;
    else part[k] += c;
  }
  using bx::Value;
  const bx::Arg pattern{Value(part[0])}, text{Value(part[1])}, templ{Value(part[2])};
  try { bx::text::regex_extract(text, pattern, bx::Arg(Value(","))); } catch (const bx::CallError&) {}
  try { bx::text::regex_match(text, pattern); } catch (const bx::CallError&) {}
  try { bx::text::regex_replace(text, pattern, templ); } catch (const bx::CallError&) {}
  try {
    auto re = bx::text::PyRegex::compile(part[0]);
    re->split(part[1]);
  } catch (const bx::CallError&) {}
  static const bool no_log_file = (bx::log::set_file(""), true);
  (void)no_log_file;
  const bx::Diagnostics quiet;  // log only: the fuzzer's output stays clean
  bx::text::split_text(text, bx::Arg(Value(part[0])), true, true, quiet);
  bx::text::split_text(text, bx::Arg(Value(part[0])), false, false, quiet);
  return 0;
}
