// How one input file's rows go into the work table, worked out once when the file's first row is
// read: for each column the work column it goes to and how (its bytes as they stand, its bytes
// once checked, or its value converted), the parts of the match key, and the money columns.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "merge/report_fields.h"
#include "merge/work_set.h"
#include "report/layout.h"
#include "tables/column_moves.h"
#include "tables/table.h"

namespace merge {

class InputPlan {
 public:
  // `input` and `work` are the report columns of `input_table` and `work_table`; `layout` is
  // where the work set keeps a key's parts. Raises tables::TableError when either table lacks
  // a key column.
  InputPlan(tables::Table& input_table, ReportFields& input, tables::Table& work_table,
            ReportFields& work, const KeyLayout& layout);

  // The row number of the current row, whose stored bytes are `row`. Raises tables::TableError
  // when it cannot be read.
  std::int64_t RowNumber(std::string_view row) const;

  // The match filter of the current row, whose stored bytes are `row`, as a value: its match
  // key, into `*key`, each part as the work table stores it and laid out as `layout` says (the
  // rule's text form is MatchFilterText). False when the work table cannot hold a
  // part exactly: then no work record takes the row. Raises tables::TableError when a key column
  // cannot be read or its value does not convert to the work column's type (an impossible date, a
  // benefit code that is no number): such a row cannot be matched.
  bool BuildMatchFilter(std::string_view row, std::string* key);
  // True when the key made last holds income kind 2 (the key holds it as 1).
  bool KindTwo() const { return kind_two_; }
  // True when the input keeps the TIN in a whole-number column, which drops its leading zeros:
  // the key then holds its digits zero-filled to the work column's width, and a new work
  // record takes the TIN from the key.
  bool TinFromNumber() const { return tin_from_number_; }

  // The current row's amounts, as counts of units of the work columns' decimals; none for a
  // money column that the input or the work table lacks, or where the input's column holds no
  // numbers (a logical or date column is no amount, whatever its letters). An amount in another
  // form than a table writes with those decimals is read through its value, exactly. Raises
  // tables::TableError when an amount cannot be read.
  void Amounts(std::string_view row, WorkSet::Amounts* amounts) const;

  // The dismissal date, for a work record that takes the row's.
  const tables::ColumnPair& dismissal_date() const { return dismissal_date_; }
  // Every input column that the work table has too, for a row that becomes a new work record.
  const tables::RecordCopy& new_record() const { return new_record_; }

 private:
  // The stored form of one key part's value (read by `value_of`) into the key. False when the
  // work column cannot hold the value exactly.
  template <typename ValueOf>
  bool PutConverted(const tables::ColumnPair& pair, const KeyLayout::Part& part, std::string* key,
                    ValueOf&& value_of);

  // The TIN of the current row as text; from a whole-number column its digits zero-filled to
  // the work column's width.
  std::string TinText() const;

  const KeyLayout& layout_;
  ReportFields& input_;
  std::optional<tables::ColumnPair> row_number_;
  tables::ColumnPair tin_;
  tables::ColumnPair benefit_code_;
  tables::ColumnPair hire_date_;
  tables::ColumnPair dismissal_date_;
  tables::ColumnPair income_kind_;
  std::array<std::optional<tables::ColumnPair>, report::kMoneyColumns.size()> money_;
  tables::RecordCopy new_record_;
  std::string converted_;
  bool kind_two_ = false;
  bool tin_from_number_ = false;
};

}  // namespace merge
