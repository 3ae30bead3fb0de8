#include "merge/match_filter.h"

#include "tables/bytes.h"
#include "tables/field_codec.h"

namespace merge {
namespace {

using tables::Value;

// A text constant of the filter language that matches exactly `value`: quotes doubled, and a
// trailing '*' doubled so that it is not read as "starts with".
void AppendLiteral(std::string* text, std::string_view value) {
  *text += '\'';
  for (char c : value) {
    *text += c;
    if (c == '\'') *text += '\'';
  }
  if (!value.empty() && value.back() == '*') *text += '*';
  *text += '\'';
}

// A benefit code is placed without quotes when it is a plain number, as numbers are written.
// Anything else (letters, blanks, operators) would change what the filter means, so it goes in
// as a quoted constant instead.
bool IsPlainNumber(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && tables::IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && tables::IsDigit(text[i])) ++i, ++digits;
  }
  return digits > 0 && i == text.size();
}

// The stored form of one part of the key in its work column: the input's bytes where both
// columns store values alike, else the stored form of the part's value, kept in `*converted`.
// False when the work column cannot hold the value exactly.
template <typename ReadValue>
bool StoredPart(const tables::ColumnPair& pair, std::string_view* part, std::string* converted,
                ReadValue&& read_value) {
  if (pair.StoredFormOf(part)) return true;
  const bool exact = pair.target().StoredForm(read_value(pair.source()), converted);
  *part = *converted;
  return exact;
}

MatchColumns::Place PlaceOf(const tables::Field& field) {
  const tables::FieldDef& column = field.definition();
  return {static_cast<std::size_t>(column.offset), static_cast<std::size_t>(column.width)};
}

// The kind that counts as the row's own: 2 for 1, 1 for 2, as the work table stores them.
void SetPairedKind(const MatchColumns& columns, MatchFilter* filter) {
  using tables::SameBytes;
  filter->paired_kind = std::string_view();
  if (!columns.kind_one.empty() && SameBytes(filter->income_kind, columns.kind_one)) {
    filter->paired_kind = columns.kind_two;
  } else if (!columns.kind_two.empty() && SameBytes(filter->income_kind, columns.kind_two)) {
    filter->paired_kind = columns.kind_one;
  }
}

}  // namespace

std::string TrimControlCharacters(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return std::string(text.substr(begin, end - begin));
}

MatchKey ReadMatchKey(ReportFields& input) {
  MatchKey key;
  key.tin = input[Column::kTIN].AsString();
  key.income_kind = input[Column::kOZN_DOX].AsInteger();
  key.hire_date = input[Column::kD_PRIYN].AsString();
  key.dismissal_date = input[Column::kD_ZVILN].AsString();
  key.benefit_code = TrimControlCharacters(input[Column::kOZN_PILG].AsString());
  return key;
}

std::string MatchFilterText(const MatchKey& key) {
  std::string text = "TIN=";
  AppendLiteral(&text, key.tin);
  text += " and ";
  if (key.benefit_code.empty()) {
    text += "OZN_PILG IS NULL";
  } else if (IsPlainNumber(key.benefit_code)) {
    text += "OZN_PILG=" + key.benefit_code;
  } else {
    text += "OZN_PILG=";
    AppendLiteral(&text, key.benefit_code);
  }
  text += " AND ";
  if (key.hire_date.empty()) {
    text += "D_PRIYN IS NULL ";
  } else {
    text += "D_PRIYN=";
    AppendLiteral(&text, key.hire_date);
  }
  text += " AND ";
  if (key.dismissal_date.empty()) {
    text += " (D_ZVILN IS NULL) ";
  } else {
    text += "((D_ZVILN IS NULL) OR (D_ZVILN=";
    AppendLiteral(&text, key.dismissal_date);
    text += "))";
  }
  text += " AND (OZN_DOX=" + std::to_string(key.income_kind);
  if (key.income_kind == 1) text += " OR OZN_DOX=2";
  if (key.income_kind == 2) text += " OR OZN_DOX=1";
  text += ")";
  return text;
}

MatchColumns::MatchColumns(ReportFields& work)
    : tin(PlaceOf(work[Column::kTIN])),
      benefit_code(PlaceOf(work[Column::kOZN_PILG])),
      hire_date(PlaceOf(work[Column::kD_PRIYN])),
      dismissal_date(PlaceOf(work[Column::kD_ZVILN])),
      income_kind(PlaceOf(work[Column::kOZN_DOX])) {
  const tables::Field kind = work[Column::kOZN_DOX];
  if (!kind.StoredForm(Value::Integer(1), &kind_one)) kind_one.clear();
  if (!kind.StoredForm(Value::Integer(2), &kind_two)) kind_two.clear();
  if (!kind.StoredForm(Value::Integer(22), &kind_22)) kind_22.clear();
  whole_kinds = kind.definition().type == 'N' && kind.definition().decimals == 0;
}

bool MatchFilter::Selects(const tables::Table& work, const MatchColumns& columns,
                          tables::Table::RecordNumber record) const {
  using tables::SameBytes;
  if (!possible) return false;
  const std::string_view bytes = work.StoredRecord(record);
  const auto stored = [&](const MatchColumns::Place& place) { return place.In(bytes); };
  // The records of one taxpayer differ mostly in income kind and dates: those go first.
  const std::string_view kind = stored(columns.income_kind);
  if (!SameBytes(kind, income_kind) && (paired_kind.empty() || !SameBytes(kind, paired_kind))) {
    return false;
  }
  if (!SameBytes(stored(columns.hire_date), hire_date)) return false;
  const std::string_view dismissal = stored(columns.dismissal_date);
  if (!SameBytes(dismissal, dismissal_date) &&
      !tables::AllBlanks(dismissal.data(), dismissal.size())) {
    return false;
  }
  return SameBytes(stored(columns.benefit_code), benefit_code) &&
         SameBytes(tables::TrimTrailing(stored(columns.tin)), tin);
}

KeyColumns::KeyColumns(ReportFields& input, ReportFields& work)
    : tin(input[Column::kTIN], work[Column::kTIN]),
      benefit_code(input[Column::kOZN_PILG], work[Column::kOZN_PILG]),
      hire_date(input[Column::kD_PRIYN], work[Column::kD_PRIYN]),
      dismissal_date(input[Column::kD_ZVILN], work[Column::kD_ZVILN]),
      income_kind(input[Column::kOZN_DOX], work[Column::kOZN_DOX]),
      parts_as_they_stand(
          benefit_code.EqualBytesAreStoredForm() && hire_date.EqualBytesAreStoredForm() &&
          dismissal_date.EqualBytesAreStoredForm() && income_kind.EqualBytesAreStoredForm()),
      tin_as_it_stands(tin.TextStandsAsStored()) {}

void BuildMatchFilter(const KeyColumns& keys, const MatchColumns& columns, MatchFilter* filter) {
  const auto text = [](const tables::Field& field) { return Value::Text(field.AsString()); };
  std::array<std::string, 5>& converted = filter->converted;
  bool possible = StoredPart(keys.tin, &filter->tin, &converted[0], text);
  filter->tin = tables::TrimTrailing(filter->tin);
  possible &= StoredPart(keys.benefit_code, &filter->benefit_code, &converted[1],
                         [](const tables::Field& field) {
                           return Value::Text(TrimControlCharacters(field.AsString()));
                         });
  possible &= StoredPart(keys.hire_date, &filter->hire_date, &converted[2], text);
  possible &= StoredPart(keys.dismissal_date, &filter->dismissal_date, &converted[3], text);
  possible &=
      StoredPart(keys.income_kind, &filter->income_kind, &converted[4],
                 [](const tables::Field& field) { return Value::Integer(field.AsInteger()); });
  filter->possible = possible;
  SetPairedKind(columns, filter);
}

void BuildMatchFilterAsTheyStand(const KeyColumns& keys, const MatchColumns& columns,
                                 std::string_view row, MatchFilter* filter) {
  if (keys.tin_as_it_stands) {
    filter->possible = true;
    filter->tin = keys.tin.SourceBytes(row);
  } else {
    filter->possible = StoredPart(keys.tin, &filter->tin, &filter->converted[0],
                                  [](auto& field) { return Value::Text(field.AsString()); });
  }
  filter->tin = tables::TrimTrailing(filter->tin);
  filter->benefit_code = keys.benefit_code.SourceBytes(row);
  filter->hire_date = keys.hire_date.SourceBytes(row);
  filter->dismissal_date = keys.dismissal_date.SourceBytes(row);
  filter->income_kind = keys.income_kind.SourceBytes(row);
  SetPairedKind(columns, filter);
}

bool SettlesSearch(const KeyColumns& keys, const MatchColumns& columns, const MatchFilter& filter,
                   const tables::Table& work, const tables::Table::RecordNumber* match) {
  std::string_view unused;
  const auto in_stored_form = [&](const tables::ColumnPair& pair) {
    return pair.StoredFormOf(&unused);
  };
  if (match == nullptr) {
    return in_stored_form(keys.tin) && in_stored_form(keys.benefit_code) &&
           in_stored_form(keys.hire_date) && in_stored_form(keys.dismissal_date) &&
           in_stored_form(keys.income_kind);
  }
  // The benefit code and hire date equal the record's; so does the income kind, or it is the
  // stored form of 1 or 2, which its pair needs.
  return tables::SameBytes(columns.dismissal_date.In(work.StoredRecord(*match)),
                           filter.dismissal_date) ||
         in_stored_form(keys.dismissal_date);
}

}  // namespace merge
