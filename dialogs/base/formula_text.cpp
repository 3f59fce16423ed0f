/*
 * Builds the argument texts that dialogs put into a formula call. A typed value becomes either a
 * bare reference or a quoted text constant, and a typed count becomes plain ASCII digits. Option
 * lists are filtered by Unicode lower-case containment. reference_arg is the gate: title_arg and
 * cell_title_arg fall back to quote_arg whenever it, or the one-cell check, refuses the text.
 */
#include "dialogs/base/formula_text.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <climits>
#include <cmath>

#include "core/py_number.h"
#include "host/book/a1.h"

namespace bx::panel {

std::string quote_arg(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Doubling each quote keeps the argument one text: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

bool is_reference_text(std::string_view text) {
  if (text.empty()) return false;
  auto ref = parse_reference(text);
  return ref.ok() && ref->areas.size() == 1;
}

std::optional<std::string> reference_arg(std::string_view text) {
  const bool eq = !text.empty() && text.front() == '=';
  const bool dollar = !text.empty() && text.front() == '$';
  const bool sheet = text.find('!') != std::string_view::npos;
  // Without one of these markers a text is never read as a reference, so A1-like words such as
  // key1 stay texts.
  if (!eq && !dollar && !sheet) return std::nullopt;
  // Only a leading '=' is stripped; a '$' belongs to the reference, so $A$1 is checked as is.
  std::string_view body = eq ? text.substr(1) : text;
  if (!is_reference_text(body)) return std::nullopt;
  return std::string(body);
}

std::string title_arg(std::string_view text) {
  if (auto ref = reference_arg(text)) return *ref;
  return quote_arg(text);
}

std::optional<std::string> cell_reference_arg(std::string_view text) {
  auto ref = reference_arg(text);
  if (!ref) return std::nullopt;
  auto parsed = parse_reference(*ref);
  // Re-parses the bare reference to refuse a range: $A$1:$B$2 is one area but not a single cell.
  if (!parsed.ok() || parsed->areas.size() != 1 || !parsed->areas.front().single_cell()) return std::nullopt;
  return ref;
}

std::string cell_title_arg(std::string_view text) {
  if (auto ref = cell_reference_arg(text)) return *ref;
  return quote_arg(text);
}

std::string compose_formula(std::string_view function_name, const std::vector<std::string>& args) {
  std::string out = "=";
  out += function_name;
  out += '(';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    out += args[i];
  }
  out += ')';
  return out;
}

std::optional<long long> parse_int_text(std::string_view text) {
  if (auto n = parse_py_int(text)) return static_cast<long long>(*n);
  return std::nullopt;
}

std::optional<std::string> whole_number_arg(std::string_view text) {
  auto digits = py_int_digits(text);
  if (!digits) return std::nullopt;
  static const std::string kMax = "9007199254740991";  // 2^53 - 1
  const bool neg = digits->front() == '-';
  const std::string_view magnitude = std::string_view(*digits).substr(neg ? 1 : 0);
  // Compares digit strings rather than numbers, so input of any length works: a 17-digit
  // magnitude, or 16 digits above kMax, clamps to kMax with its sign kept.
  if (magnitude.size() > kMax.size() || (magnitude.size() == kMax.size() && magnitude > kMax))
    return (neg ? "-" : "") + kMax;
  return digits;
}

std::string header_text(const Value& v) { return column_name(v); }

std::string lower_text(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale gives language-neutral case mapping, so É lowers to é whatever the user's
  // locale.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<std::string> filter_options(const std::vector<std::string>& options, std::string_view term) {
  std::string t = lower_text(term);
  // An empty lowered term returns a copy of every option, keeping order and duplicates.
  if (t.empty()) return options;
  std::vector<std::string> out;
  for (const auto& o : options)
    if (lower_text(o).find(t) != std::string::npos) out.push_back(o);
  return out;
}

}  // namespace bx::panel
