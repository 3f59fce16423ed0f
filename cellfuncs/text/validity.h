// The yes-or-no tests of `cellwords`: isURL, isDate, isEmail.
//
// isURL refuses values that are not texts (TypeError), isDate reads numbers
// as epoch seconds in local time, isEmail answers false for non-texts.
// Host thread; no state.
#pragma once

#include "core/value.h"
#include "host/calc/registry.h"

namespace bx::text {

Value is_url(const Arg& value);
// Throws OverflowError-style CallError when the number is outside what the
// platform's local-time conversion takes.
Value is_date(const Arg& value);
Value is_email(const Arg& value);

// strptime(text, format) success for the two formats isDate uses
// ("%Y-%m-%d", "%m/%d/%Y"), with Python's digit-count rules.
bool parses_as_date(const std::string& text, const char* format);

}  // namespace bx::text
