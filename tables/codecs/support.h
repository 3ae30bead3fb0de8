// Helpers that the codecs of several column types share: number and date texts, the
// little-endian integers of the binary columns, exact decimals of values. Internal to the table
// component; outside it, ask the codec (field_codec.h) or the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "tables/bytes.h"
#include "tables/codecs/type_codec.h"
#include "tables/dbf_format.h"
#include "tables/decimal.h"
#include "tables/value.h"

namespace tables::codec_support {

// A pad byte of a field: blank or NUL.
inline bool IsPad(char c) { return c == ' ' || c == '\0'; }
// `raw` without leading and trailing pad bytes.
std::string_view TrimBoth(std::string_view raw);
// Field bytes for an error message, control bytes shown as '?'.
std::string Printable(std::string_view raw);
// A trimmed number text (sign, digits, '.' or ',' as the point, exponent) as a double; nothing
// for any other text.
std::optional<double> ParseNumberText(std::string_view text);
// Raises ValueError where a comma in `raw` is followed by more digits than `decimals`.
void RefuseCommaBeyondDecimals(std::string_view raw, int decimals);
// Writes `text` right-aligned into a `width`-byte field; raises ValueError when it is longer.
void WriteNumberText(std::string_view text, int width, char* out);
// Writes `text` (UTF-8) into a character field in code page `page`, padded with blanks; raises
// ValueError when it cannot be encoded or is longer than the field.
void EncodeText(int width, const std::string& text, char* out, platform::CodePage page);
// The text form of a value: numbers in their shortest decimal form, dates as "dd.mm.yyyy",
// logicals as "T"/"F", blank as "". Raises ValueError for a float that is not finite.
std::string ValueText(const Value& value);

// Little-endian integers and doubles of the binary columns, whatever the machine's byte order.
void StoreLittleEndian(std::uint64_t value, int size, char* out);
std::int32_t LoadInt32(const char* p);
std::int64_t LoadInt64(const char* p);
double LoadDouble(const char* p);
void StoreDouble(double value, char* out);
bool AllZeroBytes(std::string_view raw);
// Binary field bytes in an error message, as hexadecimal pairs.
std::string HexBytes(std::string_view raw);
// Blank binary number fields: a table that blanks records with spaces leaves them so.
inline bool BlankBinary(const char* field, int width) {
  return AllBlanks(field, static_cast<std::size_t>(width));
}

// Julian day numbers, as a T column stores the day: years 1 to 9999.
inline constexpr std::int64_t kFirstJulianDay = 1721426;  // 1 January of year 1
inline constexpr std::int64_t kLastJulianDay = 5373484;   // 31 December 9999
std::int64_t JulianDay(Date date);
Date DateOfJulianDay(std::int64_t day);

// The exact decimal of a double: the shortest decimal text that reads back as it. Raises
// ValueError for infinities and NaN.
Decimal DecimalOfDouble(double value);
// The units of `value` (in 10^-scale) as a signed 64-bit number; nothing when they do not fit.
std::optional<std::int64_t> SignedUnits(const Decimal& value);
// `value` rounded to a whole number of 64 bits; raises ValueError when it does not fit.
std::int64_t WholeNumber(const Decimal& value);
// The decimal text without the zeros that end its decimals (and a point left alone).
std::string ShortDecimalText(const Decimal& value);
// The exact decimal of a value bound for a number column; nothing for a blank text. Raises
// ValueError for a text that is no number, a date or a logical.
std::optional<Decimal> DecimalOf(const Value& value);
[[noreturn]] void RefuseDate();
// The date a value bound for a date column stands for: a date, or a text in one of the forms
// ParseDateText reads; nothing for a blank text. Raises ValueError for anything else.
std::optional<Date> DateOfValue(const Value& value);

// The date columns (D, and the Visual FoxPro T): what they read, given how a column reads its
// date (ReadDate, which each type implements).
class DateKindCodec : public TypeCodec {
 public:
  FieldKind kind() const override { return FieldKind::kDate; }
  Value Read(const FieldDef& def, const char* field, platform::CodePage page) const override;
  // Dates read as text straight: no Value round trip.
  std::string ReadText(const FieldDef& def, const char* field,
                       platform::CodePage page) const override;
  // Raises for a date: it is no number. Nothing when blank.
  std::optional<double> ReadNumber(const FieldDef& def, const char* field) const override;
  std::optional<Decimal> ReadDecimal(const FieldDef& def, const char* field) const override;
  // Writes the date of `value`; a value that is no date clears the field.
  void Write(const FieldDef& def, const Value& value, char* field,
             platform::CodePage page) const override;

 protected:
  // How the column stores `date`.
  virtual void WriteDate(const FieldDef& def, Date date, char* field) const = 0;
};

// The binary number columns of Visual FoxPro (I, B, Y): zero bytes are how that program writes an
// empty value, and a write of a value that is no number stores them; blanks, left by tables that
// blank records with spaces, read as blank and are no stored form.
class BinaryNumberCodec : public TypeCodec {
 public:
  FieldKind kind() const override { return FieldKind::kNumber; }
  void Write(const FieldDef& def, const Value& value, char* field,
             platform::CodePage page) const override;
  void Clear(const FieldDef& def, char* field) const override;
  bool IsStoredForm(const FieldDef& def, const char* field, bool same_code_page,
                    platform::CodePage page) const override;

 protected:
  // WriteExactly for a column that holds `places` decimals.
  bool WriteExactlyWithPlaces(const FieldDef& def, const Value& value, char* field,
                              platform::CodePage page, int places) const;
};

}  // namespace tables::codec_support
