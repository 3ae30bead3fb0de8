#include "merge/input_plan.h"

#include <cstring>
#include <string>

#include "merge/match_filter.h"
#include "tables/bytes.h"
#include "tables/decimal.h"
#include "tables/table_error.h"
#include "tables/value.h"

namespace merge {

using tables::Value;

InputPlan::InputPlan(tables::Table& input_table, ReportFields& input, tables::Table& work_table,
                     ReportFields& work, const KeyLayout& layout)
    : layout_(layout),
      input_(input),
      tin_(input[Column::kTIN], work[Column::kTIN]),
      benefit_code_(input[Column::kOZN_PILG], work[Column::kOZN_PILG]),
      hire_date_(input[Column::kD_PRIYN], work[Column::kD_PRIYN]),
      dismissal_date_(input[Column::kD_ZVILN], work[Column::kD_ZVILN]),
      income_kind_(input[Column::kOZN_DOX], work[Column::kOZN_DOX]),
      new_record_(input_table, input_table, work_table) {
  try {
    row_number_.emplace(input[Column::kNP], work[Column::kNP]);
  } catch (const tables::TableError&) {
    // Then the row number is read through its value.
  }
  const tables::FieldDef& tin = tin_.source().definition();
  tin_from_number_ = tables::KindOf(tin) == tables::FieldKind::kNumber && tin.decimals == 0 &&
                     tables::KindOf(tin_.target().definition()) == tables::FieldKind::kText;
  for (std::size_t i = 0; i < report::kMoneyColumns.size(); ++i) {
    const Column column = report::kMoneyColumns[i];
    try {
      const tables::FieldKind kind = tables::KindOf(input[column].definition());
      // Its rows cannot add such a column either; a text column may hold amounts as text.
      if (kind == tables::FieldKind::kLogical || kind == tables::FieldKind::kDate) continue;
      money_[i].emplace(input[column], work[column]);
    } catch (const tables::TableError&) {
      // The rows of this file then cannot add that column: each says so in the log.
    }
  }
}

std::int64_t InputPlan::RowNumber(std::string_view row) const {
  std::int64_t np = 0;
  if (row_number_ && row_number_->UnitsIn(row, &np)) return np;
  return input_[Column::kNP].AsInteger();
}

template <typename ValueOf>
bool InputPlan::PutConverted(const tables::ColumnPair& pair, const KeyLayout::Part& part,
                             std::string* key, ValueOf&& value_of) {
  if (!pair.target().StoredForm(value_of(pair.source()), &converted_)) return false;
  layout_.Put(part, converted_, key);
  return true;
}

std::string InputPlan::TinText() const {
  std::string text = tin_.source().AsString();
  const auto width = static_cast<std::size_t>(tin_.target().definition().width);
  const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (tin_from_number_ && digits && text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

bool InputPlan::BuildMatchFilter(std::string_view row, std::string* key) {
  key->resize(layout_.length);
  const auto text = [](const tables::Field& field) { return Value::Text(field.AsString()); };
  // Each part's bytes as they stand where they are in stored form (the usual case: most inputs
  // are written like the work table), else its value converted.
  bool possible = true;
  std::string_view stored;
  if (tin_.StoredFormIn(row, &stored)) {
    layout_.PutTin(stored, key);
  } else {
    possible &= PutConverted(tin_, layout_.tin, key,
                             [this](const tables::Field&) { return Value::Text(TinText()); });
  }
  if (benefit_code_.StoredFormIn(row, &stored)) {
    layout_.PutBytes(layout_.benefit_code, stored, key);
  } else {
    possible &=
        PutConverted(benefit_code_, layout_.benefit_code, key, [](const tables::Field& field) {
          return Value::Text(TrimControlCharacters(field.AsString()));
        });
  }
  if (hire_date_.StoredFormIn(row, &stored)) {
    layout_.PutBytes(layout_.hire_date, stored, key);
  } else {
    possible &= PutConverted(hire_date_, layout_.hire_date, key, text);
  }
  if (dismissal_date_.StoredFormIn(row, &stored)) {
    layout_.PutBytes(layout_.dismissal_date, stored, key);
  } else {
    possible &= PutConverted(dismissal_date_, layout_.dismissal_date, key, text);
  }
  if (income_kind_.StoredFormIn(row, &stored)) {
    kind_two_ = layout_.PutKind(stored, key);
  } else if (income_kind_.target().StoredForm(Value::Integer(income_kind_.source().AsInteger()),
                                              &converted_)) {
    kind_two_ = layout_.PutKind(converted_, key);
  } else {
    possible = false;
  }
  return possible;
}

void InputPlan::Amounts(std::string_view row, WorkSet::Amounts* amounts) const {
  using Form = WorkSet::AmountForm;
  amounts->any_exact = false;
  for (std::size_t i = 0; i < money_.size(); ++i) {
    if (!money_[i]) {
      amounts->form[i] = Form::kNone;
    } else if (money_[i]->UnitsIn(row, &amounts->units[i])) {
      amounts->form[i] = Form::kUnits;
    } else {
      // Another form or other decimals: read once, here, as its exact value.
      amounts->exact[i] = money_[i]->source().AsDecimal();
      amounts->form[i] = Form::kExact;
      amounts->any_exact = true;
    }
  }
}

}  // namespace merge
