// The one mapping from a failure to what a cell shows.
//
// Every place that turns a failure into a cell's error value goes through
// here: the binding (a function that raised), the formula evaluator (a
// reference refused before any function ran), the recalculation (a progress
// stream whose body failed) and `brivex eval`. The text is
//   "<Kind>: <message>"   for a CallError ("TypeError: Argument 'x' ..."),
//   "MemoryError: not enough memory for this formula" for std::bad_alloc
//                         (the cell's error, not the program's end),
//   "SystemError: an internal fault stopped this formula ..." for an
//                         exception that only a fault of the program throws
//                         (std::bad_variant_access, a standard or JSON
//                         library's own check such as "stod" or
//                         "vector::_M_range_check: ..."): its words, which
//                         mean nothing at the cell, go to the log only,
//   "Error: <message>"    for any other std::exception,
//   "Error: unknown error" for anything else thrown,
// carried by a #VALUE! error value; a result refused for its size
// (ResultTooLarge, result_size.h) is #SPILL! with its own text; a kernel
// that saw the stop (Stopped, core/stop.h) gives #N/A "stopped before it
// finished" instead. Each mapping writes one log line "<where>: <text>":
// INFO for a CallError or a refused result (a function refusing its input
// is ordinary), ERROR for anything else (a fault worth looking into).
//
// Any thread (the log is thread-safe); never throws.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "core/cell_array.h"
#include "core/value.h"

namespace bx {

// "<Kind>: <message>" / "Error: <message>" / "Error: unknown error". Not logged.
std::string failure_text(const std::exception_ptr& failure);

// The #VALUE! error value for `failure`, logged as "<where>: <text>" (where
// empty: "<text>" alone). REQUIRES: failure is not null.
Value failure_value(const std::exception_ptr& failure, std::string_view where);

// The same for the exception being handled; call only inside a catch block.
inline Value current_failure_value(std::string_view where) { return failure_value(std::current_exception(), where); }

// What a streaming cell shows when its stream was stopped (Ctrl-C,
// --seconds) before it yielded anything: #N/A "stopped before its first
// value". Not logged.
Value stopped_stream_value();

// What a cell shows when its function saw the stop (Ctrl-C, --seconds) while
// it ran long and gave up (Stopped, core/stop.h): #N/A "stopped before it
// finished". Logged at INFO by failure_value.
Value stopped_kernel_value();

// The #VALUE! error value of a formula text that does not parse:
// "syntax error: <why>". Not logged (the text itself is at fault).
Value syntax_error_value(const std::string& why);

// Excel's limits on what one cell holds: a text of at most 32,767
// characters (UTF-16 units, as Excel counts them) and a finite number.
inline constexpr std::size_t kMaxCellTextChars = 32767;

// `v` when a cell can hold it; otherwise the cell's error: #NUM! for an
// infinite or NaN number (an overflow), #VALUE! "the text has N characters,
// more than a cell holds (32767)" for a text over the limit (its length in
// CellError::text_units).
Value within_cell_limits(Value v);
// That #VALUE! error for a text of `units` UTF-16 units (past the limit).
Value text_too_long_value(std::size_t units);
// The same as within_cell_limits for every cell of an array; false when
// nothing needed changing.
bool bound_cells(CellArray* cells);

// A text built piece by piece for one cell (items joined, matches joined):
// refused as soon as it passes the cell's limit, so that a text no cell can
// hold (a million items joined by a long delimiter) is never built whole.
class CellTextBuilder {
 public:
  // Appends `piece`; false, keeping nothing more, once the text has passed
  // the limit.
  bool append(std::string_view piece);
  bool over() const { return over_; }
  // The text, or for a text over the limit the #VALUE! error "the text has
  // over N characters, more than a cell holds (32767)".
  Value finish() &&;

 private:
  std::string text_;
  std::size_t units_ = 0;  // UTF-16 units appended
  bool over_ = false;
};

}  // namespace bx
