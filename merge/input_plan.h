// How one input file's rows are read, worked out once when the file's first ordinary row is read:
// for each input column the one way it is read, whatever becomes of a row. The match key's
// columns give the row's key in the work table's stored form, the money columns its exact
// amounts, and every other column goes into a new work record (its bytes as they stand, its
// bytes once checked, or its value converted).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "merge/match_rule.h"
#include "merge/report_fields.h"
#include "merge/work_set.h"
#include "report/layout.h"
#include "tables/column_moves.h"
#include "tables/table.h"

namespace merge {

// One input row as the merge takes it in: read once, through the input plan, whether it then
// starts a work record or is added into one. Kept from row to row for its storage.
struct InputRow {
  // The row's match key, each part as the work table stores it (see MatchRule).
  std::string key;
  // False where the work table cannot hold a part of the key exactly: then no record takes the
  // row, and the key may not hold it whole.
  bool matchable = false;
  MatchRule::Mark mark = 0;
  // WorkSet::KeyHash of the key: the row is looked up by it, and the input's fingerprint takes
  // it in place of the key's bytes.
  std::uint64_t key_hash = 0;
  RowAmounts amounts;
};

class InputPlan {
 public:
  // `input` and `work` are the report columns of `input_table` and `work_table`; `rule` says
  // how a key is made. Raises tables::TableError when either table lacks a key column.
  InputPlan(tables::Table& input_table, ReportFields& input, tables::Table& work_table,
            ReportFields& work, const MatchRule& rule);

  // The row number of the current row, whose stored bytes are `row`. Raises tables::TableError
  // when it cannot be read.
  std::int64_t RowNumber(std::string_view row) const;

  // Reads the current row, whose stored bytes are `bytes`, into `*row`: its key and the key's
  // hash, then its amounts. A money column holds no amount (RowAmounts::Form::kNone) where the
  // input or the work table lacks it, or where it holds no numbers (a logical or date column is no
  // amount, whatever its letters). Raises tables::TableError naming the input's file, column and
  // record when a key column or an amount cannot be read, or a key value does not convert to the
  // work column's type (an impossible date, a benefit code that is no number): such a row cannot be
  // merged. Raises Refusal, naming the file, row, column and TIN, for an amount of asterisks: it
  // stands for an empty number or for one too wide for its field, and the amount is unknown.
  void Read(std::string_view bytes, InputRow* row);

  // The TIN of the row read last, `row`, as messages give it: the key's, where it holds the
  // row's text as it is (the usual digits), else the row's value decoded into `*decoded`.
  std::string_view Tin(const InputRow& row, std::string* decoded) const;

  // True when the input keeps the TIN in a whole-number column, which drops its leading zeros:
  // the key then holds its digits zero-filled to the work column's width, and a new work
  // record takes the TIN from the key.
  bool TinFromNumber() const { return tin_from_number_; }
  // The dismissal date, for a work record that takes the row's.
  const tables::ColumnPair& dismissal_date() const { return dismissal_date_; }
  // Every input column that the work table has too, but for the amounts (which the work set
  // writes), for a row that becomes a new work record.
  const tables::RecordCopy& new_record() const { return new_record_; }

 private:
  // How a money column of the input gives a row's amount.
  struct Money {
    tables::ColumnPair pair;
    bool text = false;         // a character column: number text, as a person typed it
    bool number_text = false;  // an N or F column
    int work_decimals = 0;     // of the work column
  };

  void ReadKey(std::string_view bytes, InputRow* row);
  // The amount of money column `money` where it is not stored as the work column stores it.
  void ReadAmount(std::string_view bytes, std::size_t money, InputRow* row) const;
  // The stored form of one key part's value (read by `value_of`) into the key. False when the
  // work column cannot hold the value exactly.
  template <typename ValueOf>
  bool PutConverted(const tables::ColumnPair& pair, const MatchRule::Part& part, std::string* key,
                    ValueOf&& value_of);
  // The TIN of the current row as text; from a whole-number column its digits zero-filled to
  // the work column's width.
  std::string TinText() const;
  // Raises the failure of reading column `column` of the current row for `reason`.
  [[noreturn]] void FailRead(const tables::FieldDef& column, const std::string& reason) const;
  // Raises the refusal of an amount of asterisks, `raw`, in column `column` of `row`.
  [[noreturn]] void RefuseAsterisks(const InputRow& row, const tables::FieldDef& column,
                                    std::string_view raw) const;

  tables::Table& input_table_;
  ReportFields& input_;
  const MatchRule& rule_;
  std::optional<tables::ColumnPair> row_number_;
  tables::ColumnPair tin_;
  tables::ColumnPair benefit_code_;
  tables::ColumnPair hire_date_;
  tables::ColumnPair dismissal_date_;
  tables::ColumnPair income_kind_;
  std::array<std::optional<Money>, report::kMoneyColumns.size()> money_;
  tables::RecordCopy new_record_;
  std::string converted_;
  bool tin_from_number_ = false;
};

}  // namespace merge
