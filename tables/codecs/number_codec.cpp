// N and F columns: a number as right-aligned decimal text with the column's decimals. Read with
// the tolerance real files need (left-aligned, NUL padded, a comma within the decimals,
// exponent form, all asterisks as blank), written strictly; read and written as exact units on
// their digits.
#include "tables/codecs/number_codec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "tables/codecs/support.h"
#include "tables/codecs/type_codec.h"
#include "tables/field_codec.h"

namespace tables {

using namespace codec_support;
using namespace number_words;

namespace {

// Room for the longest fixed-point text of any finite double.
constexpr std::size_t kFixedBufferSize = 1100;

// Writes the shortest fixed-point text that reads back as `value` (no exponent); returns its end.
char* ShortestFixed(double value, char* buffer) {
  return std::to_chars(buffer, buffer + kFixedBufferSize, value, std::chars_format::fixed).ptr;
}

// Writes `value` rounded to `decimals` places, half away from zero, into `out` (room for
// kFixedBufferSize + 2 characters) and returns the length. Rounding the shortest decimal text,
// not the binary value, makes 2.675 round to 2.68 as a person expects, although the double
// nearest to 2.675 lies a little below it.
std::size_t RoundedText(double value, int decimals, char* out) {
  char digits_buffer[kFixedBufferSize];
  const char* end = ShortestFixed(std::fabs(value), digits_buffer);
  const char* point = std::find(static_cast<const char*>(digits_buffer), end, '.');
  const char* fraction = point == end ? end : point + 1;
  const std::size_t fraction_length = static_cast<std::size_t>(end - fraction);
  const std::size_t wanted = static_cast<std::size_t>(decimals);

  // The digits without the point: the whole part, then exactly `decimals` fraction digits.
  char digits[kFixedBufferSize + 2];
  std::size_t count = 0;
  digits[count++] = '0';  // room for a carry
  for (const char* p = digits_buffer; p != point; ++p) digits[count++] = *p;
  for (std::size_t i = 0; i < wanted; ++i)
    digits[count++] = i < fraction_length ? fraction[i] : '0';
  if (fraction_length > wanted && fraction[wanted] >= '5') {
    std::size_t i = count;
    while (i-- > 0) {
      if (digits[i] == '9') {
        digits[i] = '0';
      } else {
        ++digits[i];
        break;
      }
    }
  }
  const std::size_t whole_end = count - wanted;
  std::size_t first = 0;
  while (first + 1 < whole_end && digits[first] == '0') ++first;
  bool zero = true;
  for (std::size_t i = first; i < count; ++i) zero = zero && digits[i] == '0';

  std::size_t length = 0;
  if (value < 0 && !zero) out[length++] = '-';
  for (std::size_t i = first; i < whole_end; ++i) out[length++] = digits[i];
  if (wanted > 0) {
    out[length++] = '.';
    for (std::size_t i = whole_end; i < count; ++i) out[length++] = digits[i];
  }
  return length;
}

// "00" to "99": the two digits of a number below 100 in one copy.
constexpr std::array<char, 200> MakeDigitPairs() {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}

constexpr std::array<char, 200> kDigitPairs = MakeDigitPairs();

// Writes the two digits of `value` (below 100) at `out`.
void PutDigitPair(unsigned value, char* out) { std::memcpy(out, &kDigitPairs[2 * value], 2); }

// Writes `units` as a number with `decimals` decimals (0 to 18), without a sign, so that it
// ends just before `end`; returns where it starts. Digits go from the last one back, two at a
// time: exactly `decimals` fraction digits, then at least one whole digit (the "0" of "0.25").
char* PutUnitsText(std::uint64_t units, int decimals, char* end) {
  char* p = end;
  int fraction_left = decimals;
  for (; fraction_left >= 2; fraction_left -= 2) {
    p -= 2;
    PutDigitPair(static_cast<unsigned>(units % 100), p);
    units /= 100;
  }
  if (fraction_left == 1) {
    *--p = static_cast<char>('0' + units % 10);
    units /= 10;
  }
  if (decimals > 0) *--p = '.';
  while (units >= 100) {
    p -= 2;
    PutDigitPair(static_cast<unsigned>(units % 100), p);
    units /= 100;
  }
  if (units >= 10) {
    p -= 2;
    PutDigitPair(static_cast<unsigned>(units), p);
  } else {
    *--p = static_cast<char>('0' + units);
  }
  return p;
}

// The value of a digit byte; 10 or more for any other byte.
unsigned DigitValue(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0'; }

}  // namespace

namespace {

// A trimmed number text of nothing but asterisks.
bool OnlyAsterisks(std::string_view text) {
  return !text.empty() && text.find_first_not_of('*') == std::string_view::npos;
}

}  // namespace

bool HoldsOnlyAsterisks(std::string_view raw) { return OnlyAsterisks(TrimBoth(raw)); }

std::optional<double> ParseNumberField(std::string_view raw) {
  const std::string_view text = TrimBoth(raw);
  if (text.empty() || OnlyAsterisks(text)) return std::nullopt;
  if (const auto value = ParseNumberText(text)) return value;
  throw ValueError("'" + Printable(text) + "' is not a number");
}

std::optional<Decimal> ParseDecimalField(std::string_view raw) {
  const std::string_view text = TrimBoth(raw);
  if (text.empty() || OnlyAsterisks(text)) return std::nullopt;
  if (const auto value = Decimal::Parse(text)) return value;
  throw ValueError("'" + Printable(text) + "' is not a number");
}

std::optional<double> ParseNumberField(std::string_view raw, int decimals) {
  RefuseCommaBeyondDecimals(raw, decimals);
  return ParseNumberField(raw);
}

std::optional<Decimal> ParseDecimalField(std::string_view raw, int decimals) {
  RefuseCommaBeyondDecimals(raw, decimals);
  return ParseDecimalField(raw);
}

namespace {

// Fills `count` bytes with blanks, a word at a time.
void FillBlanks(char* out, std::size_t count) {
  if (count >= 8) {
    for (std::size_t i = 0; i + 8 <= count; i += 8) StoreWord64(out + i, kEightBlanks);
    StoreWord64(out + count - 8, kEightBlanks);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) out[i] = ' ';
}

}  // namespace

StoredUnits::StoredUnits(int width, int decimals)
    : width_(width),
      decimals_(decimals),
      point_(decimals > 0 ? width - decimals - 1 : width),
      usable_(decimals >= 0 && decimals <= 17 && point_ > 0),
      word_path_(usable_ && point_ >= 8 && point_ < 16 && decimals <= 8) {
  if (!usable_) return;
  // Room for digits: the width without the point, and without the sign for a negative value;
  // at least one whole digit is always written.
  const int digits = width - (decimals > 0 ? 1 : 0);
  positive_limit_ = kPowersOfTenInt[std::min(digits, 18)];
  if (digits - 1 > decimals) negative_limit_ = kPowersOfTenInt[std::min(digits - 1, 18)];
  if (!word_path_) return;
  head_mask_ = FirstBytes(point_ - 8);
  if (decimals > 0) fraction_pad_ = FirstBytes(8 - decimals);
  scale_ = kPowersOfTenInt[decimals];
  word_limit_ = kPowersOfTenInt[8 + decimals];
}

namespace {

// The general way of StoredUnits::Read: any width, a sign, and up to 18 digits, a byte at a time.
bool ReadUnits(const char* field, int width, int decimals, std::int64_t* units) {
  std::uint64_t whole = 0;
  if (decimals == 0 && ReadWholeDigits(field, width, &whole)) {
    *units = static_cast<std::int64_t>(whole);
    return true;
  }
  const int point_at = decimals > 0 ? width - decimals - 1 : width;
  if (decimals < 0 || decimals > 17 || point_at <= 0) return false;
  const char* const end = field + width;
  const char* const point = field + point_at;
  // The blanks before the number, a word at a time.
  const char* p = field;
  while (point - p >= 8) {
    const std::uint64_t other = LoadWord64(p) ^ kEightBlanks;
    if (other != 0) {
      p += LeadingZeroBytes(other);
      break;
    }
    p += 8;
  }
  while (p != point && *p == ' ') ++p;
  const bool negative = p != point && *p == '-';
  if (negative) ++p;
  const std::ptrdiff_t whole_digits = point - p;
  if (whole_digits <= 0 || whole_digits + decimals > 18) return false;
  std::uint64_t value = 0;
  for (const char* q = p; q != point; ++q) {
    const unsigned digit = DigitValue(*q);
    if (digit > 9) return false;
    value = value * 10 + digit;
  }
  if (decimals > 0) {
    if (*point != '.') return false;
    for (const char* q = point + 1; q != end; ++q) {
      const unsigned digit = DigitValue(*q);
      if (digit > 9) return false;
      value = value * 10 + digit;
    }
  }
  *units = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
  return true;
}

}  // namespace

bool StoredUnits::ReadGeneral(const char* field, std::int64_t* units) const {
  return ReadUnits(field, width_, decimals_, units);
}

bool StoredUnits::WriteGeneral(std::int64_t units, char* field) const {
  if (!usable_) return false;
  const bool negative = units < 0;
  const std::uint64_t value =
      negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  if (value >= kPowersOfTenInt[18]) return false;
  // Digits written: those of the value, and at least one before the point.
  int digits = decimals_ + 1;
  while (digits < 18 && value >= kPowersOfTenInt[digits]) ++digits;
  const int length = digits + (decimals_ > 0 ? 1 : 0) + (negative ? 1 : 0);
  if (length > width_) return false;
  char* p = PutUnitsText(value, decimals_, field + width_);
  if (negative) *--p = '-';
  FillBlanks(field, static_cast<std::size_t>(p - field));
  return true;
}

bool ReadStoredUnits(const char* field, int width, int decimals, std::int64_t* units) {
  return StoredUnits(width, decimals).Read(field, units);
}

bool WriteStoredUnits(std::int64_t units, int width, int decimals, char* out) {
  return StoredUnits(width, decimals).Write(units, out);
}

void FormatDecimalField(const Decimal& value, int width, int decimals, char* out) {
  char text[Decimal::kMaxTextSize];
  const std::size_t length = value.Rounded(decimals).Write(text);
  WriteNumberText(std::string_view(text, length), width, out);
}

std::string FormatNumberText(double value) {
  if (value == 0) return "0";  // also turns -0 into 0
  char buffer[kFixedBufferSize];
  return std::string(buffer, ShortestFixed(value, buffer));
}

void FormatNumberField(double value, int width, int decimals, char* out) {
  if (!std::isfinite(value)) throw ValueError("the number is not finite");
  char text[kFixedBufferSize + 2];
  WriteNumberText(std::string_view(text, RoundedText(value, decimals, text)), width, out);
}

namespace {

// IsCanonicalNumber byte by byte, for a field of any form.
bool IsCanonicalNumberByBytes(const char* raw, int width, int decimals) {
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
  return i == width && whole_digits + fraction_digits <= kExactDigits && !(negative && all_zero);
}

// True when `raw` is a number field exactly as FormatNumberField writes the value it holds:
// right-aligned, no leading zeros, exactly `decimals` decimals, no "-0", and few enough digits
// that the value reads back to the same digits.
bool IsCanonicalNumber(const char* raw, int width, int decimals) {
  if (decimals == 0 && width <= 8) {
    // Counters and codes: blanks, then digits to the end, the first of them no '0' unless it
    // is the only one. A sign is left to the check byte by byte.
    const char* const end = raw + width;
    const char* p = raw;
    while (p != end && *p == ' ') ++p;
    if (p == end) return true;  // blank
    if (*p != '0' || end - p == 1) {
      const char* q = p;
      while (q != end && IsDigit(*q)) ++q;
      if (q == end) return true;
    }
  }
  return IsCanonicalNumberByBytes(raw, width, decimals);
}

// Writes a whole number into a number field with `decimals` decimals, exactly (no rounding
// through a double). Raises ValueError when it does not fit.
void FormatIntegerField(std::int64_t value, int width, int decimals, char* out) {
  // Up to 20 characters for the digits and sign, then the point and up to 255 decimal zeros
  // (the most a column can declare).
  char text[24 + 256];
  char* end = std::to_chars(text, text + 24, value).ptr;
  decimals = std::clamp(decimals, 0, 255);
  if (decimals > 0) {
    *end++ = '.';
    std::memset(end, '0', static_cast<std::size_t>(decimals));
    end += decimals;
  }
  WriteNumberText(std::string_view(text, static_cast<std::size_t>(end - text)), width, out);
}

class Number final : public TypeCodec {
 public:
  FieldKind kind() const override { return FieldKind::kNumber; }
  bool holds_number_text() const override { return true; }
  // Up to 20 bytes, with room for a digit before the point.
  bool MayCreate(int width, int decimals) const override {
    return width >= 1 && width <= 20 && decimals >= 0 && (decimals == 0 || decimals < width - 1);
  }

  Value Read(const FieldDef& def, const char* field, platform::CodePage) const override {
    const std::optional<double> number = ReadNumber(def, field);
    if (!number) return Value();
    const double v = *number;
    if (def.decimals == 0 && std::trunc(v) == v && std::fabs(v) < 9007199254740992.0) {
      return Value::Integer(static_cast<std::int64_t>(v));
    }
    return Value::Float(v);
  }
  std::optional<double> ReadNumber(const FieldDef& def, const char* field) const override {
    return ParseNumberField(Raw(def, field), def.decimals);
  }
  std::optional<Decimal> ReadDecimal(const FieldDef& def, const char* field) const override {
    // A number as a table writes it is read on its digits.
    std::int64_t units = 0;
    if (ReadStoredUnits(field, def.width, def.decimals, &units)) {
      return Decimal::FromUnits(units, def.decimals);
    }
    return ParseDecimalField(Raw(def, field), def.decimals);
  }
  std::int64_t ReadInteger(const FieldDef& def, const char* field) const override {
    // Counters and codes: a whole number as stored is read on its digits.
    std::int64_t units = 0;
    if (def.decimals == 0 && ReadStoredUnits(field, def.width, 0, &units)) return units;
    return TypeCodec::ReadInteger(def, field);
  }

  void Write(const FieldDef& def, const Value& value, char* field,
             platform::CodePage page) const override {
    switch (value.kind()) {
      case Value::Kind::kInteger:
        WriteInteger(def, value.integer(), field, page);
        return;
      case Value::Kind::kFloat:
        FormatNumberField(value.real(), def.width, def.decimals, field);
        return;
      case Value::Kind::kText: {
        const std::string_view text = TrimBoth(value.text());
        if (text.empty()) {
          Clear(def, field);
          return;
        }
        // Number text is read as the decimal it says, never through a double: a number of
        // 18 digits must round as its digits say.
        RefuseCommaBeyondDecimals(text, def.decimals);
        const std::optional<Decimal> number = Decimal::Parse(text);
        if (!number) throw ValueError("'" + value.text() + "' is not a number");
        FormatDecimalField(*number, def.width, def.decimals, field);
        return;
      }
      default:
        DecimalOf(value);  // raises: a date or logical is no number
        return;
    }
  }
  bool WriteExactly(const FieldDef& def, const Value& value, char* field,
                    platform::CodePage) const override {
    if (value.kind() == Value::Kind::kText) RefuseCommaBeyondDecimals(value.text(), def.decimals);
    const std::optional<Decimal> number = DecimalOf(value);
    if (!number) {
      Clear(def, field);
      return true;
    }
    const Decimal stored = number->Rounded(def.decimals);
    // Rounding to the column's decimals must drop nothing but zeros.
    if (def.decimals < number->scale() && stored.Rounded(number->scale()) != *number) {
      return false;
    }
    char text[Decimal::kMaxTextSize];
    const std::size_t length = stored.Write(text);
    if (length > static_cast<std::size_t>(def.width)) return false;
    WriteNumberText(std::string_view(text, length), def.width, field);
    return true;
  }
  void WriteDecimal(const FieldDef& def, const Decimal& value, char* field,
                    platform::CodePage) const override {
    FormatDecimalField(value, def.width, def.decimals, field);
  }
  void WriteInteger(const FieldDef& def, std::int64_t value, char* field,
                    platform::CodePage) const override {
    FormatIntegerField(value, def.width, def.decimals, field);
  }
  bool WriteUnits(const FieldDef& def, std::int64_t units, char* field) const override {
    return WriteStoredUnits(units, def.width, def.decimals, field);
  }

  bool IsStoredForm(const FieldDef& def, const char* field, bool,
                    platform::CodePage) const override {
    return IsCanonicalNumber(field, def.width, def.decimals);
  }

 private:
  static std::string_view Raw(const FieldDef& def, const char* field) {
    return std::string_view(field, static_cast<std::size_t>(def.width));
  }
};

}  // namespace

const TypeCodec& NumberCodec() {
  static const Number codec;
  return codec;
}

}  // namespace tables
