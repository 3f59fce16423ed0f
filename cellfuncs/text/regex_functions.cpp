#include <algorithm>
#include "cellfuncs/text/regex_functions.h"

#include <cstdio>

#include "cellfuncs/text/arg_util.h"
#include "cellfuncs/text/py_regex.h"
#include "cellfuncs/text/py_text.h"
#include "core/status.h"
#include "host/calc/cell_error.h"

namespace bx::text {

const std::string& require_text(const Arg& a, const char* message_prefix) {
  if (auto* v = single_value(a); v && v->is_text()) return v->as_text();
  raise_type_error(std::string(message_prefix) + "'" + arg_type_name(a) + "'");
}

namespace {

std::shared_ptr<const PyRegex> compile_arg(const Arg& regex) {
  auto* v = single_value(regex);
  if (!v || !v->is_text()) raise_type_error("first argument must be string or compiled pattern");
  return PyRegex::cached(v->as_text());
}

const std::string& subject_text(const Arg& text) {
  return require_text(text, "expected string or bytes-like object, got ");
}

}  // namespace

Value regex_extract(const Arg& text, const Arg& regex, const Arg& dilimiter) {
  auto* d = single_value(dilimiter);
  if (!d || !d->is_text()) {
    raise_type_error("Argument 'dilimiter' has incorrect type (expected str, got " + arg_type_name(dilimiter) + ")");
  }
  if (arg_counts_as_empty(text)) return Value(std::string());
  auto re = compile_arg(regex);
  const std::string& s = subject_text(text);
  // Refused while it is built: every empty match of a 32,767-character text
  // joined by as long a delimiter would be a gigabyte.
  CellTextBuilder out;
  bool first = true;
  std::size_t groups = re->group_count();
  re->for_each(s, [&](const PyRegex::Match& m) {
    if (groups >= 2) raise_type_error("sequence item 0: expected str instance, tuple found");
    if (!first && !out.append(d->as_text())) return false;
    first = false;
    return out.append(m.group(s, groups == 1 ? 1 : 0));
  });
  return std::move(out).finish();
}

Value regex_match(const Arg& text, const Arg& regex) {
  auto re = compile_arg(regex);
  return Value(re->search(subject_text(text)));
}

Value regex_replace(const Arg& text, const Arg& regex, const Arg& replacement) {
  auto re = compile_arg(regex);
  auto* r = single_value(replacement);
  if (!r || !r->is_text()) {
    raise_type_error("expected str instance for the replacement, got '" + arg_type_name(replacement) + "'");
  }
  // A text no cell can hold is refused while it is built (a pattern that
  // matches everywhere can multiply the text by its own length).
  const std::size_t max_bytes = 3 * kMaxCellTextChars;  // a UTF-16 unit is at most 3 bytes
  std::string out = re->sub(subject_text(text), r->as_text(), max_bytes);
  if (out.size() > max_bytes)
    return Value::error(ErrorCode::kValue, "the text has over " + std::to_string(utf16_length(out)) +
                                               " characters, more than a cell holds (" +
                                               std::to_string(kMaxCellTextChars) + ")");
  return Value(std::move(out));
}

CallResult split_text(const Arg& text, const Arg& delimiter, bool split_each_char, bool remove_empty_text,
                      const Diagnostics& diag) {
  try {
    auto* d = single_value(delimiter);
    if (!d || !d->is_text()) {
      raise_type_error("escape() argument must be str, not '" + arg_type_name(delimiter) + "'");
    }
    const std::string& delim = d->as_text();
    std::vector<std::string> parts;
    const bool ascii = std::all_of(delim.begin(), delim.end(), [](char ch) { return (ch & 0x80) == 0; });
    if (!delim.empty() && (!split_each_char || ascii)) {
      // A literal delimiter, or a set of ASCII characters each of which
      // splits, cuts where it occurs, left to right, as the escaped pattern
      // would, without the pattern machine (an ASCII byte is never part of
      // another character in UTF-8).
      const std::string& s = subject_text(text);
      const std::size_t step = split_each_char ? 1 : delim.size();
      std::size_t last = 0;
      for (std::size_t at;
           (at = split_each_char ? s.find_first_of(delim, last) : s.find(delim, last)) != std::string::npos;
           last = at + step)
        parts.emplace_back(s, last, at - last);
      parts.emplace_back(s, last);
    } else {
      std::string escaped = PyRegex::escape(delim);
      auto re = PyRegex::cached(split_each_char ? "[" + escaped + "]" : escaped);
      parts = re->split(subject_text(text));
    }
    std::vector<Value> kept;
    kept.reserve(parts.size());
    for (auto& p : parts) {
      if (remove_empty_text && p.empty()) continue;
      kept.emplace_back(std::move(p));
    }
    return CellArray::row(std::move(kept));
  } catch (const std::exception& e) {
    diag.print(std::string("Error evaluating SPLIT function: ") + e.what());
    if (auto* v = single_value(text)) return CellArray::row({*v});
    if (auto* c = cell_array(text)) return *c;
    return CellArray();
  }
}

Value join_texts(const Arg& delimiter, bool ignore_empty, const Arg& texts) {
  std::vector<Value> items;
  if (auto* c = cell_array(texts)) {
    items = c->cells();
  } else if (auto* l = std::get_if<std::vector<Value>>(&texts)) {
    items = *l;
  } else if (auto* v = single_value(texts)) {
    items.emplace_back(py_str(*v));
  }
  auto* d = single_value(delimiter);
  if (!d || !d->is_text()) raise_type_error("'" + arg_type_name(delimiter) + "' object has no attribute 'join'");
  // Refused while it is built (a sheet of cells joined by a long delimiter).
  CellTextBuilder out;
  bool first = true;
  for (const auto& item : items) {
    if (ignore_empty && counts_as_empty(item)) continue;
    if (!first && !out.append(d->as_text())) break;
    if (!out.append(py_str(item))) break;
    first = false;
  }
  return std::move(out).finish();
}

}  // namespace bx::text
