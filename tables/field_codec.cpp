#include "tables/field_codec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "tables/bytes.h"
#include "tables/codecs/support.h"

namespace tables {

using namespace codec_support;

namespace codec_support {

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
  if (text.empty() || text.size() > 400) return std::nullopt;
  char buffer[401];
  std::size_t length = 0;
  std::size_t i = 0;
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
  if (!digits) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(buffer, buffer + length, value);
  if (error != std::errc() || end != buffer + length || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

void WriteNumberText(std::string_view text, int width, char* out) {
  const std::size_t size = static_cast<std::size_t>(width);
  if (text.size() > size) {
    throw ValueError("the number " + std::string(text) + " does not fit in " +
                     std::to_string(width) + " characters");
  }
  std::memset(out, ' ', size - text.size());
  std::memcpy(out + (size - text.size()), text.data(), text.size());
}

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
  return std::string();
}

}  // namespace codec_support

namespace {

// Exactly representable powers of ten: a mantissa below 2^53 divided by one of them is the
// correctly rounded value of the decimal text, the same double that from_chars gives.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr std::uint64_t kExactMantissa = 1ull << 53;

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int Digits(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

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

void WriteDigits(int value, int count, char* out) {
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The value of a digit byte; 10 or more for any other byte.
unsigned DigitValue(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0'; }

}  // namespace

namespace {

// The common form of number field bytes, read without any allocation: blanks, an optional '-',
// digits, optionally '.' and digits, blanks, with at most 15 significant digits. kNumber stores
// exactly the value ParseNumberField gives; kOther means "not this form, ask the general way".
enum class NumberForm { kBlank, kNumber, kOther };

NumberForm ReadPlainNumber(const char* field, std::size_t width, double* value) {
  const char* end = field + width;
  while (end != field && end[-1] == ' ') --end;
  if (end == field) return NumberForm::kBlank;
  // One pass from the left, the digits gathered as they come; the last byte is no blank, so
  // the scan over the leading blanks stops in the field.
  const char* p = field;
  while (*p == ' ') ++p;
  const bool negative = *p == '-';
  if (negative) ++p;
  const char* const whole = p;
  std::uint64_t mantissa = 0;
  // More than kExactDigits digits are refused below; the wrapping of the unsigned sums then is
  // harmless.
  for (unsigned digit; p != end && (digit = DigitValue(*p)) < 10; ++p) {
    mantissa = mantissa * 10 + digit;
  }
  std::size_t digits = static_cast<std::size_t>(p - whole);
  std::size_t decimals = 0;
  if (p != end && *p == '.') {
    const char* const fraction = ++p;
    for (unsigned digit; p != end && (digit = DigitValue(*p)) < 10; ++p) {
      mantissa = mantissa * 10 + digit;
    }
    decimals = static_cast<std::size_t>(p - fraction);
    if (decimals == 0 || digits == 0) return NumberForm::kOther;
    digits += decimals;
  }
  if (p != end || digits == 0 || digits > codec_detail::kExactDigits ||
      mantissa >= kExactMantissa) {
    return NumberForm::kOther;
  }
  const double result = static_cast<double>(mantissa) / kPowersOfTen[decimals];
  *value = negative ? -result : result;
  return NumberForm::kNumber;
}

// A trimmed number text of nothing but asterisks.
bool OnlyAsterisks(std::string_view text) {
  return !text.empty() && text.find_first_not_of('*') == std::string_view::npos;
}

}  // namespace

bool HoldsOnlyAsterisks(std::string_view raw) { return OnlyAsterisks(TrimBoth(raw)); }

std::optional<double> ParseNumberField(std::string_view raw) {
  double plain = 0;
  switch (ReadPlainNumber(raw.data(), raw.size(), &plain)) {
    case NumberForm::kBlank:
      return std::nullopt;
    case NumberForm::kNumber:
      return plain;
    case NumberForm::kOther:
      break;
  }
  const std::string_view text = TrimBoth(raw);
  if (text.empty() || OnlyAsterisks(text)) return std::nullopt;
  if (const auto value = ParseNumberText(text)) return value;
  throw ValueError("'" + Printable(text) + "' is not a number");
}

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

bool IsValidDate(int year, int month, int day) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  int limit = kDays[static_cast<std::size_t>(month - 1)];
  if (month == 2 && IsLeapYear(year)) limit = 29;
  return day <= limit;
}

std::optional<Decimal> ParseDecimalField(std::string_view raw) {
  // The form a table writes (blanks, an optional '-', up to 19 digits with an optional point,
  // blanks) is read in one pass; anything else goes the general way.
  const char* p = raw.data();
  const char* end = p + raw.size();
  while (end != p && end[-1] == ' ') --end;
  if (end == p) return std::nullopt;
  // Numbers stand right-aligned after blanks: they are skipped a word at a time, the last byte
  // being no blank.
  while (end - p > 8 && LoadWord64(p) == kEightBlanks) p += 8;
  while (*p == ' ') ++p;
  const bool negative = *p == '-';
  if (negative) ++p;
  const char* const digits_start = p;
  std::uint64_t magnitude = 0;
  unsigned digit = 0;
  for (; p != end && (digit = DigitValue(*p)) < 10; ++p) magnitude = magnitude * 10 + digit;
  std::size_t digits = static_cast<std::size_t>(p - digits_start);
  int decimals = 0;
  if (p != end && *p == '.') {
    const char* const fraction = ++p;
    for (; p != end && (digit = DigitValue(*p)) < 10; ++p) magnitude = magnitude * 10 + digit;
    decimals = static_cast<int>(p - fraction);
    digits += static_cast<std::size_t>(decimals);
  }
  if (p == end && digits > 0 && digits <= 19 && p[-1] != '.' && p[-1] != '-') {
    return Decimal::FromUnits(magnitude, negative, decimals);
  }
  const std::string_view text = TrimBoth(raw);
  if (text.empty() || OnlyAsterisks(text)) return std::nullopt;
  if (const auto value = Decimal::Parse(text)) return value;
  throw ValueError("'" + Printable(text) + "' is not a number");
}

std::optional<double> ParseNumberField(std::string_view raw, int decimals) {
  double plain = 0;
  // The usual forms hold no comma.
  switch (ReadPlainNumber(raw.data(), raw.size(), &plain)) {
    case NumberForm::kBlank:
      return std::nullopt;
    case NumberForm::kNumber:
      return plain;
    case NumberForm::kOther:
      break;
  }
  RefuseCommaBeyondDecimals(raw, decimals);
  return ParseNumberField(raw);
}

std::optional<Decimal> ParseDecimalField(std::string_view raw, int decimals) {
  RefuseCommaBeyondDecimals(raw, decimals);
  return ParseDecimalField(raw);
}

namespace {

using codec_detail::kPowersOfTenInt;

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
  head_mask_ = codec_detail::FirstBytes(point_ - 8);
  if (decimals > 0) fraction_pad_ = codec_detail::FirstBytes(8 - decimals);
  scale_ = kPowersOfTenInt[decimals];
  word_limit_ = kPowersOfTenInt[8 + decimals];
}

namespace {

// The general way of StoredUnits::Read: any width, a sign, and up to 18 digits, a byte at a time.
bool ReadUnits(const char* field, int width, int decimals, std::int64_t* units) {
  std::uint64_t whole = 0;
  if (decimals == 0 && codec_detail::ReadWholeDigits(field, width, &whole)) {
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
  // Row numbers and codes are narrower than the word at a time way needs: no preparing then.
  if (width - decimals < 9) return ReadUnits(field, width, decimals, units);
  return StoredUnits(width, decimals).Read(field, units);
}

bool WriteStoredUnits(std::int64_t units, int width, int decimals, char* out) {
  return StoredUnits(width, decimals).Write(units, out);
}

void FormatDecimalField(const Decimal& value, int width, int decimals, char* out) {
  std::uint64_t magnitude = 0;
  if (decimals == value.scale() && decimals <= 20 && value.SmallMagnitude(&magnitude)) {
    // Already at the column's decimals: the digits are written from the right. Room for 20
    // decimals, the point, 20 whole digits and the sign.
    char text[48];
    char* const text_end = text + sizeof text;
    char* p = text_end;
    for (int i = 0; i < decimals; ++i) {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    }
    if (decimals > 0) *--p = '.';
    do {
      *--p = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value.negative()) *--p = '-';
    WriteNumberText(std::string_view(p, static_cast<std::size_t>(text_end - p)), width, out);
    return;
  }
  char text[Decimal::kMaxTextSize];
  const std::size_t length = value.Rounded(decimals).Write(text);
  WriteNumberText(std::string_view(text, length), width, out);
}

namespace {

// The date of the digits of `year`, `month` and `day` (digits only, any count); nothing when
// they are no digits or no date of the calendar.
std::optional<Date> DateOfDigits(std::string_view year, std::string_view month,
                                 std::string_view day) {
  if (!AllDigits(year) || !AllDigits(month) || !AllDigits(day)) return std::nullopt;
  const Date date{Digits(year), Digits(month), Digits(day)};
  if (!IsValidDate(date.year, date.month, date.day)) return std::nullopt;
  return date;
}

// "YYYYMMDD", as a D column stores a date.
std::optional<Date> StoredDate(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  return DateOfDigits(text.substr(0, 4), text.substr(4, 2), text.substr(6, 2));
}

}  // namespace

std::optional<Date> ParseDateField(std::string_view raw) {
  if (const std::optional<Date> date = StoredDate(raw)) return date;  // the usual date
  if (AllBlanks(raw.data(), raw.size())) return std::nullopt;         // the usual empty date
  const std::string_view text = TrimBoth(raw);
  if (text.empty() || text.find_first_not_of('0') == std::string_view::npos) return std::nullopt;
  if (const std::optional<Date> date = StoredDate(text)) return date;
  throw ValueError("'" + Printable(raw) + "' is not a date");
}

std::optional<bool> ParseLogicalField(char raw) {
  switch (raw) {
    case 'T':
    case 't':
    case 'Y':
    case 'y':
      return true;
    case 'F':
    case 'f':
    case 'N':
    case 'n':
      return false;
    default:
      return std::nullopt;
  }
}

std::optional<Date> ParseDateText(std::string_view text) {
  if (text.size() == 8 && AllDigits(text)) return StoredDate(text);
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    return DateOfDigits(text.substr(0, 4), text.substr(5, 2), text.substr(8, 2));
  }
  const std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view day = text.substr(0, first);
  const std::string_view month = text.substr(first + 1, second - first - 1);
  const std::string_view year = text.substr(second + 1);
  if (day.size() < 1 || day.size() > 2 || month.size() < 1 || month.size() > 2 ||
      year.size() != 4) {
    return std::nullopt;
  }
  return DateOfDigits(year, month, day);
}

void WriteDateDigits(Date date, char* out) {
  WriteDigits(date.year, 4, out);
  WriteDigits(date.month, 2, out + 4);
  WriteDigits(date.day, 2, out + 6);
}

std::string FormatDateText(Date date) {
  std::string text = "dd.mm.yyyy";
  WriteDigits(date.day, 2, &text[0]);
  WriteDigits(date.month, 2, &text[3]);
  WriteDigits(date.year, 4, &text[6]);
  return text;
}

std::string FormatNumberText(double value) {
  if (value == 0) return "0";  // also turns -0 into 0
  char buffer[kFixedBufferSize];
  return std::string(buffer, ShortestFixed(value, buffer));
}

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

void FormatNumberField(double value, int width, int decimals, char* out) {
  if (!std::isfinite(value)) throw ValueError("the number is not finite");
  char text[kFixedBufferSize + 2];
  WriteNumberText(std::string_view(text, RoundedText(value, decimals, text)), width, out);
}

// The readers and writers of a field: each asks the column's codec (tables/codecs/).

FieldKind KindOf(const FieldDef& field) { return CodecOf(field).kind(); }

Value DecodeField(const FieldDef& field, const char* record, platform::CodePage page) {
  return CodecOf(field).Read(field, record + field.offset, page);
}

std::string ReadText(const FieldDef& field, const char* record, platform::CodePage page) {
  return CodecOf(field).ReadText(field, record + field.offset, page);
}

std::optional<double> ReadNumber(const FieldDef& field, const char* record) {
  return CodecOf(field).ReadNumber(field, record + field.offset);
}

std::optional<Decimal> ReadDecimal(const FieldDef& field, const char* record) {
  return CodecOf(field).ReadDecimal(field, record + field.offset);
}

std::int64_t ReadInteger(const FieldDef& field, const char* record) {
  return CodecOf(field).ReadInteger(field, record + field.offset);
}

std::optional<Date> ReadDate(const FieldDef& field, const char* record) {
  return CodecOf(field).ReadDate(field, record + field.offset);
}

bool StoredTextEquals(const FieldDef& field, const char* record, std::string_view stored) {
  // `stored` has no trailing padding, so equality of the trimmed field is a prefix match
  // followed by nothing but padding.
  const std::size_t width = static_cast<std::size_t>(field.width);
  if (stored.size() > width) return false;
  const char* bytes = record + field.offset;
  if (!SameBytes(std::string_view(bytes, stored.size()), stored)) return false;
  for (std::size_t i = stored.size(); i < width; ++i) {
    if (!IsPad(bytes[i])) return false;
  }
  return true;
}

void EncodeField(const FieldDef& field, const Value& value, char* record, platform::CodePage page) {
  if (value.blank()) {
    ClearField(field, record);
    return;
  }
  CodecOf(field).Write(field, value, record + field.offset, page);
}

bool EncodeFieldExactly(const FieldDef& field, const Value& value, char* record,
                        platform::CodePage page) {
  if (value.blank()) {
    ClearField(field, record);
    return true;
  }
  return CodecOf(field).WriteExactly(field, value, record + field.offset, page);
}

void ClearField(const FieldDef& field, char* record) {
  CodecOf(field).Clear(field, record + field.offset);
}

namespace codec_detail {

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

}  // namespace codec_detail

void ConvertField(const FieldDef& to, char* to_record, platform::CodePage to_page,
                  const FieldDef& from, const char* from_record, platform::CodePage from_page) {
  const TypeCodec& to_codec = CodecOf(to);
  const TypeCodec& from_codec = CodecOf(from);
  char* out = to_record + to.offset;
  // Numbers travel as exact decimals: a value read as a double could lose digits of money.
  if (to_codec.kind() == FieldKind::kNumber && from_codec.kind() == FieldKind::kNumber) {
    const std::optional<Decimal> number = from_codec.ReadDecimal(from, from_record + from.offset);
    if (!number) {
      to_codec.Clear(to, out);
      return;
    }
    try {
      to_codec.WriteDecimal(to, *number, out, to_page);
    } catch (const ValueError& error) {
      throw NotHeldError(error.what());
    }
    return;
  }
  const Value value = from_codec.Read(from, from_record + from.offset, from_page);
  try {
    EncodeField(to, value, to_record, to_page);
  } catch (const ValueError& error) {
    throw NotHeldError(error.what());
  }
}

}  // namespace tables
