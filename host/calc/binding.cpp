#include "host/calc/binding.h"
#include "host/calc/context.h"

#include <cmath>
#include <cstdio>

#include "core/status.h"
#include "host/book/number_format.h"
#include "host/book/workbook.h"
#include "host/calc/cell_error.h"
#include "host/calc/result_size.h"
#include "host/log.h"
#include "host/calc/outside_functions.h"
#include "host/run/stream.h"

namespace bx {

namespace {

[[noreturn]] void wrong_type(const ParamSpec& p, std::string_view expected, std::string_view got) {
  raise_argument_type_error(p.name, expected, got);
}

// A single value out of a raw argument: the value, or a one-cell range's cell.
const Value* single(const RawArg& a) {
  if (a.kind == RawArg::Kind::kValue) return &a.value;
  if (a.kind != RawArg::Kind::kRange) return nullptr;
  if (a.sheet) return a.area.single_cell() ? &a.sheet->value(a.area.r0, a.area.c0) : nullptr;
  if (a.cells.rows() == 1 && a.cells.cols() == 1) return &a.cells.at(0, 0);
  return nullptr;
}

std::string_view type_of(const RawArg& a) {
  if (a.kind == RawArg::Kind::kRange) {
    if (const Value* v = single(a)) return py_type_name(*v);
    return "list";
  }
  return py_type_name(a.value);
}

// A range's cells exactly as referenced (whole rows and columns were cut to
// the used area before, the same way for every range of the call); a single
// value as a 1x1 array. `own`, when given, is `a` itself, whose cells may be
// taken over. `packed`: a range's cells are packed where they allow it.
CellArray as_array(const RawArg& a, RawArg* own, bool packed = false) {
  if (a.kind == RawArg::Kind::kRange) {
    if (a.sheet) return a.sheet->read(a.area, packed);
    CellArray c = own ? std::move(own->cells) : a.cells;
    if (packed) c.pack();
    return c;
  }
  CellArray c(1, 1);
  c.at(0, 0) = a.value;
  return c;
}

Arg convert(const ParamSpec& p, const RawArg& a, RawArg* own, bool packed_ranges = false) {
  switch (p.kind) {
    case ParamKind::kAny: {
      if (const Value* v = single(a)) return *v;
      return as_array(a, own);
    }
    case ParamKind::kValue: {
      if (const Value* v = single(a)) return *v;
      wrong_type(p, "a single value", type_of(a));
    }
    case ParamKind::kColumn: {
      // The name a header cell showing this value has: `=f(T!A1:C4,2021)`
      // and a reference to the header cell 2021 both name the column "2021".
      if (const Value* v = single(a)) return Value(column_name(*v));
      wrong_type(p, "a column name", type_of(a));
    }
    case ParamKind::kTitle: {
      // What a page shows for a title cell: the text the cell shows under
      // its number format (0.25 formatted 0% is "25%"), nothing for an empty
      // cell (never "None"); a value that is no cell's, or a format not
      // read, as a header cell names it ("2021", "2024-01-31").
      if (const Value* v = single(a)) {
        if (a.kind == RawArg::Kind::kRange && a.sheet)
          if (auto shown = formatted_text(*v, a.sheet->number_format(a.area.r0, a.area.c0))) return Value(*shown);
        return Value(column_name(*v));
      }
      wrong_type(p, "a single value", type_of(a));
    }
    case ParamKind::kStr: {
      const Value* v = single(a);
      if (v && v->is_text()) return *v;
      if (v && v->is_empty() && p.none_ok) return Value();
      // A text the formula made too long for a cell is still a text: its
      // length is what went wrong, not its type.
      if (v && v->is_error() && v->as_error().text_units)
        raise_value_error("Argument '" + p.name + "': " + v->as_error().message);
      wrong_type(p, "str", type_of(a));
    }
    case ParamKind::kInt: {
      const Value* v = single(a);
      if (v && v->is_int()) return *v;
      if (v && (v->is_number() || v->is_date())) {  // a date cell counts as its serial
        double d = v->as_number();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18)
          return Value(static_cast<std::int64_t>(d));
      }
      if (v && v->is_empty() && p.none_ok) return Value();
      wrong_type(p, "int", type_of(a));
    }
    case ParamKind::kFloat: {
      const Value* v = single(a);
      if (v && (v->is_numeric() || v->is_bool())) return Value(v->as_number());
      if (v && v->is_empty() && p.none_ok) return Value();
      wrong_type(p, "float", type_of(a));
    }
    case ParamKind::kBool: {
      if (const Value* v = single(a)) return *v;
      return Value(true);  // a non-empty list is true
    }
    case ParamKind::kArray:
      return as_array(a, own, packed_ranges);
    case ParamKind::kCells:
      return as_array(a, own, packed_ranges);
    case ParamKind::kTable: {
      DataTable t = a.kind == RawArg::Kind::kRange && a.sheet ? a.sheet->read_table(a.area, packed_ranges)
                                                              : DataTable::from_cell_array(as_array(a, own));
      t.drop_rows_after_data();
      if (packed_ranges && !(a.kind == RawArg::Kind::kRange && a.sheet)) t.pack();
      return t;
    }
    case ParamKind::kList: {
      if (a.kind == RawArg::Kind::kRange) {
        std::vector<Value> out;
        if (a.sheet) {
          a.sheet->for_each_cell_in(a.area, [&](int, int, const Cell& c) {
            if (!c.value.is_empty()) out.push_back(c.value);
          });
          return out;
        }
        for (const auto& v : a.cells.cells())
          if (!v.is_empty()) out.push_back(v);
        return out;
      }
      if (a.value.is_empty() && p.none_ok) return Value();
      wrong_type(p, "list", type_of(a));
    }
    case ParamKind::kRange:
      if (a.kind == RawArg::Kind::kRange && !a.ref.sheet.empty()) return a.ref;
      wrong_type(p, "range", type_of(a));
    case ParamKind::kRest:
      break;
  }
  if (const Value* v = single(a)) return *v;
  return as_array(a, own);
}

// An error value given as the whole argument (a value, or a reference to one
// cell: a missing sheet's #REF!, 1/0, a cell showing #N/A), where the call
// stops with that error (see FunctionSpec::takes_errors); table and array
// parameters too: an error is no table. An error cell of a multi-cell
// range is data.
const Value* error_argument(ParamKind kind, const RawArg& a) {
  switch (kind) {
    case ParamKind::kStr:
    case ParamKind::kInt:
      return nullptr;  // refused with their type error
    case ParamKind::kRange:
      // The reference itself is the argument: only one that names no cells.
      return a.kind == RawArg::Kind::kValue && a.value.is_error() ? &a.value : nullptr;
    default:
      break;
  }
  const Value* v = single(a);
  return v && v->is_error() ? v : nullptr;
}

// Thrown out of bind_arguments for an error argument; call_function returns
// the value.
struct ErrorArgument {
  Value value;
};

// A table parameter given no rows under the header: the ValueError naming
// the range as the evaluator resolved it ("T!A1:C1"; whole columns cut to
// the used area), or the parameter when the table was no reference.
[[noreturn]] void refuse_empty_table(const ParamSpec& p, const RawArg& a) {
  const std::string what =
      a.kind == RawArg::Kind::kRange && !a.ref.sheet.empty()
          ? "数据区域 " + qualified_address(a.ref.sheet, RangeRef{a.ref.r0, a.ref.c0, a.ref.r1, a.ref.c1}, false)
          : "参数 " + p.name + " 的表";
  raise_value_error(what + " 没有数据行（表头下面是空的），没有可画的内容");
}

// A list parameter (the columns to draw) given a blank range: the ValueError
// naming the range, or the parameter when it was no reference.
[[noreturn]] void refuse_empty_list(const ParamSpec& p, const RawArg& a) {
  const std::string what =
      a.kind == RawArg::Kind::kRange && !a.ref.sheet.empty()
          ? "列名区域 " + qualified_address(a.ref.sheet, RangeRef{a.ref.r0, a.ref.c0, a.ref.r1, a.ref.c1}, false) +
                " 是空的（" + p.name + " 没有列名）"
          : "参数 " + p.name + " 没有列名";
  raise_value_error(what + "，没有可画的内容");
}

bool is_omitted(const RawArg& a) {
  return a.kind == RawArg::Kind::kOmitted || (a.kind == RawArg::Kind::kValue && a.value.is_empty());
}

}  // namespace

void raise_argument_type_error(std::string_view name, std::string_view expected, std::string_view got) {
  // "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
  auto cut = [](std::string_view s) { return std::string(s.substr(0, 200)); };
  raise_type_error("Argument '" + cut(name) + "' has incorrect type (expected " + cut(expected) + ", got " +
                   cut(got) + ")");
}

void Args::refuse(std::size_t i, std::string_view expected) const {
  raise_argument_type_error(i < names_.size() ? std::string_view(names_[i]) : std::string_view("*args"), expected,
                            arg_type_name(args_.at(i)));
}

namespace {

// bind_arguments; `owned`, when given, is `raw` itself, whose ranges' cells
// may be taken over.
Args bind_raw(const FunctionSpec& desc, const std::vector<RawArg>& raw, std::vector<RawArg>* owned) {
  std::size_t total = desc.params.size();
  bool has_rest = total > 0 && desc.params.back().kind == ParamKind::kRest;
  if (has_rest) --total;
  std::size_t required = 0;
  for (std::size_t i = 0; i < total; ++i)
    if (!desc.params[i].default_value) required = i + 1;
  std::size_t given = raw.size();
  // Trailing omitted arguments do not count as given.
  while (given > 0 && raw[given - 1].kind == RawArg::Kind::kOmitted) --given;

  auto count_error = [&](const char* how, std::size_t n) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", desc.name.c_str(),
                  how, n, n == 1 ? "" : "s", given);
    raise_type_error(buf);
  };
  if (given < required) count_error(required == total ? "exactly" : "at least", required);
  if (!has_rest && given > total) count_error(required == total ? "exactly" : "at most", total);

  std::vector<Arg> args;
  std::vector<bool> was_given;
  std::vector<std::string> names;
  args.reserve(total);
  was_given.reserve(total);
  names.reserve(total);
  for (std::size_t i = 0; i < total; ++i) names.push_back(desc.params[i].name);
  for (std::size_t i = 0; i < total; ++i) {
    const ParamSpec& p = desc.params[i];
    bool present = i < raw.size() && raw[i].kind != RawArg::Kind::kOmitted;
    // An optional argument left out (nothing between the commas) takes its
    // default; the empty text "" is a text like any other.
    if (p.default_value && (!present || (raw[i].kind == RawArg::Kind::kValue && raw[i].value.is_empty()))) {
      args.emplace_back(*p.default_value);
      was_given.push_back(false);
      continue;
    }
    static const RawArg kAbsent;  // an empty value
    const RawArg& a = present ? raw[i] : kAbsent;
    if (!desc.takes_errors)
      if (const Value* e = error_argument(p.kind, a)) throw ErrorArgument{*e};
    args.push_back(convert(p, a, present && owned ? &(*owned)[i] : nullptr, desc.packed_ranges));
    was_given.push_back(present && !is_omitted(a));
  }
  if (desc.tables_need_rows)
    for (std::size_t i = 0; i < total; ++i) {
      if (auto* t = std::get_if<DataTable>(&args[i]); t && t->rows() == 0)
        refuse_empty_table(desc.params[i], i < raw.size() ? raw[i] : RawArg());
      if (auto* l = std::get_if<std::vector<Value>>(&args[i]); l && l->empty())
        refuse_empty_list(desc.params[i], i < raw.size() ? raw[i] : RawArg());
    }
  Args out(std::move(args), std::move(was_given), std::move(names));
  if (has_rest) {
    std::vector<Arg> rest;
    ParamSpec any{"*args", ParamKind::kAny, std::nullopt, true};
    for (std::size_t i = total; i < raw.size(); ++i) {
      if (raw[i].kind == RawArg::Kind::kOmitted) {
        rest.emplace_back(Value());
        continue;
      }
      if (!desc.takes_errors)
        if (const Value* e = error_argument(ParamKind::kAny, raw[i])) throw ErrorArgument{*e};
      rest.push_back(convert(any, raw[i], owned ? &(*owned)[i] : nullptr));
    }
    out.set_rest(std::move(rest));
  }
  return out;
}

template <class Raw>
CallResult call(CallContext& ctx, const FunctionSpec* desc, const std::string& name, Raw&& raw) {
  if (!desc) {
    if (auto outside = outside_function_message(name)) return Value::error(ErrorCode::kName, *outside);
    return Value::error(ErrorCode::kName, "unknown function: " + name);
  }
  if (desc->reaches_out && !ctx.may_reach_out()) return reaching_out_refused(desc->name);
  try {
    Args args = bind_arguments(*desc, std::forward<Raw>(raw));
    const std::optional<Caller> caller = ctx.caller();
    HeldCells held(caller && caller->book ? caller->book->cell_count() : 0);
    CallResult r = desc->handler(ctx, args);
    // What no cell can hold (an overflow, a text over the cell limit) is the
    // result's error already here, where a formula may pass it on.
    if (auto* v = std::get_if<Value>(&r)) *v = within_cell_limits(std::move(*v));
    else if (auto* a = std::get_if<CellArray>(&r)) bound_cells(a);
    if (desc->network)
      if (auto* s = std::get_if<std::shared_ptr<Stream>>(&r); s && *s) (*s)->set_network(true);
    return r;
  } catch (const ErrorArgument& e) {
    return e.value;
  } catch (...) {
    return current_failure_value(desc->name);
  }
}

}  // namespace

Args bind_arguments(const FunctionSpec& desc, const std::vector<RawArg>& raw) { return bind_raw(desc, raw, nullptr); }

Args bind_arguments(const FunctionSpec& desc, std::vector<RawArg>&& raw) { return bind_raw(desc, raw, &raw); }

CallResult call_function(CallContext& ctx, const std::string& name, const std::vector<RawArg>& raw) {
  return call(ctx, Registry::global().function(name), name, raw);
}

CallResult call_function(CallContext& ctx, const std::string& name, std::vector<RawArg>&& raw) {
  return call(ctx, Registry::global().function(name), name, std::move(raw));
}

CallResult call_function(CallContext& ctx, const FunctionSpec* fn, const std::string& name,
                         std::vector<RawArg>&& raw) {
  return call(ctx, fn, name, std::move(raw));
}

Value reaching_out_refused(const std::string& name) {
  return Value::error(ErrorCode::kValue, "PermissionError: " + name +
                                             " was not run: this workbook is not trusted, and functions that " +
                                             kReachingOutDeeds +
                                             " run only in a workbook the user trusts (answer yes when brivex calc "
                                             "asks, or give --trust)");
}

std::string describe_error(const Value& v) {
  if (!v.is_error()) return py_str(v);
  std::string s(error_code_text(v.as_error().code));
  if (!v.as_error().message.empty()) s += " " + v.as_error().message;
  return s;
}

}  // namespace bx
