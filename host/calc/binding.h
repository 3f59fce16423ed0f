// The binding layer: calls a registered worksheet function with formula
// arguments, converting each to its parameter's declared kind, and turns the
// outcome (a value, array, table, stream or an error) into what the calling
// cell shows.
//
// Argument rule (shared by every module):
//  - kStr takes a text only; kInt an integer (a number cell holding a whole
//    number counts: cells have no separate integer type), refusing 3.5, texts
//    and truth values; kColumn one cell's value as the column name a header
//    cell showing it has (column_name), and kValue one cell's value, both
//    refusing a range of more cells; failures raise TypeError
//    "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)";
//    a kStr given a text made longer than a cell holds (its #VALUE!) raises
//    ValueError "Argument 'url': the text has N characters, more than a
//    cell holds (32767)" instead.
//  - Too few / too many arguments raise TypeError
//    "%.200s() takes %.8s %zd positional argument%.1s (%zd given)".
//  - An optional argument left out (nothing between the commas) takes its
//    default; "" is the empty text like any other text.
//  - A range has exactly the cells it names; whole rows/columns were cut to
//    the used area by the evaluator, alike for every range of the call.
//  - An error value given as the whole argument (a value such as 1/0 or a
//    missing sheet's #REF!, or a one-cell reference showing an error) is the
//    call's result (the function does not run), for table and array
//    parameters too, unless the function declares takes_errors or the
//    parameter is "str"/"int" (their type error); errors inside a
//    multi-cell range are data.
//  - kTitle takes one cell's value as the text its cell shows (its number
//    format applied: 0.25 formatted 0% is "25%"; host/book/number_format.h):
//    an empty cell or "" is no text, 2021 is "2021" (a title never reads
//    "None"); a value that is no cell's as column_name gives it.
//  - With FunctionSpec::tables_need_rows, a table of no rows under its
//    header, or a list of no items (a blank range of column names), is a
//    ValueError naming its range, once every argument passed.
//  - A result no cell can hold (an infinite or NaN number, a text over
//    32,767 characters) is turned into its error (cell_error.h).
// Host thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/cell_array.h"
#include "core/value.h"
#include "host/book/a1.h"
#include "host/calc/registry.h"

namespace bx {

class CallContext;

class Worksheet;

// A formula argument before conversion: a value, or a reference already
// resolved to its cells (with its address kept for kRange parameters).
//
// A reference may also be left in its sheet (`sheet` set, `cells` empty):
// the binding then reads the cells straight into the shape the parameter
// takes (a table's columns, an array, a single cell's value), so a large
// range is copied once and a single cell makes no array. The sheet must not
// change before the call is bound.
struct RawArg {
  enum class Kind { kOmitted, kValue, kRange } kind = Kind::kValue;
  Value value;        // kValue
  CellArray cells;    // kRange: the referenced cells (whole columns cut to the used range)
  RangeArg ref;       // kRange: where they came from
  const Worksheet* sheet = nullptr;  // kRange left in its sheet: the cells of `area` there
  RangeRef area;                     // (whole columns already cut to the used range)
};

// raise_argument_type_error (registry.h) is the TypeError of the argument
// rule, also for a check a function makes itself (a text parameter that also
// takes numbers but refuses an absent value).

// Converts `raw` to the parameters of `desc`; throws CallError(kType) as the
// argument rule says (and, for an error argument, an internal exception that
// call_function turns into that error: call it through call_function).
Args bind_arguments(const FunctionSpec& desc, const std::vector<RawArg>& raw);
// The same, taking the ranges' cells over rather than copying them.
Args bind_arguments(const FunctionSpec& desc, std::vector<RawArg>&& raw);

// Binds and calls; a CallError or any other exception becomes an error value
// through failure_value() (host/calc/cell_error.h); an unknown name #NAME?
// ("unknown function: NAME", or for a chart function outside this system the
// text of outside_functions.h). A function that reaches outside the workbook
// is refused (reaching_out_refused()) unless ctx.may_reach_out(). A stream returned by a function declared
// `network` is marked as such.
CallResult call_function(CallContext& ctx, const std::string& name, const std::vector<RawArg>& raw);
CallResult call_function(CallContext& ctx, const std::string& name, std::vector<RawArg>&& raw);
// The same for a function already looked up: `fn` is
// Registry::global().function(name), null for a name it does not know.
CallResult call_function(CallContext& ctx, const FunctionSpec* fn, const std::string& name,
                         std::vector<RawArg>&& raw);

// What a cell calling a function that reaches outside the workbook shows when
// the workbook is not trusted: #VALUE! "PermissionError: ..." naming the
// function and the rule. Nothing of the function runs.
Value reaching_out_refused(const std::string& name);

// The text shown for an error result, e.g. "#VALUE! TypeError: ...".
std::string describe_error(const Value& error_value);

}  // namespace bx
