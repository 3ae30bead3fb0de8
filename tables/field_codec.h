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
#include "tables/codec_detail.h"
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
FieldKind KindOf(const FieldDef& field);

// True when number field bytes hold nothing but asterisks (and padding). Writers store that for
// an empty number (shapelib, GDAL) and for a value too wide for the field (most others): it reads
// as blank, and a caller to whom a lost value matters (an amount) asks here before reading.
bool HoldsOnlyAsterisks(std::string_view raw);

// Number field bytes: blanks/NULs trimmed; empty, all blanks, all NULs or all '*' is blank
// (nothing); a comma is taken as the decimal point; exponent form accepted. Raises ValueError on
// anything else.
std::optional<double> ParseNumberField(std::string_view raw);

// Number field bytes as an exact decimal, with as many decimals as the bytes carry: the same
// forms as ParseNumberField (blank, comma, exponent) read without rounding. Raises ValueError
// as ParseNumberField does, or on a number too long to hold exactly.
std::optional<Decimal> ParseDecimalField(std::string_view raw);

// The same two for the bytes of a number column with `decimals` decimals: a comma is the
// decimal point only where the digits after it fit them ("1,000" in a column without decimals
// is a thousand with a separator, not 1). Raises ValueError for such a comma too.
std::optional<double> ParseNumberField(std::string_view raw, int decimals);
std::optional<Decimal> ParseDecimalField(std::string_view raw, int decimals);

// The form in which a number column of `width` bytes and `decimals` decimals holds what a table
// writes (FormatDecimalField): blanks, an optional '-', digits, and the point with exactly
// `decimals` digits. Values are read and written in it as counts of units of 10^-decimals, on
// their digits. Worked out once per column; the merge adds four amounts per row this way.
class StoredUnits {
 public:
  // A column that cannot hold values in this form at all (more than 17 decimals, or no room
  // for a digit) gets a form whose Read, Fits and Write always fail.
  StoredUnits(int width, int decimals);

  // The value of the field's bytes. False for bytes of any other form, blank ones included,
  // and for more than 18 digits, so that two such values add up without overflow.
  bool Read(const char* field, std::int64_t* units) const {
    using namespace codec_detail;
    // The usual amount: at most 8 whole digits, in the 8 bytes before the point, blanks before
    // them, and at most 8 decimals, all checked and read a word at a time. A sign goes the
    // general way.
    if (word_path_ && (LoadWord64(field) & head_mask_) == (kEightBlanks & head_mask_)) {
      const std::uint64_t word = LoadWord64(field + point_ - 8);
      const std::uint64_t other = word ^ kEightBlanks;
      if (other != 0) {
        const std::uint64_t pad = FirstBytes(LeadingZeroBytes(other));
        const std::uint64_t digits = (word & ~pad) | (kZeros & pad);
        if (AllDigits8(digits)) {
          if (decimals_ == 0) {
            *units = static_cast<std::int64_t>(DigitsValue8(digits));
            return true;
          }
          if (field[point_] != '.') return ReadGeneral(field, units);
          std::uint64_t fraction = 0;
          if (decimals_ == 2) {
            // Money: two decimals, a byte each.
            const unsigned tens = static_cast<unsigned char>(field[point_ + 1]) - unsigned{'0'};
            const unsigned ones = static_cast<unsigned char>(field[point_ + 2]) - unsigned{'0'};
            if (tens > 9 || ones > 9) return ReadGeneral(field, units);
            fraction = tens * 10 + ones;
          } else if (decimals_ == 1) {
            fraction = static_cast<unsigned char>(field[point_ + 1]) - unsigned{'0'};
            if (fraction > 9) return ReadGeneral(field, units);
          } else {
            // The decimals are the last bytes of the field's last word; the bytes before them
            // count as zeros.
            const std::uint64_t tail = LoadWord64(field + width_ - 8);
            const std::uint64_t padded = (tail & ~fraction_pad_) | (kZeros & fraction_pad_);
            if (!AllDigits8(padded)) return ReadGeneral(field, units);
            fraction = DigitsValue8(padded);
          }
          *units = static_cast<std::int64_t>(DigitsValue8(digits) * scale_ + fraction);
          return true;
        }
      }
    }
    std::uint64_t whole = 0;
    if (decimals_ == 0 && !word_path_ && ReadWholeDigits(field, width_, &whole)) {
      *units = static_cast<std::int64_t>(whole);
      return true;
    }
    return ReadGeneral(field, units);
  }

  // True when Write writes `units`: it fits the width and has at most 18 digits.
  bool Fits(std::int64_t units) const {
    return units >= 0 ? static_cast<std::uint64_t>(units) < positive_limit_
                      : 0 - static_cast<std::uint64_t>(units) < negative_limit_;
  }

  // Writes `units` in this form; false, leaving the field as it was, when it does not fit the
  // width or has more than 18 digits.
  bool Write(std::int64_t units, char* field) const {
    using namespace codec_detail;
    if (word_path_ && units >= 0 && static_cast<std::uint64_t>(units) < word_limit_) {
      // The usual amount: the decimals, then blanks, then the whole digits, a word each; the
      // leading zeros of the whole digits but the last turned to blanks.
      const std::uint64_t value = static_cast<std::uint64_t>(units);
      if (decimals_ > 2) {
        StoreWord64(field + width_ - 8, DigitBytes8(value % scale_));
      } else if (decimals_ > 0) {
        // Money: one or two decimals, a byte each.
        std::uint64_t fraction = value % scale_;
        for (char* p = field + width_ - 1; p != field + point_; --p) {
          *p = static_cast<char>('0' + fraction % 10);
          fraction /= 10;
        }
      }
      const std::uint64_t digits = DigitBytes8(value / scale_);
      const int zeros = std::min(LeadingZeroBytes((digits ^ kZeros) | (std::uint64_t{1} << 63)), 7);
      const std::uint64_t pad = FirstBytes(zeros);
      StoreWord64(field, kEightBlanks);
      StoreWord64(field + point_ - 8, (digits & ~pad) | (kEightBlanks & pad));
      if (decimals_ > 0) field[point_] = '.';
      return true;
    }
    return WriteGeneral(units, field);
  }

 private:
  bool ReadGeneral(const char* field, std::int64_t* units) const;
  bool WriteGeneral(std::int64_t units, char* field) const;

  int width_;
  int decimals_;
  int point_;  // where the point is, or the width without decimals
  bool usable_;
  // True where the usual amount fits the word-at-a-time way: 8 to 15 bytes before the point,
  // at most 8 decimals.
  bool word_path_;
  std::uint64_t head_mask_ = 0;     // the bytes before the 8 whole digits, which must be blanks
  std::uint64_t fraction_pad_ = 0;  // the bytes of the last word before the decimals
  std::uint64_t scale_ = 1;         // 10^decimals
  std::uint64_t word_limit_ = 0;    // 10^(8 + decimals): the values the word way writes
  // The magnitudes that fit, below these, with and without a sign.
  std::uint64_t positive_limit_ = 0;
  std::uint64_t negative_limit_ = 0;
};

// StoredUnits(width, decimals).Read(field, units), for a single field.
bool ReadStoredUnits(const char* field, int width, int decimals, std::int64_t* units);

// StoredUnits(width, decimals).Write(units, out), for a single field.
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
