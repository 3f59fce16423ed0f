// The binding layer's registry: worksheet functions and workbook commands by
// name, as each plug-in module declares them in its one registration table.
//
// A module's table row gives the formula name, the parameters with their
// kinds and defaults, a one-line description, an example formula and the C++
// handler. The binding layer (host/calc/binding.h) converts formula arguments to
// the declared kinds before the handler runs, so handlers get typed values
// and never parse raw cells.
//
// Registration happens on the host thread while modules load; lookups are
// read-only afterwards and may come from any thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/cell_array.h"
#include "core/data_table.h"
#include "core/status.h"
#include "core/value.h"

namespace bx {

class CallContext;
class Stream;
class Workbook;

// How a formula argument reaches a parameter.
enum class ParamKind {
  kAny,     // no annotation: a single cell's value unchanged; a multi-cell range as a CellArray
  kValue,   // a single value; a multi-cell range is refused
  kStr,     // "str": a text only (type error otherwise)
  kInt,     // "int": an integer; a whole-number cell (3.0) counts, 3.5, texts and bools are refused
  kFloat,   // "float": any number, converted to double
  kBool,    // "bool": any value, used by its truth value
  kArray,   // "xlo.Array()": always a CellArray of the cells exactly as referenced (1x1 for one value)
  kCells,   // the same as kArray
  kTable,   // a data table: the range's first row is the header, the rows after
            // the data are dropped (DataTable::drop_rows_after_data)
  kList,    // "list"/"list[str]": a range's cells (row-major, empties dropped) or one value as a 1-list
  kColumn,  // no annotation, names a column of a table: one cell's value, made the name the table gives a
            // header cell showing it (column_name: a text as it is, 2021 -> "2021", 2.5 -> "2.5"); a
            // range of more than one cell is refused with the argument rule's TypeError
  kTitle,   // a text a page shows (a title, a unit): one cell's value as its cell shows it under its
            // number format (0.25 formatted 0% -> "25%"; a value of no cell, or a format not read, as
            // column_name gives it): a text as it is, an empty cell or "" no text (""), 2021 -> "2021",
            // 2.5 -> "2.5"; an error is the
            // call's error; a range of more than one cell is refused with the argument rule's TypeError
            // ("expected a single value")
  kRange,   // the reference itself (sheet + area), for functions that need addresses
  kRest,    // an open parameter list: every further argument, each as kAny
};

struct ParamSpec {
  std::string name;
  ParamKind kind = ParamKind::kAny;
  // Set when the parameter is optional: the default used when the argument is
  // omitted. An empty Value means Python's None.
  std::optional<Value> default_value;
  // For kStr/kList: whether None (an empty argument or no value) is accepted.
  bool none_ok = false;
};

// A range reference passed to a kRange parameter.
struct RangeArg {
  std::string sheet;  // sheet name (never empty once bound)
  int r0 = 0, c0 = 0, r1 = 0, c1 = 0;
};

// One converted argument.
using Arg = std::variant<Value, CellArray, DataTable, RangeArg, std::vector<Value>>;

// Readers of one converted argument of a parameter that takes either shape
// (kAny, kRest): the single value, or the cells of a multi-cell range.
inline const Value* single_value(const Arg& a) { return std::get_if<Value>(&a); }
inline const CellArray* cell_array(const Arg& a) { return std::get_if<CellArray>(&a); }
// The single value, or an empty value (None) for a range.
inline Value value_or_none(const Arg& a) {
  if (auto* v = single_value(a)) return *v;
  return Value();
}
// Python's type name of an argument as a function body sees it: the value's,
// or "list" for a range.
inline std::string arg_type_name(const Arg& a) {
  if (auto* v = single_value(a)) return std::string(py_type_name(*v));
  return "list";
}
// Python truth value of an argument (a range is a list: true unless empty).
inline bool arg_truthy(const Arg& a) {
  if (auto* v = single_value(a)) return v->truthy();
  if (auto* c = cell_array(a)) return !c->empty();
  return true;
}
// "Counts as empty" as Python's `not x`: "", None, 0, False, an empty list.
inline bool arg_counts_as_empty(const Arg& a) {
  if (auto* v = single_value(a)) return !v->truthy() && !v->is_error();
  if (auto* c = cell_array(a)) return c->empty();
  return false;
}

// The TypeError of the argument rule:
// "Argument 'NAME' has incorrect type (expected EXPECTED, got GOT)".
[[noreturn]] void raise_argument_type_error(std::string_view name, std::string_view expected, std::string_view got);

// The converted arguments of one call, by parameter position. A typed reader
// asked for what the argument is not (value() of a range given to a
// parameter without annotation, str() of a number) raises the argument
// rule's TypeError naming the parameter, never an internal error.
class Args {
 public:
  Args() = default;
  explicit Args(std::vector<Arg> args, std::vector<bool> given, std::vector<std::string> names = {})
      : args_(std::move(args)), given_(std::move(given)), names_(std::move(names)) {}

  std::size_t size() const { return args_.size(); }
  // Whether the caller supplied the argument (false: the default applies).
  bool given(std::size_t i) const { return i < given_.size() && given_[i]; }

  const Arg& raw(std::size_t i) const { return args_.at(i); }
  // Typed access. The parameter's kind decides what it holds; anything else
  // is the TypeError above.
  const Value& value(std::size_t i) const {
    if (auto* v = std::get_if<Value>(&args_.at(i))) return *v;
    refuse(i, "a single value");
  }
  const std::string& str(std::size_t i) const {
    const Value& v = value(i);
    if (!v.is_text()) refuse(i, "str");
    return v.as_text();
  }
  bool is_none(std::size_t i) const { auto* v = std::get_if<Value>(&args_.at(i)); return v && v->is_empty(); }
  std::int64_t integer(std::size_t i) const {
    const Value& v = value(i);
    if (!v.is_int()) refuse(i, "int");
    return v.as_int();
  }
  double number(std::size_t i) const {
    const Value& v = value(i);
    if (!v.is_numeric() && !v.is_bool()) refuse(i, "float");
    return v.as_number();
  }
  bool flag(std::size_t i) const { return value(i).truthy(); }
  const CellArray& array(std::size_t i) const { return held<CellArray>(i, "a range"); }
  const DataTable& table(std::size_t i) const { return held<DataTable>(i, "a table"); }
  const RangeArg& range(std::size_t i) const { return held<RangeArg>(i, "range"); }
  const std::vector<Value>& list(std::size_t i) const { return held<std::vector<Value>>(i, "list"); }
  // For kAny parameters: a CellArray when a multi-cell range was passed.
  bool is_array(std::size_t i) const { return std::holds_alternative<CellArray>(args_.at(i)); }
  // For kRest: the extra arguments after the last named parameter.
  const std::vector<Arg>& rest() const { return rest_; }
  void set_rest(std::vector<Arg> rest) { rest_ = std::move(rest); }

 private:
  template <class T>
  const T& held(std::size_t i, std::string_view expected) const {
    if (auto* x = std::get_if<T>(&args_.at(i))) return *x;
    refuse(i, expected);
  }
  // The argument rule's TypeError for argument i: its parameter's name, the
  // type expected and the type (as arg_type_name) given.
  [[noreturn]] void refuse(std::size_t i, std::string_view expected) const;

  std::vector<Arg> args_;
  std::vector<bool> given_;
  std::vector<std::string> names_;  // the parameters', by position
  std::vector<Arg> rest_;
};

// What a function hands back to its calling cell.
//  - Value: written to the cell (errors as error values).
//  - CellArray: spilled from the calling cell right and down.
//  - DataTable: written as header row + records (like "PDFrame(index=False)").
//  - Stream: a progress stream; each yielded value replaces the cell's value.
using CallResult = std::variant<Value, CellArray, DataTable, std::shared_ptr<Stream>>;

using FunctionHandler = std::function<CallResult(CallContext&, const Args&)>;

// What the functions that reach outside the workbook do, as the messages
// about trust name it ("cells that " + this).
inline constexpr char kReachingOutDeeds[] =
    "send mail, send cells to a language-model service, write or download files, run programs, drive a browser or "
    "schedule desktop notices";

struct FunctionSpec {
  std::string name;             // formula name, e.g. "bc_sankey", "regexExtract"
  std::vector<ParamSpec> params;
  std::string description;      // one line
  std::string example;          // an example formula, e.g. "=regexExtract(\"a1b22\",\"\\d+\")"
  FunctionHandler handler;
  bool volatile_ = false;       // recalculated on every calc (e.g. NOW-like)
  // The function's stream talks to the network (downloads, chat, mail): a
  // recalculation runs at most `net.max_streams` such streams at once.
  bool network = false;
  // The function reaches outside the workbook on the user's behalf: sends
  // mail, sends cells to a language-model service (with the user's key),
  // writes or downloads files, runs programs, fetches from any address,
  // drives a browser or acts on the desktop after the run (notices). In a
  // workbook calculation it runs only when the
  // user trusts the workbook (host/trust.h); otherwise the cell shows the
  // PermissionError of reaching_out_refused() and nothing is done.
  bool reaches_out = false;
  // The function acts outside the workbook: it writes or opens a page or a
  // file, sends, asks a server, runs a program or schedules something. A
  // calculation calls it at most once, after every cell it reads holds its
  // final value (host/calc/recalc.h). Every function that reaches out or
  // talks to the network acts (Registry::add_function marks them).
  bool acts = false;
  // The function always gives one value (a status text, a path, an answer;
  // a picture placed over its cell), never an array or a table, and a
  // stream of it yields only single values. Its result can never take
  // another cell, so nothing it gives moves what other formulas read but
  // its own cell (host/calc/may_move.h). A function that may give more
  // must not set it.
  bool one_value = false;
  // The function gives one column (rows of one value each, as the
  // generating requests do), never wider: its result lies in its own
  // column.
  bool one_column = false;
  // The function reads error values itself. Otherwise an error value given as
  // the whole argument to a parameter of any kind, tables and arrays
  // included (not a cell of a multi-cell range, and not to a "str" or "int"
  // parameter, which refuse it with their type error) is the call's result:
  // the function does not run.
  bool takes_errors = false;
  // The function reads its table and array parameters cell by cell
  // (DataTable::cells, CellArray::cell), never as vectors of Values: ranges
  // reach them packed where their cells allow (see TableColumn), half the
  // memory of cells as Values.
  bool packed_ranges = false;
  // Each table parameter must hold at least one row under its header: a
  // table of only its header row (or of rows after the data only) is refused
  // with a ValueError naming the range, once every argument has passed the
  // argument rule, and the function does not run. Each list parameter (the
  // columns to draw) must name at least one: a blank range is refused the
  // same way. What draws a page from a table sets it, so that no blank page
  // is written and reported as drawn.
  bool tables_need_rows = false;
};

// A module's function table with the named functions marked as reading
// their ranges cell by cell (FunctionSpec::packed_ranges).
inline std::vector<FunctionSpec> reading_packed_ranges(std::vector<FunctionSpec> table,
                                                       std::initializer_list<std::string_view> names) {
  for (auto& f : table)
    for (std::string_view n : names)
      if (f.name == n) f.packed_ranges = true;
  return table;
}

// A module's function table with the named functions marked as giving one
// value, never spilling (FunctionSpec::one_value).
inline std::vector<FunctionSpec> giving_one_value(std::vector<FunctionSpec> table,
                                                  std::initializer_list<std::string_view> names) {
  for (auto& f : table)
    for (std::string_view n : names)
      if (f.name == n) f.one_value = true;
  return table;
}

// A workbook command (a macro command): runs on the host thread with access
// to the application; reports through the application's services.
class CommandContext;
using CommandHandler = std::function<void(CommandContext&)>;

struct CommandSpec {
  std::string name;  // registered under its own name, e.g. "create_index_sheet"
  std::string description;
  CommandHandler handler;
  // Whether a run of the command on `book` as it is now (its active sheet)
  // may change the book; unset: every run may. A run whose work lies
  // outside the book (a picture written, files renamed) says no: its caller
  // neither refuses it for a book it could not save, nor saves the book
  // after it.
  std::function<bool(const Workbook& book)> changes_book;
};

// Whether the run of `command` on `book` may change the book.
inline bool command_changes_book(const CommandSpec& command, const Workbook& book) {
  return !command.changes_book || command.changes_book(book);
}

// A program entry a module offers to the `brivex` command line as a
// subcommand (`brivex dialog ...`, `brivex quotes ...`, `brivex update`): it
// gets the arguments after the subcommand and returns the exit code (2 with
// its usage on stderr for arguments it cannot use). `brivex --help` lists
// every entry with its usage; `brivex NAME --help` adds its help text.
struct EntrySpec {
  std::string name;
  std::string description;  // one line
  std::function<int(const std::vector<std::string>& args)> run;
  std::string usage;  // the arguments after the name, e.g. "[SYMBOL...] [--seconds N]"
  // Further help (options, accepted values), asked for when --help is shown;
  // may be empty.
  std::function<std::string()> help;
};

// A sheet a module contributes to the example workbook of `brivex demo`:
// its rows of values (row 0 first, from A1) and formulas placed on it
// ("=regexExtract(A2,\"\\d+\")" at row, column, 0-based).
struct DemoSheet {
  std::string name;
  std::vector<std::vector<Value>> rows;
  struct Formula {
    int row = 0, col = 0;
    std::string text;
  };
  std::vector<Formula> formulas;
};

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;  // its index points into its own map
  Registry& operator=(const Registry&) = delete;

  // The process-wide registry used by the host and modules.
  static Registry& global();

  // Adds or replaces (a later registration of the same name wins, logged).
  void add_function(FunctionSpec desc);
  void add_command(CommandSpec desc);

  // Case-insensitive lookup, as spreadsheet function names are; nullptr when absent.
  const FunctionSpec* function(const std::string& name) const;
  const CommandSpec* command(const std::string& name) const;

  std::vector<const FunctionSpec*> functions() const;  // sorted by name
  std::vector<const CommandSpec*> commands() const;    // in registration order

  // Adds a subcommand. Throws std::invalid_argument (so the module fails to
  // load) when another module already registered the name: no module
  // replaces another's entry.
  void add_entry(EntrySpec desc);
  const EntrySpec* entry(const std::string& name) const;
  std::vector<const EntrySpec*> entries() const;  // sorted by name

  void add_demo_sheet(DemoSheet sheet) { demo_sheets_.push_back(std::move(sheet)); }
  const std::vector<DemoSheet>& demo_sheets() const { return demo_sheets_; }

  // Which module registered a name ("cellwords", ...), empty when unknown.
  std::string module_of(const std::string& name) const;
  void set_current_module(std::string module) { current_module_ = std::move(module); }

 private:
  std::map<std::string, FunctionSpec> functions_;  // key: upper-case name
  // functions_ hashed by its keys, for the look-up every call of a formula makes
  std::unordered_map<std::string_view, const FunctionSpec*> function_index_;
  std::map<std::string, std::string> function_module_;
  std::vector<CommandSpec> commands_;
  std::map<std::string, EntrySpec> entries_;
  std::vector<DemoSheet> demo_sheets_;
  std::string current_module_;
};

// Helper for registration tables: a required parameter / an optional one.
inline ParamSpec req(std::string name, ParamKind kind = ParamKind::kAny) { return {std::move(name), kind, std::nullopt, false}; }
inline ParamSpec opt(std::string name, ParamKind kind, Value def, bool none_ok = false) {
  return {std::move(name), kind, std::move(def), none_ok};
}

}  // namespace bx

// ---- Plug-in entry point ---------------------------------------------------
// Every plug-in module defines exactly one
//   BRIVEX_MODULE(cellwords) { registry.add_function(...); ... }
// The host dlopens "lib<name>.so" and calls brivex_module_init once on its
// thread; the body registers the module's table. Throwing from the body makes
// the load fail with that message and registers nothing further.
// Tests that link a module directly call bx::modules::register_<name>(reg).
#define BRIVEX_MODULE(NAME)                                                                      \
  namespace bx::modules {                                                                        \
  void register_##NAME(::bx::Registry& registry);                                                \
  }                                                                                              \
  extern "C" __attribute__((visibility("default"))) const char* brivex_module_name() { return #NAME; } \
  extern "C" __attribute__((visibility("default"))) void brivex_module_init(::bx::Registry& r) {  \
    ::bx::modules::register_##NAME(r);                                                           \
  }                                                                                              \
  void ::bx::modules::register_##NAME(::bx::Registry& registry)
