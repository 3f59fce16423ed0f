#include "host/calc/cell_error.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <any>
#include <functional>
#include <future>
#include <ios>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <variant>

#include "core/status.h"
#include "core/stop.h"
#include "host/calc/result_size.h"
#include "host/log.h"

namespace bx {

namespace {

struct Mapped {
  std::string text;
  bool ordinary = false;  // a CallError or a result refused: the function refused its input
  std::string logged;     // what the log gets in place of `text` (an internal fault's own words)
  ErrorCode code = ErrorCode::kValue;
};

// Whether `e` says only that the program itself went wrong: a variant or
// optional read as what it did not hold, an empty function called, a failed
// cast, or a check of the standard library or the JSON library ("stod",
// "vector::_M_range_check: __n (which is 5) ...", "basic_string::substr",
// "[json.exception.type_error.302] ..."). Such words mean nothing to the
// person at the cell. What the program throws on purpose (a file's error, a
// refusal in its own words) is not of this kind.
bool internal_fault(const std::exception& e) {
  if (dynamic_cast<const std::bad_variant_access*>(&e) || dynamic_cast<const std::bad_optional_access*>(&e) ||
      dynamic_cast<const std::bad_function_call*>(&e) || dynamic_cast<const std::bad_cast*>(&e) ||
      dynamic_cast<const std::bad_weak_ptr*>(&e) || dynamic_cast<const std::bad_typeid*>(&e) ||
      dynamic_cast<const std::future_error*>(&e) || dynamic_cast<const std::ios_base::failure*>(&e))
    return true;
  const std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) return true;  // any nlohmann::json exception
  if (!dynamic_cast<const std::logic_error*>(&e) && !dynamic_cast<const std::range_error*>(&e) &&
      !dynamic_cast<const std::overflow_error*>(&e))
    return false;
  // The standard library's own texts: the number readers name themselves,
  // the containers and strings start with their class.
  static constexpr std::string_view kReaders[] = {"stoi", "stol", "stoll", "stoul", "stoull", "stof", "stod", "stold"};
  for (std::string_view r : kReaders)
    if (what == r) return true;
  static constexpr std::string_view kClasses[] = {
      "vector::", "basic_string", "string_view::", "map::at", "_Map_base::at", "array::at", "deque::", "bitset",
      "cannot create std::", "std::", "__gnu_cxx::"};
  for (std::string_view c : kClasses)
    if (what.starts_with(c)) return true;
  return false;
}

Mapped map(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CallError& e) {
    return {std::string(e.kind_name()) + ": " + e.what(), true, {}};
  } catch (const ResultTooLarge& e) {
    return {e.what(), true, {}, ErrorCode::kSpill};
  } catch (const std::bad_alloc&) {
    return {"MemoryError: not enough memory for this formula", false, {}};
  } catch (const std::exception& e) {
    if (internal_fault(e))
      return {"SystemError: an internal fault stopped this formula (the log brivex.log tells which); please report "
              "it with the formula",
              false, std::string("internal fault: ") + e.what()};
    return {std::string("Error: ") + e.what(), false, {}};
  } catch (...) {
    return {"Error: unknown error", false, {}};
  }
}

}  // namespace

std::string failure_text(const std::exception_ptr& failure) {
  if (!failure) return "Error: unknown error";
  return map(failure).text;
}

Value failure_value(const std::exception_ptr& failure, std::string_view where) {
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const Stopped&) {
      log::write(log::Level::kInfo, std::string(where) + (where.empty() ? "" : ": ") + "stopped before it finished");
      return stopped_kernel_value();
    } catch (...) {
    }
  }
  Mapped m = failure ? map(failure) : Mapped{"Error: unknown error", false, {}};
  const std::string& told = m.logged.empty() ? m.text : m.logged;
  std::string line = where.empty() ? told : std::string(where) + ": " + told;
  log::write(m.ordinary ? log::Level::kInfo : log::Level::kError, line);
  return Value::error(m.code, std::move(m.text));
}

Value stopped_stream_value() { return Value::error(ErrorCode::kNA, "stopped before its first value"); }

Value stopped_kernel_value() { return Value::error(ErrorCode::kNA, "stopped before it finished"); }

Value syntax_error_value(const std::string& why) { return Value::error(ErrorCode::kValue, "syntax error: " + why); }

Value within_cell_limits(Value v) {
  if (v.is_number() && !std::isfinite(v.as_number())) return Value::error(ErrorCode::kNum);
  if (v.is_text() && v.as_text().size() > kMaxCellTextChars) {
    std::size_t n = v.text_units();
    if (n > kMaxCellTextChars) return text_too_long_value(n);
  }
  return v;
}

Value text_too_long_value(std::size_t units) {
  // One long text read by many cells gives each the same error: one value
  // for all of them, not a message for each.
  thread_local std::size_t last_units = 0;
  thread_local Value last;
  if (units != last_units || !last.is_error()) {
    last = Value(CellError{ErrorCode::kValue,
                           "the text has " + std::to_string(units) + " characters, more than a cell holds (" +
                               std::to_string(kMaxCellTextChars) + ")",
                           units});
    last_units = units;
  }
  return last;
}

bool bound_cells(CellArray* cells) {
  bool changed = false;
  for (Value& v : cells->cells()) {
    if ((v.is_number() && !std::isfinite(v.as_number())) || (v.is_text() && v.as_text().size() > kMaxCellTextChars)) {
      v = within_cell_limits(std::move(v));
      changed = true;
    }
  }
  return changed;
}

bool CellTextBuilder::append(std::string_view piece) {
  if (over_) return false;
  units_ += utf16_length(piece);
  if (units_ > kMaxCellTextChars) {
    over_ = true;
    std::string().swap(text_);
    return false;
  }
  text_ += piece;
  return true;
}

Value CellTextBuilder::finish() && {
  if (over_)
    return Value(CellError{ErrorCode::kValue,
                           "the text has over " + std::to_string(units_) + " characters, more than a cell holds (" +
                               std::to_string(kMaxCellTextChars) + ")",
                           units_});
  return Value(std::move(text_));
}

}  // namespace bx
