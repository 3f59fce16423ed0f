// The calendar date a date argument stands for: the host's date_str_to_dt
// reading of the cell value (a date text, a date serial or a date value),
// as year, month, day and, when present, the time of day.
//
// Host thread (pure in practice). A value the host cannot read as a date
// raises that reader's error unchanged.
#pragma once

#include "cellfuncs/series/calendar.h"
#include "core/value.h"

namespace bx::series {

CalendarDate read_date(const Value& v);

}  // namespace bx::series
