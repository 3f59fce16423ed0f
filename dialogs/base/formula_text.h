// Formula text pieces the dialogs compose: quoted arguments, the title rule,
// the call text, integer reading of typed limits, and the text a header cell
// shows as a drop-down item.
//
// Pure functions; any thread. Nothing here fails: every text has a form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace bx::panel {

// `text` between double quotes, each embedded double quote doubled, so the
// argument can never close early and add arguments or calls.
std::string quote_arg(std::string_view text);

// Whether `text` is one reference (a cell or a single-area range, optionally
// sheet-qualified) such as $A$1, Sheet2!B3 or 'My Sheet'!$A$1:$B$2.
bool is_reference_text(std::string_view text);

// A typed value that is a reference written as a reference: "=" or "$"
// first, or naming its sheet with "!" (every picked address is one); the
// reference without its "=". nullopt for anything else, a bare A1-like text
// such as "key1" or "Tom2024" included (a text, not a reference).
std::optional<std::string> reference_arg(std::string_view text);

// The title rule: a typed value goes in unquoted only when it is a reference
// written as a reference (starting with "=" or "$", or naming its sheet with
// "!"); a leading "=" is dropped. Anything else ("注意!", "$100", "=A1+",
// "A1", "") becomes a quoted text constant.
std::string title_arg(std::string_view text);

// reference_arg held to one cell: "$B$2", "=A1", "Sheet2!C3"; nullopt for a
// range ("$A$1:$B$2") and for anything that is no reference written as one.
std::optional<std::string> cell_reference_arg(std::string_view text);

// The chart titles' rule: unquoted only when it is one cell written as a
// reference (cell_reference_arg), a leading "=" dropped; anything else, a
// range such as "$A$1:$B$2" included, becomes a quoted text constant (a
// title is one text: a range would hand the chart a table).
std::string cell_title_arg(std::string_view text);

// "=" + name + "(" + args joined by ", " + ")".
std::string compose_formula(std::string_view function_name, const std::vector<std::string>& args);

// Reads a whole number as Python's int() does for a text: surrounding white
// space, an optional sign, decimal digits of any script (full-width
// included), single underscores between digits. nullopt otherwise (decimal
// fractions, letters, addresses, an empty text).
std::optional<long long> parse_int_text(std::string_view text);

// A typed whole number as a formula number: what Python's int() reads
// (parse_int_text's forms, of any size) in plain ASCII digits, held to
// +-(2^53 - 1), beyond which a count or limit means "all" all the same and
// a formula number is no longer exact. nullopt when int() would refuse it.
std::optional<std::string> whole_number_arg(std::string_view text);

// The text a header cell offers as a column name: bx::column_name, the same
// text a table parameter names that column.
std::string header_text(const Value& v);

// Lower-cases every cased letter (Unicode), leaving other characters alone.
std::string lower_text(std::string_view text);

// The options, in order, whose lower-cased text contains the lower-cased
// `term`; all options when `term` is empty.
std::vector<std::string> filter_options(const std::vector<std::string>& options, std::string_view term);

}  // namespace bx::panel
