// The match rule: which work record an input row is merged into. Two rows describe the same
// payment record when they have the same taxpayer, benefit code, hire date, dismissal date and
// income kind; a record without a dismissal date absorbs a row that has one, and income kinds 1
// and 2 count as one. The rule is written once, as MatchFilter and its Selects; its text form
// in the table filter language is rendered from the same key for messages and tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "merge/report_fields.h"
#include "tables/column_moves.h"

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

// The rule in the table filter language, for messages and tests: the work table, given this
// text as its filter, selects exactly the records MatchFilter::Selects accepts. Values are
// placed so that they match only identical values: a quote inside a text constant is doubled,
// a trailing '*' is doubled so that it is not taken as a prefix wildcard, and a benefit code
// that is not a plain number is quoted.
std::string MatchFilterText(const MatchKey& key);

// Where the work table keeps what the rule looks at.
class MatchColumns {
 public:
  // Looks the match columns up in the work table. Raises tables::TableError when it lacks one.
  explicit MatchColumns(ReportFields& work);

  // Where a column lies in a work record's stored bytes (tables::Table::StoredRecord).
  struct Place {
    std::size_t offset = 0;
    std::size_t width = 0;
    std::string_view In(std::string_view record) const { return record.substr(offset, width); }
  };
  Place tin;
  Place benefit_code;
  Place hire_date;
  Place dismissal_date;
  Place income_kind;
  // Income kinds 1, 2 and 22 as the work table stores them ("" where it cannot hold them).
  std::string kind_one;
  std::string kind_two;
  std::string kind_22;
  // True when the income kind column holds whole numbers (N with no decimals): each of them is
  // stored one way only.
  bool whole_kinds = false;
};

// The key columns of an input table, each paired with the work table's column of that name.
struct KeyColumns {
  // Raises tables::TableError when either table lacks one of them.
  KeyColumns(ReportFields& input, ReportFields& work);

  tables::ColumnPair tin;
  tables::ColumnPair benefit_code;
  tables::ColumnPair hire_date;
  tables::ColumnPair dismissal_date;
  tables::ColumnPair income_kind;
  // True when the input stores the key columns but the TIN as the work table does, in forms
  // where bytes equal to a work record's are in stored form themselves (dates, numbers): see
  // BuildMatchFilterAsTheyStand.
  bool parts_as_they_stand;
  // True when the TIN as it stands, without its padding, is the key in stored form wherever
  // there is one (tables::ColumnPair::TextStandsAsStored).
  bool tin_as_it_stands;
};

// One input row's key in the form the work table stores it, so that the rule compares stored
// bytes: a work record is written by the table's own codec, and a value has one stored form.
// The parts are views: of the input's current record where it stores a part as the work table
// does, else of `converted`; valid until the input moves to another row. (A filter made by
// BuildMatchFilterAsTheyStand holds parts as the row's bytes stand, in stored form or not.)
struct MatchFilter {
  MatchFilter() = default;
  MatchFilter(const MatchFilter&) = delete;
  MatchFilter& operator=(const MatchFilter&) = delete;

  std::string_view tin;             // the index key: TIN as stored, without trailing blanks
  std::string_view benefit_code;    // as stored; blanks when the row has none
  std::string_view hire_date;       // as stored; blanks when the row has none
  std::string_view dismissal_date;  // as stored; blanks when the row has none
  std::string_view income_kind;     // as stored
  std::string_view paired_kind;     // kind 2 for a row of kind 1 and the reverse; else ""
  // False when the work table cannot hold a part of the key exactly: no record matches.
  bool possible = true;
  // The parts that had to be converted to the work table's form, in the order above.
  std::array<std::string, 5> converted;

  // True when work record `record` takes the row: same TIN, benefit code and hire date; no
  // dismissal date or the row's; the row's income kind or its pair.
  bool Selects(const tables::Table& work, const MatchColumns& columns,
               tables::Table::RecordNumber record) const;
};

// Makes the match filter of the input's current row into `*filter` (its storage is reused from
// row to row). Raises tables::TableError when a column is unreadable, or a part of the key does
// not convert to its work column's type (an impossible date, a benefit code that is no number):
// such a row cannot be matched.
void BuildMatchFilter(const KeyColumns& keys, const MatchColumns& columns, MatchFilter* filter);

// BuildMatchFilter without looking at the form of the parts, for keys whose
// parts_as_they_stand: they are the bytes as they stand in `row`, the input's current record
// (tables::Table::ReadableBytes); so is the TIN where tin_as_it_stands, else it is made as
// BuildMatchFilter makes it. Bytes in stored form make the filter that BuildMatchFilter makes.
// Bytes in another form equal no work record's (the table wrote those), so a search with this
// filter finds a record only through parts it compares equal to the record's, which are in stored
// form, or a dismissal date that the record takes in. SettlesSearch tells whether the result is the
// one BuildMatchFilter's filter would give; where it is not, that filter has to be made and
// searched with. Most rows of a merge are settled at once, without the checks. Raises as
// BuildMatchFilter does for the TIN.
void BuildMatchFilterAsTheyStand(const KeyColumns& keys, const MatchColumns& columns,
                                 std::string_view row, MatchFilter* filter);

// True when a search with `filter` (made by BuildMatchFilterAsTheyStand) that found work record
// `*match`, or nothing for null, found what a search with BuildMatchFilter's filter finds: for a
// record, its dismissal date equals the row's or the row's is in stored form (the parts it
// compares equal are so, and its TIN is the row's key); for nothing, every part is in stored
// form.
bool SettlesSearch(const KeyColumns& keys, const MatchColumns& columns, const MatchFilter& filter,
                   const tables::Table& work, const tables::Table::RecordNumber* match);

}  // namespace merge
