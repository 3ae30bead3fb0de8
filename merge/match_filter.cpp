#include "merge/match_filter.h"

#include "tables/bytes.h"
#include "tables/field_codec.h"
#include "tables/table_error.h"

namespace merge {
namespace {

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

}  // namespace merge
