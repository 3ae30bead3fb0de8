/*
 * Derives the key layout from the work table's column definitions and turns a work record's stored
 * bytes into its key and mark. The constructor places the five parts end to end in key order. It
 * also caches how the income kind column stores 1, 2 and 22, so KeyOfRecord, MarkOfRecord and
 * ClearsBenefitCode compare cached bytes instead of reading values.
 */
#include "merge/match_rule.h"

#include <cstring>

#include "tables/field_codec.h"
#include "tables/value.h"

namespace merge {
namespace {

// Each part keeps the column's offset and width in the stored record and takes the next free place
// in the key, so parts never overlap. For example, widths 2, 2 and 8 give places 0, 2 and 4 and a
// key of 12 bytes.
MatchRule::Part PartOf(const tables::Field& field, std::size_t* at) {
  const tables::FieldDef& column = field.definition();
  MatchRule::Part part;
  part.at = *at;
  part.offset = static_cast<std::size_t>(column.offset);
  part.width = static_cast<std::size_t>(column.width);
  *at += part.width;
  return part;
}

std::string StoredInteger(const tables::Field& kind, std::int64_t value) {
  std::string stored;
  // A value the column cannot store yields an empty string, which turns kind merging off below.
  if (!kind.StoredForm(tables::Value::Integer(value), &stored)) stored.clear();
  return stored;
}

std::string_view PartIn(std::string_view record, const MatchRule::Part& part) {
  return record.substr(part.offset, part.width);
}

}  // namespace

MatchRule::MatchRule(ReportFields& work) {
  std::size_t at = 0;
  const tables::Field kind = work[Column::kOZN_DOX];
  income_kind_ = PartOf(kind, &at);
  benefit_code_ = PartOf(work[Column::kOZN_PILG], &at);
  hire_date_ = PartOf(work[Column::kD_PRIYN], &at);
  tin_ = PartOf(work[Column::kTIN], &at);
  dismissal_date_ = PartOf(work[Column::kD_ZVILN], &at);
  length_ = at;
  kind_column_ = kind.definition();
  kind_one_ = StoredInteger(kind, 1);
  kind_two_ = StoredInteger(kind, 2);
  kind_22_ = StoredInteger(kind, 22);
  kinds_one_and_two_ = !kind_one_.empty() && !kind_two_.empty();
  whole_kinds_ = tables::HoldsNumberText(kind_column_) && kind_column_.decimals == 0;
}

void MatchRule::KeyOfRecord(std::string_view record, std::string* key) const {
  // The key is sized first because every Put writes through data() at a fixed place.
  key->resize(length_);
  PutIncomeKind(PartIn(record, income_kind_), key);
  PutBytes(benefit_code_, PartIn(record, benefit_code_), key);
  PutBytes(hire_date_, PartIn(record, hire_date_), key);
  PutTin(PartIn(record, tin_), key);
  const std::string_view dismissal = PartIn(record, dismissal_date_);
  // Blanks replace such a date so that Undated, which tests only for blanks, sees no date.
  if (tables::AllBlankOrControl(dismissal)) {
    std::memset(key->data() + dismissal_date_.at, ' ', dismissal_date_.width);
  } else {
    PutBytes(dismissal_date_, dismissal, key);
  }
}

MatchRule::Mark MatchRule::MarkOfRecord(std::string_view record) const {
  return kinds_one_and_two_ && tables::SameBytes(PartIn(record, income_kind_), kind_two_) ? kKindTwo
                                                                                          : 0;
}

bool MatchRule::UndatedKey(std::string_view key, std::string* other) const {
  if (Undated(key)) return false;
  other->assign(key);
  std::memset(other->data() + dismissal_date_.at, ' ', dismissal_date_.width);
  return true;
}

bool MatchRule::ClearsBenefitCode(std::string_view record) const {
  // A whole-number column stores 22 one way only; any other is read as an integer (22.4 is 22).
  if (whole_kinds_) return tables::SameBytes(PartIn(record, income_kind_), kind_22_);
  return tables::ReadInteger(kind_column_, record.data()) == 22;
}

}  // namespace merge
