// The match rule's text form in the table filter language, for tests: given the
// text made from a row, the work table selects exactly the records that the rule itself
// (merge/match_rule.h, through the work set's index) takes the row into. The merge applies the
// rule, never the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "merge/report_fields.h"

namespace merge {

// The values of one input row that decide its match, as the row holds them.
struct MatchKey {
  std::string tin;               // TIN as read, not trimmed
  std::int64_t income_kind = 0;  // OZN_DOX
  std::string hire_date;         // D_PRIYN as text, "" when blank
  std::string dismissal_date;    // D_ZVILN as text, "" when blank
  std::string benefit_code;      // OZN_PILG as text, trimmed of characters up to blank
};

// `text` without its leading and trailing characters of code 32 or less (blanks, controls).
std::string TrimControlCharacters(std::string_view text);

// Reads the match key of the input table's current row. Raises tables::TableError when a
// column is missing or unreadable.
MatchKey ReadMatchKey(ReportFields& input);

// The rule in the table filter language, for tests: the work table, given this
// text as its filter, selects exactly the records that WorkSet::FindAll gives for the row. Values
// are placed so that they match only identical values: a quote inside a text constant is doubled,
// a trailing '*' is doubled so that it is not taken as a prefix wildcard, and a benefit code
// that is not a plain number is quoted.
std::string MatchFilterText(const MatchKey& key);

}  // namespace merge
