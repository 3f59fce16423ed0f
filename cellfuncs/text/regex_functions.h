// The regular-expression, split and join worksheet functions of `cellwords`:
// regexExtract, regexMatch, regexReplace, split, join.
//
// Patterns follow Python's `re` (see py_regex.h) and are compiled without
// flags. Called on the host thread by the binding layer; no state between
// calls. Errors end the call as CallError, except `split`, which prints one
// line through its diagnostics and returns its input (see split_text()).
#pragma once

#include "core/cell_array.h"
#include "core/value.h"
#include "host/calc/diagnostics.h"
#include "host/calc/registry.h"

namespace bx::text {

// All non-overlapping matches joined with `dilimiter` (the group's text with
// one capturing group); "" when `text` counts as empty or nothing matches.
// REQUIRES nothing: a `dilimiter` that is not a text is a TypeError.
Value regex_extract(const Arg& text, const Arg& regex, const Arg& dilimiter);
// Whether the pattern matches anywhere in `text`.
Value regex_match(const Arg& text, const Arg& regex);
// Every match replaced by the expanded template.
Value regex_replace(const Arg& text, const Arg& regex, const Arg& replacement);
// The parts of `text` between the separators, as one row. On any error prints
// "Error evaluating SPLIT function: <error>" through `diag` and returns `text`
// unchanged as the only item.
CallResult split_text(const Arg& text, const Arg& delimiter, bool split_each_char, bool remove_empty_text,
                      const Diagnostics& diag);
// The items of `texts` (a range row by row, or one value as its text) joined
// with `delimiter`, empty items dropped when `ignore_empty`.
Value join_texts(const Arg& delimiter, bool ignore_empty, const Arg& texts);

}  // namespace bx::text
