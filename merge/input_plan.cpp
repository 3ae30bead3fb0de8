/*
 * Works out once, from the input and work tables' report columns, how every row of one input file
 * is read, then reads each row into an InputRow: the match key in the work table's stored form,
 * its hash, and each money column's amount. The constructor pairs the key and money columns with
 * the work table's and drops the amounts from the new-record copy. Read calls ReadKey, then takes
 * each amount from its stored digits or, failing that, through ReadAmount. Read failures raise
 * tables::TableError through FailRead, and asterisk amounts raise Refusal, both naming the input's
 * file, column and 1-based record. converted_ is scratch storage shared by every conversion.
 */
#include "merge/input_plan.h"

#include <cstring>
#include <string>

#include "log/failure_reason.h"
#include "log/texts.h"
#include "merge/match_filter.h"
#include "merge/refusal.h"
#include "platform/codepage.h"
#include "tables/bytes.h"
#include "tables/decimal.h"
#include "tables/field_codec.h"
#include "tables/table_error.h"
#include "tables/value.h"

namespace merge {

using tables::Value;

// The key columns are paired in the initializer list, so a missing key column raises from here.
// The row number and the money columns are optional and are caught below.
InputPlan::InputPlan(tables::Table& input_table, ReportFields& input, tables::Table& work_table,
                     ReportFields& work, const MatchRule& rule)
    : input_table_(input_table),
      input_(input),
      rule_(rule),
      tin_(input[Column::kTIN], work[Column::kTIN]),
      benefit_code_(input[Column::kOZN_PILG], work[Column::kOZN_PILG]),
      hire_date_(input[Column::kD_PRIYN], work[Column::kD_PRIYN]),
      dismissal_date_(input[Column::kD_ZVILN], work[Column::kD_ZVILN]),
      income_kind_(input[Column::kOZN_DOX], work[Column::kOZN_DOX]),
      new_record_(input_table, input_table, work_table) {
  try {
    // Without this pair, RowNumber falls back to reading the column's value.
    row_number_.emplace(input[Column::kNP], work[Column::kNP]);
  } catch (const tables::TableError&) {
    // Then the row number is read through its value.
  }
  const tables::FieldDef& tin = tin_.source().definition();
  // Set only for a whole-number input column that feeds a text work column. For example, the
  // number 123 read as "123" must become "0000000123" for a width-10 work column, or its key would
  // never match a stored record.
  tin_from_number_ = tables::FieldKindOf(tin) == tables::FieldKind::kNumber && tin.decimals == 0 &&
                     tables::FieldKindOf(tin_.target().definition()) == tables::FieldKind::kText;
  for (std::size_t i = 0; i < report::kMoneyColumns.size(); ++i) {
    const Column column = report::kMoneyColumns[i];
    try {
      const tables::FieldDef& from = input[column].definition();
      const tables::FieldKind kind = tables::FieldKindOf(from);
      // A logical or a date is no amount: such a column goes into a new record like any other
      // (it cannot, and says so), and its rows cannot add it either.
      if (kind == tables::FieldKind::kLogical || kind == tables::FieldKind::kDate) continue;
      // A money column that gets an entry is dropped from the new-record copy, because the work
      // set writes its amount. A logical or date column, or one that failed, stays in the copy.
      money_[i].emplace(Money{tables::ColumnPair(input[column], work[column]),
                              kind == tables::FieldKind::kText, tables::HoldsNumberText(from),
                              work[column].definition().decimals});
      // The work set writes a new record's amounts, as it writes every sum.
      new_record_.Leave(report::ColumnName(column));
    } catch (const tables::TableError&) {
      // The rows of this file then cannot add that column: each says so in the log.
    }
  }
}

std::int64_t InputPlan::RowNumber(std::string_view row) const {
  std::int64_t np = 0;
  // The fast path reads the digits straight from the stored bytes. Otherwise the value is read,
  // and that raises when it cannot be read.
  if (row_number_ && row_number_->UnitsIn(row, &np)) return np;
  return input_[Column::kNP].AsInteger();
}

template <typename ValueOf>
bool InputPlan::PutConverted(const tables::ColumnPair& pair, const MatchRule::Part& part,
                             std::string* key, ValueOf&& value_of) {
  // On false, the part is not written: the key, reused from the previous row, may then hold stale
  // bytes there. ReadKey marks the row unmatchable in that case.
  if (!pair.target().StoredForm(value_of(pair.source()), &converted_)) return false;
  rule_.PutPart(part, converted_, key);
  return true;
}

std::string InputPlan::TinText() const {
  std::string text = tin_.source().AsString();
  const auto width = static_cast<std::size_t>(tin_.target().definition().width);
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  // Only all-digit text shorter than the width is padded: "123" with width 10 gets seven zeros.
  // Text with a sign or a space is left as it stands.
  if (tin_from_number_ && digits && text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

void InputPlan::Read(std::string_view bytes, InputRow* row) {
  using Form = RowAmounts::Form;
  ReadKey(bytes, row);
  // The hash is taken even for an unmatchable row, which MergeRow then never looks up.
  row->key_hash = WorkSet::KeyHash(row->key);
  RowAmounts& amounts = row->amounts;
  // The row is reused, so this flag must be reset here. Each branch below sets form[i] for every
  // money column.
  amounts.any_exact = false;
  for (std::size_t i = 0; i < money_.size(); ++i) {
    if (!money_[i]) {
      amounts.form[i] = Form::kNone;
    } else if (money_[i]->pair.UnitsIn(bytes, &amounts.units[i])) {
      // The usual amount: stored as the work column stores it, read on its digits.
      amounts.form[i] = Form::kUnits;
    } else {
      // Sets form[i] itself, and may raise.
      ReadAmount(bytes, i, row);
    }
  }
}

void InputPlan::ReadKey(std::string_view bytes, InputRow* row) {
  std::string* key = &row->key;
  // Each part is written at its own offset within this fixed length.
  key->resize(rule_.key_length());
  const auto text = [](const tables::Field& field) { return Value::Text(field.AsString()); };
  // Each part's bytes as they stand where they are in stored form (the usual case: most inputs
  // are written like the work table), else its value converted.
  bool possible = true;
  std::string_view stored;
  // Bytes already in the work column's stored form are copied without any conversion.
  if (tin_.StoredFormIn(bytes, &stored)) {
    rule_.PutTin(stored, key);
  } else {
    // The TIN is converted through TinText, so a whole-number TIN is zero-filled first.
    possible &= PutConverted(tin_, rule_.tin(), key,
                             [this](const tables::Field&) { return Value::Text(TinText()); });
  }
  if (benefit_code_.StoredFormIn(bytes, &stored)) {
    rule_.PutBytes(rule_.benefit_code(), stored, key);
  } else {
    possible &=
        PutConverted(benefit_code_, rule_.benefit_code(), key, [](const tables::Field& field) {
          return Value::Text(TrimControlCharacters(field.AsString()));
        });
  }
  if (hire_date_.StoredFormIn(bytes, &stored)) {
    rule_.PutBytes(rule_.hire_date(), stored, key);
  } else {
    possible &= PutConverted(hire_date_, rule_.hire_date(), key, text);
  }
  if (dismissal_date_.StoredFormIn(bytes, &stored)) {
    rule_.PutBytes(rule_.dismissal_date(), stored, key);
  } else {
    possible &= PutConverted(dismissal_date_, rule_.dismissal_date(), key, text);
  }
  // Reset because the row is reused; the mark stays 0 when the income kind cannot be stored.
  row->mark = 0;
  if (income_kind_.StoredFormIn(bytes, &stored)) {
    row->mark = rule_.PutIncomeKind(stored, key);
  } else if (income_kind_.target().StoredForm(Value::Integer(income_kind_.source().AsInteger()),
                                              &converted_)) {
    row->mark = rule_.PutIncomeKind(converted_, key);
  } else {
    possible = false;
  }
  // One part that cannot be held makes the whole row unmatchable, and MergeRow appends it as a new
  // record instead.
  row->matchable = possible;
}

void InputPlan::ReadAmount(std::string_view bytes, std::size_t i, InputRow* row) const {
  using Form = RowAmounts::Form;
  const Money& money = *money_[i];
  RowAmounts& amounts = row->amounts;
  const tables::FieldDef& column = money.pair.source().definition();
  const std::string_view raw =
      bytes.substr(static_cast<std::size_t>(column.offset), static_cast<std::size_t>(column.width));
  // Asterisks are checked only in text or N/F columns, and are refused before parsing, so they are
  // never taken as blank or as an error.
  if ((money.text || money.number_text) && tables::HoldsOnlyAsterisks(raw)) {
    RefuseAsterisks(*row, column, raw);
  }
  std::optional<tables::Decimal> value;
  try {
    // Number text in a character column takes a comma as the decimal point only where the
    // digits after it fit the work column's decimals, as writing it there would: "1,000" is a
    // thousand with a separator, not 1.
    value = money.text ? tables::ParseDecimalField(raw, money.work_decimals)
                       : tables::ReadDecimal(column, bytes.data());
  } catch (const tables::ValueError& error) {
    // FailRead never returns, so value stays unset only where the parse gave no number.
    FailRead(column, error.what());
  }
  // An empty field adds nothing and is recorded as blank.
  if (!value) {
    amounts.form[i] = Form::kBlank;
  } else if (UnitsAt(*value, money.work_decimals, &amounts.units[i])) {
    amounts.form[i] = Form::kUnits;
  } else {
    amounts.exact[i] = *value;
    amounts.form[i] = Form::kExact;
    amounts.any_exact = true;
  }
}

std::string_view InputPlan::Tin(const InputRow& row, std::string* decoded) const {
  const MatchRule::Part& part = rule_.tin();
  const std::string_view tin =
      tables::TrimTrailing(std::string_view(row.key).substr(part.at, part.width));
  // The key's TIN is used only when it holds the value whole and plain. Otherwise the value is
  // read again, which can raise; RowFacts and RefuseAsterisks catch that.
  if (row.matchable && platform::IsAscii(tin)) return tin;
  *decoded = input_[Column::kTIN].AsString();
  return *decoded;
}

void InputPlan::FailRead(const tables::FieldDef& column, const std::string& reason) const {
  // CurrentRecord counts from zero; messages give the record number counted from one.
  const std::int64_t record = std::int64_t{input_table_.CurrentRecord()} + 1;
  throw tables::TableError(
      input_table_.component_name() + " '" + input_table_.FilePath() + "': column '" + column.name +
          "' of record " + std::to_string(record) + ": " + reason,
      {platform::FailureKind::kUnreadableValue, input_table_.FilePath(), column.name, record});
}

void InputPlan::RefuseAsterisks(const InputRow& row, const tables::FieldDef& column,
                                std::string_view raw) const {
  namespace reasons = texts::reasons;
  const std::int64_t record = std::int64_t{input_table_.CurrentRecord()} + 1;
  std::string decoded;
  std::string tin;
  try {
    tin = std::string(Tin(row, &decoded));
  } catch (...) {
    // A TIN that cannot be read is left out.
  }
  // The place pattern has a TIN slot only when the TIN is known. It is filled first into the
  // reason text, and the named fields are filled after that.
  std::string place = std::string(reasons::kPlaceFile) + reasons::kPlaceColumn +
                      reasons::kPlaceRecord + (tin.empty() ? "" : reasons::kPlaceTin);
  // The quoted text runs from the first asterisk, with trailing padding trimmed.
  const std::string stars(tables::TrimTrailing(raw).substr(raw.find('*')));
  const std::string line =
      runlog::FillText(runlog::FillText(reasons::kAmountOfAsterisks, {{"place", place}}),
                       {{"file", input_table_.FilePath()},
                        {"column", column.name},
                        {"record", std::to_string(record)},
                        {"tin", tin},
                        {"text", stars}});
  // The Refusal carries the user's line and a technical line, separated by a newline.
  throw Refusal(line + "\n" + input_table_.component_name() + " '" + input_table_.FilePath() +
                "': column '" + column.name + "' of record " + std::to_string(record) + ": '" +
                stars + "' is an unknown number: an empty number, or one too wide for its field " +
                "when it was written");
}

}  // namespace merge
