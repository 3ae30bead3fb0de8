// D columns: dates as the eight digits YYYYMMDD. The date forms that the date columns and the
// filter language share: the calendar's dates, the stored digits and dates written as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tables/value.h"

namespace tables {

// Date field bytes YYYYMMDD; eight blanks, eight '0' or eight NULs is blank. Raises ValueError
// on an impossible date.
std::optional<Date> ParseDateField(std::string_view raw);

// A date written as text: "dd.mm.yyyy" (day and month of one or two digits), "yyyymmdd" or
// "yyyy-mm-dd". Nothing when the text is no valid date.
std::optional<Date> ParseDateText(std::string_view text);

// "dd.mm.yyyy".
std::string FormatDateText(Date date);

}  // namespace tables
