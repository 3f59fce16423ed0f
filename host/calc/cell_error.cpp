#include "host/calc/cell_error.h"

#include <new>

#include "core/status.h"
#include "host/log.h"

namespace bx {

namespace {

struct Mapped {
  std::string text;
  bool ordinary = false;  // a CallError: the function refused its input
};

Mapped map(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CallError& e) {
    return {std::string(e.kind_name()) + ": " + e.what(), true};
  } catch (const std::bad_alloc&) {
    return {"MemoryError: not enough memory for this formula", false};
  } catch (const std::exception& e) {
    return {std::string("Error: ") + e.what(), false};
  } catch (...) {
    return {"Error: unknown error", false};
  }
}

}  // namespace

std::string failure_text(const std::exception_ptr& failure) {
  if (!failure) return "Error: unknown error";
  return map(failure).text;
}

Value failure_value(const std::exception_ptr& failure, std::string_view where) {
  Mapped m = failure ? map(failure) : Mapped{"Error: unknown error", false};
  std::string line = where.empty() ? m.text : std::string(where) + ": " + m.text;
  log::write(m.ordinary ? log::Level::kInfo : log::Level::kError, line);
  return Value::error(ErrorCode::kValue, std::move(m.text));
}

Value stopped_stream_value() { return Value::error(ErrorCode::kNA, "stopped before its first value"); }

Value syntax_error_value(const std::string& why) { return Value::error(ErrorCode::kValue, "syntax error: " + why); }

}  // namespace bx
