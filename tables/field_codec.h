// Reading, writing, comparing and the stored-form checks of the bytes of one field in a record,
// as functions of the column's definition, and the number and date forms they share. The table
// and the filter language ask here; each field reader and writer asks the column's codec
// (tables/codecs/, one per type). Values are read with the tolerance for what real files hold
// and written with the strictness we need.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "tables/bytes.h"
#include "tables/codecs/date_codec.h"
#include "tables/codecs/number_codec.h"
#include "tables/codecs/type_codec.h"
#include "tables/dbf_format.h"
#include "tables/decimal.h"
#include "tables/value.h"

namespace tables {

// Raised when field bytes or a value cannot be converted. The message says what is wrong with
// the value ("'12abc' is not a number"); the table adds file, column and record.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised where a value was read but the column it goes to cannot hold it: a text longer than
// the column, a number too wide, a value of a type the column does not take (a logical for a
// number column).
class NotHeldError : public ValueError {
 public:
  using ValueError::ValueError;
};

// The field bytes with trailing blanks and NULs (the padding of a field) removed.
inline std::string_view TrimTrailing(std::string_view raw) {
  std::size_t end = raw.size();
  while (end > 0 && (raw[end - 1] == ' ' || raw[end - 1] == '\0')) --end;
  return raw.substr(0, end);
}

// What a column holds, whatever its type letter (see FieldKind).
FieldKind FieldKindOf(const FieldDef& field);

// Logical field byte: T t Y y true, F f N n false, anything else unknown (nothing).
std::optional<bool> ParseLogicalField(char raw);

// Reading a field of a record (`record` holds the whole record; the field lies at its offset).
// Each raises ValueError on bytes that do not hold a value of the column's type.

// The field as a value of any type: text columns as text with trailing blanks removed, decoded
// from `page`; N/F as an integer when it has no decimals and fits, else a float; I as an
// integer, B and Y as floats; D as a date, T as the date of its day (the time of day is
// dropped); L as a logical. Blank fields read as a blank value.
Value DecodeField(const FieldDef& field, const char* record, platform::CodePage page);

// The field as text: text columns without their trailing padding, numbers in their shortest
// decimal form (Y exactly), dates as "dd.mm.yyyy", logicals as "T"/"F"; blank is "".
std::string ReadText(const FieldDef& field, const char* record, platform::CodePage page);

// The field as a number; nothing when blank. A logical is 1 or 0; a text column is read as
// number text. Raises for a date that is not blank.
std::optional<double> ReadNumber(const FieldDef& field, const char* record);

// The field as an exact decimal, with the decimals the field holds (4 for Y); nothing when
// blank. B is read through the shortest decimal text of the double. Otherwise as ReadNumber.
std::optional<Decimal> ReadDecimal(const FieldDef& field, const char* record);

// The field as a whole number, rounded half away from zero; blank is 0. Raises as ReadNumber
// does, and for a value beyond 64 bits.
std::int64_t ReadInteger(const FieldDef& field, const char* record);

// The field of a D or T column as a date; nothing when blank. Raises for other columns.
std::optional<Date> ReadDate(const FieldDef& field, const char* record);

// The bytes of a text column as stored, without their trailing padding.
inline std::string_view StoredText(const FieldDef& field, const char* record) {
  return TrimTrailing(
      std::string_view(record + field.offset, static_cast<std::size_t>(field.width)));
}

// True when the text column holds exactly `stored` (bytes in the table's code page, without
// trailing padding) followed by nothing but padding.
bool StoredTextEquals(const FieldDef& field, const char* record, std::string_view stored);

// Writes `value` into the field, converted to the column's type: numbers to text for C,
// number text to numbers for N/F, date text to dates for D, and so on. A blank value or an
// empty text clears the field. Raises ValueError when the value does not convert or fit
// (text longer than the column, a number too wide, a text that is no number or date).
void EncodeField(const FieldDef& field, const Value& value, char* record, platform::CodePage page);

// Writes the bytes that EncodeField writes for `value`, but only where that write keeps the value
// exactly: returns false, leaving the field unspecified, when the column cannot hold it (a
// number with more decimals than the column, or too wide; a text longer than the column).
// Two values that a table compares as equal are then stored as the same bytes, so stored forms
// compare as the values do. Raises ValueError where EncodeField does for a value that does not
// convert to the column's type at all.
bool EncodeFieldExactly(const FieldDef& field, const Value& value, char* record,
                        platform::CodePage page);

// Clears the field to blank: spaces; '?' for logicals; zero bytes for the Visual FoxPro I, B, Y
// and T columns, which is how that program writes an empty value (I, B and Y then read as 0).
void ClearField(const FieldDef& field, char* record);

// True when the column `field` (of a table in `page`) holds `raw` exactly as a write of the value
// they hold would store it, for a value that comes from a column of the same type, width and
// decimals, of a table in the same code page or not (`same_code_page`). Copying the bytes is
// then the same as writing the value.
inline bool IsStoredForm(const FieldDef& field, const char* raw, bool same_code_page,
                         platform::CodePage page) {
  return CodecOf(field).IsStoredForm(field, raw, same_code_page, page);
}

// True for the columns that hold numbers as text: N and F.
inline bool HoldsNumberText(const FieldDef& field) { return CodecOf(field).holds_number_text(); }

// True when two columns store values alike: the same type, width and decimals.
inline bool SameColumnLayout(const FieldDef& a, const FieldDef& b) {
  return a.type == b.type && a.width == b.width && a.decimals == b.decimals;
}

// Writes the value of column `from` of `from_record` into column `to` of `to_record`, converted
// to its type, where they are not stored alike: numbers carried as exact decimals (rounded half
// away from zero to the column's decimals), anything else through its value. Raises ValueError
// when the value cannot be read, NotHeldError when it does not convert or fit; `to_record` may
// then have changed in that column only.
void ConvertField(const FieldDef& to, char* to_record, platform::CodePage to_page,
                  const FieldDef& from, const char* from_record, platform::CodePage from_page);

}  // namespace tables
