/*
 * Shared helpers for the column codecs. They trim and print field bytes, read and write number
 * texts, encode text into a code page, load and store little-endian binary values, and convert
 * between dates and Julian day numbers. They also turn a Value into the Decimal or Date a column
 * needs. DateKindCodec and BinaryNumberCodec build on these: a Write first converts the Value with
 * DateOfValue or DecimalOf, then hands the result to the subclass's WriteDate or WriteDecimal, or
 * calls Clear when the value is blank text.
 */
#include "tables/codecs/support.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "tables/field_codec.h"

namespace tables::codec_support {
namespace {

// Walks from the last byte, which is the most significant, to the first, shifting eight bits each
// time. For example, bytes 01 02 at size 2 give 0x0201. Sizes above 8 would shift early bytes out.
std::uint64_t LoadLittleEndian(const char* p, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(p[i]);
  }
  return value;
}

}  // namespace

// A field made only of pad bytes moves begin to the end and gives an empty view.
std::string_view TrimBoth(std::string_view raw) {
  std::size_t begin = 0;
  while (begin < raw.size() && IsPad(raw[begin])) ++begin;
  std::size_t end = raw.size();
  while (end > begin && IsPad(raw[end - 1])) --end;
  return raw.substr(begin, end - begin);
}

// Field bytes shown in an error message: non-printable bytes become '?', so that a message never
// carries control characters from a damaged file.
std::string Printable(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u < 32 || u == 127 ? '?' : c);
  }
  return out;
}

// Parses a trimmed number text: optional sign, digits with an optional '.' or ',' as the decimal
// point, optional exponent. Anything else (inf, nan, hexadecimal, stray characters) fails.
std::optional<double> ParseNumberText(std::string_view text) {
  // The 400 limit keeps the copy inside the 401-byte buffer: each input character adds at most one
  // byte, and a leading '+' adds none.
  if (text.empty() || text.size() > 400) return std::nullopt;
  char buffer[401];
  std::size_t length = 0;
  std::size_t i = 0;
  // A '+' is dropped because std::from_chars accepts no leading plus sign; a '-' is kept.
  if (text[0] == '+' || text[0] == '-') {
    if (text[0] == '-') buffer[length++] = '-';
    ++i;
    // A second sign would reach from_chars as the only one: "+-1" must not read as -1.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) return std::nullopt;
  }
  bool digits = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == ',') {
      c = '.';
    } else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
      return std::nullopt;
    }
    buffer[length++] = c;
  }
  // Texts with no digit, such as "." or "e", fail here before from_chars sees them.
  if (!digits) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(buffer, buffer + length, value);
  // The whole buffer must be consumed. "1.2.3" stops at the second point and fails, and an
  // out-of-range text fails through its error code.
  if (error != std::errc() || end != buffer + length || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The text is right-aligned with leading blanks, so "12" at width 5 becomes "   12". A negative
// width is not checked.
void WriteNumberText(std::string_view text, int width, char* out) {
  const std::size_t size = static_cast<std::size_t>(width);
  if (text.size() > size) {
    throw ValueError("the number " + std::string(text) + " does not fit in " +
                     std::to_string(width) + " characters");
  }
  std::memset(out, ' ', size - text.size());
  std::memcpy(out + (size - text.size()), text.data(), text.size());
}

// The length is checked after encoding because the limit counts the code page's bytes, not UTF-8
// bytes.
void EncodeText(int width, const std::string& text, char* out, platform::CodePage page) {
  std::string bytes;
  if (!platform::TryEncodeFromUtf8(text, page, &bytes)) {
    throw ValueError("the text '" + text + "' cannot be written in the table's code page");
  }
  const std::size_t size = static_cast<std::size_t>(width);
  if (bytes.size() > size) {
    throw ValueError("the text '" + text + "' is longer than the column's " +
                     std::to_string(width) + " characters");
  }
  std::memcpy(out, bytes.data(), bytes.size());
  std::memset(out + bytes.size(), ' ', size - bytes.size());
}

// A comma after which more digits follow than the column has decimals is no decimal point.
void RefuseCommaBeyondDecimals(std::string_view raw, int decimals) {
  // Only the first comma is considered, and only the digits right after it count. For example,
  // "1,234" with 2 decimals has 3 digits and raises.
  const std::size_t comma = raw.find(',');
  if (comma == std::string_view::npos) return;
  int digits = 0;
  for (std::size_t i = comma + 1; i < raw.size() && IsDigit(raw[i]); ++i) ++digits;
  if (digits <= decimals) return;
  throw ValueError("'" + Printable(TrimBoth(raw)) + "' is not a number: the " +
                   std::to_string(digits) + " digits after its comma do not fit the column's " +
                   std::to_string(decimals) + " decimals");
}

// The text form of a value: integers and floats in their shortest decimal form, dates as
// "dd.mm.yyyy", logicals as "T"/"F", blank as "". Raises ValueError for a float that is not
// finite.
std::string ValueText(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kBlank:
      return std::string();
    case Value::Kind::kInteger:
      return std::to_string(value.integer());
    case Value::Kind::kFloat:
      // "inf" or "nan" in a character column would be read back as text, not as a number.
      if (!std::isfinite(value.real())) throw ValueError("the number is not finite");
      return FormatNumberText(value.real());
    case Value::Kind::kText:
      return value.text();
    case Value::Kind::kDate:
      return FormatDateText(value.date());
    case Value::Kind::kLogical:
      return value.logical() ? "T" : "F";
  }
  // Reached only for a kind value outside the enumerators.
  return std::string();
}

// Writes the lowest byte first. Bits above size*8 are dropped.
void StoreLittleEndian(std::uint64_t value, int size, char* out) {
  for (int i = 0; i < size; ++i) {
    out[i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
}

std::int32_t LoadInt32(const char* p) {
  // Taking the low 32 bits as unsigned, then converting to signed, reads two's complement: FF FF
  // FF FF gives -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(LoadLittleEndian(p, 4)));
}

std::int64_t LoadInt64(const char* p) { return static_cast<std::int64_t>(LoadLittleEndian(p, 8)); }

// memcpy reinterprets the assembled bits as the double's bit pattern without breaking aliasing
// rules.
double LoadDouble(const char* p) {
  const std::uint64_t bits = LoadLittleEndian(p, 8);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void StoreDouble(double value, char* out) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  StoreLittleEndian(bits, 8, out);
}

bool AllZeroBytes(std::string_view raw) {
  return raw.find_first_not_of('\0') == std::string_view::npos;
}

std::string HexBytes(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (char c : raw) {
    const auto u = static_cast<unsigned char>(c);
    if (!text.empty()) text += ' ';
    text += kHex[u >> 4];
    text += kHex[u & 15];
  }
  return text;
}

// The Gregorian calendar's days counted from 24 November 4714 BC (day 2440588 is 1 January
// 1970).
std::int64_t JulianDay(Date date) {
  // a is 1 for January and February, so the year counts from March and a leap day falls at its
  // end. Trace for 1 January 1970: a=1, y=6769, m=10, so 1+306+2470685+1692-67+16-32045 = 2440588.
  const std::int64_t a = (14 - date.month) / 12;
  const std::int64_t y = date.year + 4800 - a;
  const std::int64_t m = date.month + 12 * a - 3;
  return date.day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

Date DateOfJulianDay(std::int64_t day) {
  // This inverts JulianDay. b counts 400-year cycles, d counts years within one, and m counts
  // months from March; m/10 is 1 for January and February, moving them into the next year. Day
  // 2440588 gives b=67, d=69, e=306, m=10, which is 1970-01-01.
  const std::int64_t a = day + 32044;
  const std::int64_t b = (4 * a + 3) / 146097;
  const std::int64_t c = a - 146097 * b / 4;
  const std::int64_t d = (4 * c + 3) / 1461;
  const std::int64_t e = c - 1461 * d / 4;
  const std::int64_t m = (5 * e + 2) / 153;
  return Date{static_cast<int>(100 * b + d - 4800 + m / 10),
              static_cast<int>(m + 3 - 12 * (m / 10)), static_cast<int>(e - (153 * m + 2) / 5 + 1)};
}

Decimal DecimalOfDouble(double value) {
  if (!std::isfinite(value)) throw ValueError("the number is not finite");
  // The result is dereferenced unchecked, so Decimal::Parse must accept every text
  // FormatNumberText gives for a finite double.
  return *Decimal::Parse(FormatNumberText(value));
}

std::optional<std::int64_t> SignedUnits(const Decimal& value) {
  std::uint64_t magnitude = 0;
  // The magnitude must fit in INT64_MAX. A value whose magnitude is 2^63 therefore yields nothing,
  // even when negative.
  if (!value.SmallMagnitude(&magnitude) ||
      magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  const auto signed_magnitude = static_cast<std::int64_t>(magnitude);
  return value.negative() ? -signed_magnitude : signed_magnitude;
}

std::int64_t WholeNumber(const Decimal& value) {
  // Rounding to zero places happens before the range check, so a fraction never reaches
  // SignedUnits.
  const std::optional<std::int64_t> whole = SignedUnits(value.Rounded(0));
  if (!whole) throw ValueError("the value " + value.Text() + " is too large for an integer");
  return *whole;
}

std::string ShortDecimalText(const Decimal& value) {
  // Zeros are cut only when there is a point: "12.500" becomes "12.5" and "3.000" becomes "3",
  // while "100" keeps its zeros.
  std::string text = value.Text();
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

void RefuseDate() { throw ValueError("a date is not a number"); }

std::optional<Decimal> DecimalOf(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kInteger:
      return Decimal::FromInteger(value.integer());
    case Value::Kind::kFloat:
      return DecimalOfDouble(value.real());
    case Value::Kind::kText: {
      const std::string_view text = TrimBoth(value.text());
      // Blank or pad-only text gives nothing, and callers then clear the field.
      if (text.empty()) return std::nullopt;
      if (const auto number = Decimal::Parse(text)) return number;
      throw ValueError("'" + value.text() + "' is not a number");
    }
    default:
      throw ValueError("a " + std::string(value.kind() == Value::Kind::kDate ? "date" : "logical") +
                       " cannot be written into a number column");
  }
}

std::optional<Date> DateOfValue(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kDate:
      return value.date();
    case Value::Kind::kText: {
      const std::string_view text = TrimBoth(value.text());
      if (text.empty()) return std::nullopt;
      const std::optional<Date> date = ParseDateText(text);
      if (!date) throw ValueError("'" + value.text() + "' is not a date");
      return date;
    }
    default:
      throw ValueError("the value " + ValueText(value) + " is not a date");
  }
}

Value DateKindCodec::Read(const FieldDef& def, const char* field, platform::CodePage) const {
  // A blank field reads as an empty Value.
  const std::optional<Date> date = ReadDate(def, field);
  return date ? Value::FromDate(*date) : Value();
}

std::string DateKindCodec::ReadText(const FieldDef& def, const char* field,
                                    platform::CodePage) const {
  const std::optional<Date> date = ReadDate(def, field);
  return date ? FormatDateText(*date) : std::string();
}

std::optional<double> DateKindCodec::ReadNumber(const FieldDef& def, const char* field) const {
  // RefuseDate never returns, so only a blank field reaches the nullopt.
  if (ReadDate(def, field)) RefuseDate();
  return std::nullopt;
}

std::optional<Decimal> DateKindCodec::ReadDecimal(const FieldDef& def, const char* field) const {
  if (ReadDate(def, field)) RefuseDate();
  return std::nullopt;
}

void DateKindCodec::Write(const FieldDef& def, const Value& value, char* field,
                          platform::CodePage) const {
  // Only blank text yields nothing here. Any other value that is not a date makes DateOfValue
  // raise before the field is touched.
  const std::optional<Date> date = DateOfValue(value);
  if (date) {
    WriteDate(def, *date, field);
  } else {
    Clear(def, field);
  }
}

void BinaryNumberCodec::Write(const FieldDef& def, const Value& value, char* field,
                              platform::CodePage page) const {
  // Values that are not numbers raise in DecimalOf, and blank text clears the field with zero
  // bytes.
  const std::optional<Decimal> number = DecimalOf(value);
  if (number) {
    WriteDecimal(def, *number, field, page);
  } else {
    Clear(def, field);
  }
}

void BinaryNumberCodec::Clear(const FieldDef& def, char* field) const {
  // All bytes become NUL, the empty form of these columns. Note that IsStoredForm reports only
  // space-filled fields as not stored.
  std::memset(field, '\0', static_cast<std::size_t>(def.width));
}

bool BinaryNumberCodec::IsStoredForm(const FieldDef& def, const char* field, bool,
                                     platform::CodePage) const {
  // Every bit pattern is a number; blanks are not what a write stores.
  return !BlankBinary(field, def.width);
}

bool BinaryNumberCodec::WriteExactlyWithPlaces(const FieldDef& def, const Value& value, char* field,
                                               platform::CodePage page, int places) const {
  const std::optional<Decimal> number = DecimalOf(value);
  // Blank text counts as an exact write and clears the field.
  if (!number) {
    Clear(def, field);
    return true;
  }
  const Decimal stored = number->Rounded(places);
  // A write fails when rounding loses digits. For example, 1.235 at two places rounds to a value
  // whose three-place form is no longer 1.235, so false is returned. When places is at least the
  // scale, rounding loses nothing, so that case is not checked.
  if (places < number->scale() && stored.Rounded(number->scale()) != *number) return false;
  try {
    WriteDecimal(def, stored, field, page);
  } catch (const ValueError&) {
    return false;  // too large for the column
  }
  return true;
}

}  // namespace tables::codec_support
