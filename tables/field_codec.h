// The one home of every column type: reading, writing, comparing and the stored-form checks of
// the bytes of one field in a record, as functions of the column's definition. The table and the
// filter language ask here; numbers, dates, text and logicals are read with the tolerance for
// what real files hold and written with the strictness we need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "tables/bytes.h"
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

// True for the bytes '0' to '9'.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The field bytes with trailing blanks and NULs (the padding of a field) removed.
std::string_view TrimTrailing(std::string_view raw);

// What a column holds, whatever its type letter: C and unknown types (memo references, a
// dBASE IV binary column) hold text; N, F and the Visual FoxPro I, B and Y hold numbers; D and
// the Visual FoxPro T hold dates; L holds logicals.
enum class FieldKind { kText, kNumber, kDate, kLogical };
FieldKind KindOf(const FieldDef& field);

// Number field bytes: blanks/NULs trimmed; empty, all blanks or all NULs is blank (nothing); a
// comma is taken as the decimal point; exponent form accepted. Raises ValueError on all '*'
// (a value that was too wide for the field when it was written: unknown, never blank) and on
// anything else.
std::optional<double> ParseNumberField(std::string_view raw);

// Number field bytes as an exact decimal, with as many decimals as the bytes carry: the same
// forms as ParseNumberField (blank, comma, exponent) read without rounding. Raises ValueError
// as ParseNumberField does, or on a number too long to hold exactly.
std::optional<Decimal> ParseDecimalField(std::string_view raw);

// The value of number field bytes in the form FormatDecimalField writes with `decimals`
// decimals (0 to 18), in units of 10^-decimals: blanks, an optional '-', digits, and the point
// with exactly `decimals` digits. False for bytes of any other form, blank ones included, and
// for more than 18 digits, so that two such values add up without overflow.
bool ReadStoredUnits(const char* field, int width, int decimals, std::int64_t* units);

// Writes `units` * 10^-decimals in the form FormatDecimalField writes; false, leaving the field
// as it was, when it does not fit the width or has more than 18 digits.
bool WriteStoredUnits(std::int64_t units, int width, int decimals, char* out);

// Writes `value` into a `width`-byte number field with `decimals` decimals: rounded half away
// from zero from its exact value, right-aligned. Raises ValueError when it does not fit.
void FormatDecimalField(const Decimal& value, int width, int decimals, char* out);

// True for a date of the calendar, years 1 to 9999.
bool IsValidDate(int year, int month, int day);

// Date field bytes YYYYMMDD; eight blanks, eight '0' or eight NULs is blank. Raises ValueError
// on an impossible date.
std::optional<Date> ParseDateField(std::string_view raw);

// Logical field byte: T t Y y true, F f N n false, anything else unknown (nothing).
std::optional<bool> ParseLogicalField(char raw);

// A date written as text: "dd.mm.yyyy" (day and month of one or two digits), "yyyymmdd" or
// "yyyy-mm-dd". Nothing when the text is no valid date.
std::optional<Date> ParseDateText(std::string_view text);

// "dd.mm.yyyy".
std::string FormatDateText(Date date);

// The eight bytes "YYYYMMDD" that a D column stores for `date`.
void WriteDateDigits(Date date, char* out);

// The shortest decimal text of a number: 1500 for 1500.00, 12.5, -0.25; no exponent.
std::string FormatNumberText(double value);

// Writes `value` into a `width`-byte number field with `decimals` decimals: right-aligned,
// C locale, rounded half away from zero. Raises ValueError when it does not fit (never cuts).
void FormatNumberField(double value, int width, int decimals, char* out);
// The same for a whole number, written exactly (no rounding through a double).
void FormatIntegerField(std::int64_t value, int width, int decimals, char* out);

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

namespace codec_detail {

// The checks of StoredAlike, inline: it runs for every key column of every merged row.

// True when `raw` is a number field exactly as FormatNumberField writes the value it holds:
// right-aligned, no leading zeros, exactly `decimals` decimals, no "-0", and few enough digits
// that the value reads back to the same digits.
inline bool IsCanonicalNumber(const char* raw, int width, int decimals) {
  int i = 0;
  while (i < width && raw[i] == ' ') ++i;
  if (i == width) return true;  // blank
  bool negative = false;
  if (raw[i] == '-') {
    negative = true;
    ++i;
  }
  const int whole_start = i;
  while (i < width && IsDigit(raw[i])) ++i;
  const int whole_digits = i - whole_start;
  if (whole_digits == 0 || (whole_digits > 1 && raw[whole_start] == '0')) return false;
  bool all_zero = whole_digits == 1 && raw[whole_start] == '0';
  int fraction_digits = 0;
  if (decimals > 0) {
    if (i == width || raw[i] != '.') return false;
    ++i;
    while (i < width && IsDigit(raw[i])) {
      all_zero = all_zero && raw[i] == '0';
      ++fraction_digits;
      ++i;
    }
    if (fraction_digits != decimals) return false;
  }
  return i == width && whole_digits + fraction_digits <= 15 && !(negative && all_zero);
}

inline bool IsCanonicalDate(const char* raw) {
  if (AllBlanks(raw, 8)) return true;
  for (int i = 0; i < 8; ++i) {
    if (!IsDigit(raw[i])) return false;
  }
  return IsValidDate(
      (raw[0] - '0') * 1000 + (raw[1] - '0') * 100 + (raw[2] - '0') * 10 + (raw[3] - '0'),
      (raw[4] - '0') * 10 + (raw[5] - '0'), (raw[6] - '0') * 10 + (raw[7] - '0'));
}

// Character bytes that decode and encode back unchanged: no NUL (trailing NULs become blanks),
// and bytes above ASCII only between tables of one code page, where every such byte but the
// unassigned 0x98 of Windows-1251 keeps its meaning.
inline bool IsCanonicalText(const char* raw, int width, bool same_code_page,
                            platform::CodePage page) {
  // Plain ASCII without NULs, the usual content, is checked eight bytes at a time.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    const std::uint64_t word = LoadWord64(raw + i);
    if (((word - kOnes) & ~word & kHighBits) != 0 || (word & kHighBits) != 0) break;
  }
  for (; i < width; ++i) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    if (byte == 0) return false;
    if (byte >= 0x80 &&
        (!same_code_page || (page == platform::CodePage::kCp1251 && byte == 0x98))) {
      return false;
    }
  }
  return true;
}

// The same for the Visual FoxPro binary columns (and false for types read as raw text).
bool IsCanonicalBinary(const FieldDef& field, const char* raw);

}  // namespace codec_detail

// True when the field bytes at `from_record` (column `from` of a table in `from_page`) are
// exactly what column `to` (of a table in `to_page`) stores for the value they hold: both
// columns store values alike, and the bytes are in the form a write gives. Copying the bytes
// is then the same as writing the value.
inline bool StoredAlike(const FieldDef& to, platform::CodePage to_page, const FieldDef& from,
                        platform::CodePage from_page, const char* from_record) {
  if (to.type != from.type || to.width != from.width || to.decimals != from.decimals) {
    return false;
  }
  const char* raw = from_record + from.offset;
  switch (to.type) {
    case 'C':
      return codec_detail::IsCanonicalText(raw, to.width, to_page == from_page, to_page);
    case 'N':
    case 'F':
      return codec_detail::IsCanonicalNumber(raw, to.width, to.decimals);
    case 'D':
      return codec_detail::IsCanonicalDate(raw);
    case 'L':
      return *raw == 'T' || *raw == 'F' || *raw == '?';
    default:
      return codec_detail::IsCanonicalBinary(to, raw);
  }
}

// Writes the value of column `from` of `from_record` into column `to` of `to_record`, converted
// to its type, where they are not stored alike: numbers carried as exact decimals (rounded half
// away from zero to the column's decimals), anything else through its value. Raises ValueError
// when the value cannot be read or does not convert or fit; `to_record` may then have changed
// in that column only.
void ConvertField(const FieldDef& to, char* to_record, platform::CodePage to_page,
                  const FieldDef& from, const char* from_record, platform::CodePage from_page);

// The same as ConvertField, but where the columns store the value alike its bytes are copied.
// Inline: report columns are copied so for every new merged record.
inline void CopyField(const FieldDef& to, char* to_record, platform::CodePage to_page,
                      const FieldDef& from, const char* from_record, platform::CodePage from_page) {
  // Most columns of a report are copied between tables of one layout; where the stored bytes
  // are already what writing the value would produce, copying them is the same write.
  if (StoredAlike(to, to_page, from, from_page, from_record)) {
    std::memcpy(to_record + to.offset, from_record + from.offset,
                static_cast<std::size_t>(to.width));
    return;
  }
  ConvertField(to, to_record, to_page, from, from_record, from_page);
}

// Adds the number in column `from` of `from_record` to column `to` of `to_record`, where both
// hold it in the form a table writes, at the same decimals: the sum is made on the digits. False,
// changing nothing, when that does not apply (other forms or types, a sum too wide); the caller
// then adds the values as decimals. Inline: the merge adds four amounts per matched row.
inline bool AddStoredNumber(const FieldDef& to, char* to_record, const FieldDef& from,
                            const char* from_record) {
  std::int64_t sum = 0;
  std::int64_t amount = 0;
  // Both as stored, at the same decimals: the sum is exact in a word, and needs no rounding.
  return (to.type == 'N' || to.type == 'F') && (from.type == 'N' || from.type == 'F') &&
         to.decimals == from.decimals &&
         ReadStoredUnits(to_record + to.offset, to.width, to.decimals, &sum) &&
         ReadStoredUnits(from_record + from.offset, from.width, from.decimals, &amount) &&
         WriteStoredUnits(sum + amount, to.width, to.decimals, to_record + to.offset);
}

}  // namespace tables
