#include "tables/field_codec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "tables/bytes.h"

namespace tables {
namespace {

// Exactly representable powers of ten: a mantissa below 2^53 divided by one of them is the
// correctly rounded value of the decimal text, the same double that from_chars gives.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr std::uint64_t kExactMantissa = 1ull << 53;

bool IsPad(char c) { return c == ' ' || c == '\0'; }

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

void WriteNumberText(std::string_view text, int width, char* out) {
  const std::size_t size = static_cast<std::size_t>(width);
  if (text.size() > size) {
    throw ValueError("the number " + std::string(text) + " does not fit in " +
                     std::to_string(width) + " characters");
  }
  std::memset(out, ' ', size - text.size());
  std::memcpy(out + (size - text.size()), text.data(), text.size());
}

void WriteNumber(double value, const FieldDef& field, char* out) {
  FormatNumberField(value, field.width, field.decimals, out);
}

void WriteInteger(std::int64_t value, const FieldDef& field, char* out) {
  FormatIntegerField(value, field.width, field.decimals, out);
}

void WriteDigits(int value, int count, char* out) {
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

void EncodeText(const FieldDef& field, const std::string& text, char* out,
                platform::CodePage page) {
  std::string bytes;
  if (!platform::TryEncodeFromUtf8(text, page, &bytes)) {
    throw ValueError("the text '" + text + "' cannot be written in the table's code page");
  }
  const std::size_t width = static_cast<std::size_t>(field.width);
  if (bytes.size() > width) {
    throw ValueError("the text '" + text + "' is longer than the column's " +
                     std::to_string(field.width) + " characters");
  }
  std::memcpy(out, bytes.data(), bytes.size());
  std::memset(out + bytes.size(), ' ', width - bytes.size());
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
  // More than 15 digits are refused below; the wrapping of the unsigned sums then is harmless.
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
  if (p != end || digits == 0 || digits > 15 || mantissa >= kExactMantissa) {
    return NumberForm::kOther;
  }
  const double result = static_cast<double>(mantissa) / kPowersOfTen[decimals];
  *value = negative ? -result : result;
  return NumberForm::kNumber;
}

// All '*' is what a writer puts in a number field too narrow for the value: the amount is
// unknown, and reading it as blank would lose it without a word.
void RefuseAsterisks(std::string_view text) {
  if (!text.empty() && text.find_first_not_of('*') == std::string_view::npos) {
    throw ValueError("'" + std::string(text) +
                     "' is an unknown number (the value was too wide for the field when it "
                     "was written)");
  }
}

}  // namespace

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
  if (text.empty()) return std::nullopt;
  RefuseAsterisks(text);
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
  if (text.empty()) return std::nullopt;
  RefuseAsterisks(text);
  if (const auto value = Decimal::Parse(text)) return value;
  throw ValueError("'" + Printable(text) + "' is not a number");
}

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

// The column's type as the codec treats it: 'N' for N and F; 'I', 'B', 'Y' and 'T' for the
// Visual FoxPro binary columns of their proper widths; 'D', 'L'; 'C' for text and for every
// other type, read as raw text (a dBASE IV binary memo 'B' of width 10 among them).
char CodecType(const FieldDef& field) {
  switch (field.type) {
    case 'N':
    case 'F':
      return 'N';
    case 'D':
    case 'L':
      return field.type;
    case 'I':
      return field.width == 4 ? 'I' : 'C';
    case 'B':
    case 'Y':
    case 'T':
      return field.width == 8 ? field.type : 'C';
    default:
      return 'C';
  }
}

std::string_view RawOf(const FieldDef& field, const char* record) {
  return std::string_view(record + field.offset, static_cast<std::size_t>(field.width));
}

// Little-endian integers of the binary columns, whatever the machine's byte order.
std::uint64_t LoadLittleEndian(const char* p, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(p[i]);
  }
  return value;
}

void StoreLittleEndian(std::uint64_t value, int size, char* out) {
  for (int i = 0; i < size; ++i) {
    out[i] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
}

std::int32_t LoadInt32(const char* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(LoadLittleEndian(p, 4)));
}

std::int64_t LoadInt64(const char* p) { return static_cast<std::int64_t>(LoadLittleEndian(p, 8)); }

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

// Binary field bytes in an error message, as hexadecimal pairs.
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

// Julian day numbers, as the T column stores the day: the Gregorian calendar's days counted
// from 24 November 4714 BC (day 2440588 is 1 January 1970).
constexpr std::int64_t kFirstJulianDay = 1721426;  // 1 January of year 1
constexpr std::int64_t kLastJulianDay = 5373484;   // 31 December 9999
constexpr std::int64_t kMillisecondsPerDay = 86400000;

std::int64_t JulianDay(Date date) {
  const std::int64_t a = (14 - date.month) / 12;
  const std::int64_t y = date.year + 4800 - a;
  const std::int64_t m = date.month + 12 * a - 3;
  return date.day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

Date DateOfJulianDay(std::int64_t day) {
  const std::int64_t a = day + 32044;
  const std::int64_t b = (4 * a + 3) / 146097;
  const std::int64_t c = a - 146097 * b / 4;
  const std::int64_t d = (4 * c + 3) / 1461;
  const std::int64_t e = c - 1461 * d / 4;
  const std::int64_t m = (5 * e + 2) / 153;
  return Date{static_cast<int>(100 * b + d - 4800 + m / 10),
              static_cast<int>(m + 3 - 12 * (m / 10)), static_cast<int>(e - (153 * m + 2) / 5 + 1)};
}

// A T field: nothing when all zero or all blank, else the date of its day. Raises for a day
// outside years 1 to 9999 or a time of day that is no time.
std::optional<Date> ParseDateTimeField(std::string_view raw) {
  if (AllZeroBytes(raw) || AllBlanks(raw.data(), raw.size())) return std::nullopt;
  const std::int64_t day = LoadInt32(raw.data());
  const std::int64_t milliseconds = LoadInt32(raw.data() + 4);
  if (day < kFirstJulianDay || day > kLastJulianDay || milliseconds < 0 ||
      milliseconds >= kMillisecondsPerDay) {
    throw ValueError("the bytes " + HexBytes(raw) + " are not a date and time");
  }
  return DateOfJulianDay(day);
}

// Blank binary number fields: a table that blanks records with spaces leaves them so, and
// those bytes as a number would be an amount nobody wrote.
bool BlankBinary(std::string_view raw) { return AllBlanks(raw.data(), raw.size()); }

// The B field's double; raises for infinities and NaN, which are no amount.
double ReadDoubleField(std::string_view raw) {
  const double value = LoadDouble(raw.data());
  if (!std::isfinite(value)) throw ValueError("the bytes " + HexBytes(raw) + " are not a number");
  return value;
}

// The exact decimal of a double: the shortest decimal text that reads back as it.
Decimal DecimalOfDouble(double value) {
  if (!std::isfinite(value)) throw ValueError("the number is not finite");
  char buffer[kFixedBufferSize];
  return *Decimal::Parse(
      std::string_view(buffer, static_cast<std::size_t>(ShortestFixed(value, buffer) - buffer)));
}

// The units of `value` (in 10^-scale) as a signed 64-bit number; nothing when they do not fit.
std::optional<std::int64_t> SignedUnits(const Decimal& value) {
  std::uint64_t magnitude = 0;
  if (!value.SmallMagnitude(&magnitude) ||
      magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  const auto signed_magnitude = static_cast<std::int64_t>(magnitude);
  return value.negative() ? -signed_magnitude : signed_magnitude;
}

// `value` rounded to a whole number of 64 bits; raises when it does not fit.
std::int64_t WholeNumber(const Decimal& value) {
  const std::optional<std::int64_t> whole = SignedUnits(value.Rounded(0));
  if (!whole) throw ValueError("the value " + value.Text() + " is too large for an integer");
  return *whole;
}

// Drops the zeros that end the decimals of a decimal text, and a point left alone.
std::string ShortDecimalText(const Decimal& value) {
  std::string text = value.Text();
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

[[noreturn]] void RefuseDate() { throw ValueError("a date is not a number"); }

// The exact decimal of a value bound for a number column; nothing for a blank text.
std::optional<Decimal> DecimalOf(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kInteger:
      return Decimal::FromInteger(value.integer());
    case Value::Kind::kFloat:
      return DecimalOfDouble(value.real());
    case Value::Kind::kText: {
      const std::string_view text = TrimBoth(value.text());
      if (text.empty()) return std::nullopt;
      if (const auto number = Decimal::Parse(text)) return number;
      throw ValueError("'" + value.text() + "' is not a number");
    }
    default:
      throw ValueError("a " + std::string(value.kind() == Value::Kind::kDate ? "date" : "logical") +
                       " cannot be written into a number column");
  }
}

// Writes `value` into a number column of any kind: N and F rounded to their decimals, I to a
// whole number, Y to four decimals, B as the nearest double. Raises when it does not fit.
void WriteDecimal(const FieldDef& field, const Decimal& value, char* record) {
  char* out = record + field.offset;
  switch (CodecType(field)) {
    case 'I': {
      const std::int64_t whole = WholeNumber(value);
      if (whole < std::numeric_limits<std::int32_t>::min() ||
          whole > std::numeric_limits<std::int32_t>::max()) {
        throw ValueError("the number " + value.Text() + " does not fit a 4-byte integer column");
      }
      StoreLittleEndian(static_cast<std::uint64_t>(whole), 4, out);
      return;
    }
    case 'Y': {
      const std::optional<std::int64_t> units = SignedUnits(value.Rounded(4));
      if (!units) {
        throw ValueError("the number " + value.Text() + " does not fit a currency column");
      }
      StoreLittleEndian(static_cast<std::uint64_t>(*units), 8, out);
      return;
    }
    case 'B': {
      double number = 0;
      const std::string text = value.Text();
      std::from_chars(text.data(), text.data() + text.size(), number);
      StoreDouble(number, out);
      return;
    }
    default:
      FormatDecimalField(value, field.width, field.decimals, out);
      return;
  }
}

bool IsNumberColumn(const FieldDef& field) {
  const char type = CodecType(field);
  return type == 'N' || type == 'I' || type == 'B' || type == 'Y';
}

}  // namespace

FieldKind KindOf(const FieldDef& field) {
  switch (CodecType(field)) {
    case 'N':
    case 'I':
    case 'B':
    case 'Y':
      return FieldKind::kNumber;
    case 'D':
    case 'T':
      return FieldKind::kDate;
    case 'L':
      return FieldKind::kLogical;
    default:
      return FieldKind::kText;
  }
}

Value DecodeField(const FieldDef& field, const char* record, platform::CodePage page) {
  const std::string_view raw = RawOf(field, record);
  switch (CodecType(field)) {
    case 'N': {
      const auto number = ParseNumberField(raw, field.decimals);
      if (!number) return Value();
      const double v = *number;
      if (field.decimals == 0 && std::trunc(v) == v && std::fabs(v) < 9007199254740992.0) {
        return Value::Integer(static_cast<std::int64_t>(v));
      }
      return Value::Float(v);
    }
    case 'I':
      if (BlankBinary(raw)) return Value();
      return Value::Integer(LoadInt32(raw.data()));
    case 'B':
      if (BlankBinary(raw)) return Value();
      return Value::Float(ReadDoubleField(raw));
    case 'Y':
      if (BlankBinary(raw)) return Value();
      return Value::Float(static_cast<double>(LoadInt64(raw.data())) / 10000.0);
    case 'D':
    case 'T': {
      const auto date = ReadDate(field, record);
      return date ? Value::FromDate(*date) : Value();
    }
    case 'L': {
      const auto flag = ParseLogicalField(raw[0]);
      return flag ? Value::Logical(*flag) : Value();
    }
    default: {
      const std::string_view text = TrimTrailing(raw);
      if (text.empty()) return Value();
      return Value::Text(platform::DecodeToUtf8(text, page));
    }
  }
}

std::string ReadText(const FieldDef& field, const char* record, platform::CodePage page) {
  switch (CodecType(field)) {
    case 'C':
      return platform::DecodeToUtf8(StoredText(field, record), page);
    case 'D':
    case 'T': {
      // Dates are read as text for every merged row: no Value round trip.
      const std::optional<Date> date = ReadDate(field, record);
      return date ? FormatDateText(*date) : std::string();
    }
    case 'Y': {
      const std::optional<Decimal> number = ReadDecimal(field, record);
      return number ? ShortDecimalText(*number) : std::string();
    }
    default:
      return ValueText(DecodeField(field, record, page));
  }
}

std::optional<double> ReadNumber(const FieldDef& field, const char* record) {
  const std::string_view raw = RawOf(field, record);
  // Filters compare number columns of every record they examine.
  if (field.type == 'N') return ParseNumberField(raw, field.decimals);
  switch (CodecType(field)) {
    case 'I':
      if (BlankBinary(raw)) return std::nullopt;
      return LoadInt32(raw.data());
    case 'B':
      if (BlankBinary(raw)) return std::nullopt;
      return ReadDoubleField(raw);
    case 'Y':
      if (BlankBinary(raw)) return std::nullopt;
      return static_cast<double>(LoadInt64(raw.data())) / 10000.0;
    case 'D':
    case 'T':
      if (ReadDate(field, record)) RefuseDate();
      return std::nullopt;
    case 'L': {
      const std::optional<bool> flag = ParseLogicalField(raw[0]);
      if (!flag) return std::nullopt;
      return *flag ? 1.0 : 0.0;
    }
    default:
      return HoldsNumberText(field) ? ParseNumberField(raw, field.decimals) : ParseNumberField(raw);
  }
}

std::optional<Decimal> ReadDecimal(const FieldDef& field, const char* record) {
  const std::string_view raw = RawOf(field, record);
  switch (CodecType(field)) {
    case 'I':
      if (BlankBinary(raw)) return std::nullopt;
      return Decimal::FromInteger(LoadInt32(raw.data()));
    case 'B':
      if (BlankBinary(raw)) return std::nullopt;
      return DecimalOfDouble(ReadDoubleField(raw));
    case 'Y':
      if (BlankBinary(raw)) return std::nullopt;
      return Decimal::FromUnits(LoadInt64(raw.data()), 4);
    case 'D':
    case 'T':
      if (ReadDate(field, record)) RefuseDate();
      return std::nullopt;
    case 'L': {
      const std::optional<bool> flag = ParseLogicalField(raw[0]);
      if (!flag) return std::nullopt;
      return Decimal::FromInteger(*flag ? 1 : 0);
    }
    default: {
      // A number as a table writes it, as the totals read every amount: on its digits.
      std::int64_t units = 0;
      if (HoldsNumberText(field) &&
          ReadStoredUnits(raw.data(), field.width, field.decimals, &units)) {
        return Decimal::FromUnits(units, field.decimals);
      }
      return HoldsNumberText(field) ? ParseDecimalField(raw, field.decimals)
                                    : ParseDecimalField(raw);
    }
  }
}

std::int64_t ReadInteger(const FieldDef& field, const char* record) {
  if (field.type == 'N' && field.decimals == 0) {
    // Row numbers and codes, read for every row: a whole number as stored is read on its
    // digits.
    std::int64_t units = 0;
    if (ReadStoredUnits(record + field.offset, field.width, 0, &units)) return units;
  }
  const char type = CodecType(field);
  if (type == 'I') {
    const std::string_view raw = RawOf(field, record);
    return BlankBinary(raw) ? 0 : LoadInt32(raw.data());
  }
  if (type == 'Y') {
    const std::optional<Decimal> number = ReadDecimal(field, record);
    return number ? WholeNumber(*number) : 0;
  }
  const double value = std::round(ReadNumber(field, record).value_or(0));
  if (!(std::fabs(value) < 9.2e18)) throw ValueError("the value is too large for an integer");
  return static_cast<std::int64_t>(value);
}

std::optional<Date> ReadDate(const FieldDef& field, const char* record) {
  const std::string_view raw = RawOf(field, record);
  if (field.type == 'D') return ParseDateField(raw);
  switch (CodecType(field)) {
    case 'D':
      return ParseDateField(raw);
    case 'T':
      return ParseDateTimeField(raw);
    default:
      throw ValueError("column '" + field.name + "' holds no dates");
  }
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
  char* out = record + field.offset;
  if (value.blank()) {
    ClearField(field, record);
    return;
  }
  switch (CodecType(field)) {
    case 'C': {
      // Types read as raw text (memo references and the like) are never written.
      if (field.type != 'C') break;
      const std::string text = ValueText(value);
      if (text.empty()) {
        ClearField(field, record);
      } else {
        EncodeText(field, text, out, page);
      }
      return;
    }
    case 'N':
      switch (value.kind()) {
        case Value::Kind::kInteger:
          WriteInteger(value.integer(), field, out);
          return;
        case Value::Kind::kFloat:
          WriteNumber(value.real(), field, out);
          return;
        case Value::Kind::kText: {
          const std::string_view text = TrimBoth(value.text());
          if (text.empty()) {
            ClearField(field, record);
            return;
          }
          RefuseCommaBeyondDecimals(text, field.decimals);
          const auto number = ParseNumberText(text);
          if (!number) throw ValueError("'" + value.text() + "' is not a number");
          WriteNumber(*number, field, out);
          return;
        }
        default:
          DecimalOf(value);  // raises: a date or logical is no number
          return;
      }
    case 'I':
    case 'B':
    case 'Y': {
      const std::optional<Decimal> number = DecimalOf(value);
      if (number) {
        WriteDecimal(field, *number, record);
      } else {
        ClearField(field, record);
      }
      return;
    }
    case 'D':
    case 'T': {
      std::optional<Date> date;
      switch (value.kind()) {
        case Value::Kind::kDate:
          date = value.date();
          break;
        case Value::Kind::kText: {
          const std::string_view text = TrimBoth(value.text());
          if (text.empty()) {
            ClearField(field, record);
            return;
          }
          date = ParseDateText(text);
          if (!date) throw ValueError("'" + value.text() + "' is not a date");
          break;
        }
        default:
          throw ValueError("the value " + ValueText(value) + " is not a date");
      }
      if (field.type == 'D') {
        WriteDateDigits(*date, out);
      } else {
        StoreLittleEndian(static_cast<std::uint64_t>(JulianDay(*date)), 4, out);
        StoreLittleEndian(0, 4, out + 4);
      }
      return;
    }
    case 'L':
      switch (value.kind()) {
        case Value::Kind::kLogical:
          *out = value.logical() ? 'T' : 'F';
          return;
        case Value::Kind::kInteger:
          if (value.integer() == 0 || value.integer() == 1) {
            *out = value.integer() == 1 ? 'T' : 'F';
            return;
          }
          break;
        case Value::Kind::kText: {
          const std::string_view text = TrimBoth(value.text());
          if (text.empty() || text == "?") {
            ClearField(field, record);
            return;
          }
          if (text.size() == 1) {
            if (const auto flag = ParseLogicalField(text[0])) {
              *out = *flag ? 'T' : 'F';
              return;
            }
          }
          break;
        }
        default:
          break;
      }
      throw ValueError("the value " + ValueText(value) + " is not a logical value");
  }
  throw ValueError(std::string("columns of type '") + field.type + "' cannot be written");
}

bool EncodeFieldExactly(const FieldDef& field, const Value& value, char* record,
                        platform::CodePage page) {
  if (value.blank()) {
    ClearField(field, record);
    return true;
  }
  switch (CodecType(field)) {
    case 'N':
    case 'I':
    case 'Y': {
      if (HoldsNumberText(field) && value.kind() == Value::Kind::kText) {
        RefuseCommaBeyondDecimals(value.text(), field.decimals);
      }
      const std::optional<Decimal> number = DecimalOf(value);
      if (!number) {
        ClearField(field, record);
        return true;
      }
      const int decimals = field.type == 'Y' ? 4 : field.type == 'I' ? 0 : field.decimals;
      const Decimal stored = number->Rounded(decimals);
      // Rounding to the column's decimals must drop nothing but zeros.
      if (decimals < number->scale() && stored.Rounded(number->scale()) != *number) {
        return false;
      }
      if (CodecType(field) != 'N') {
        try {
          WriteDecimal(field, stored, record);
        } catch (const ValueError&) {
          return false;  // too large for the column
        }
        return true;
      }
      char text[Decimal::kMaxTextSize];
      const std::size_t length = stored.Write(text);
      if (length > static_cast<std::size_t>(field.width)) return false;
      WriteNumberText(std::string_view(text, length), field.width, record + field.offset);
      return true;
    }
    case 'C': {
      const std::string text = ValueText(value);
      std::string bytes;
      try {
        bytes = platform::EncodeFromUtf8(text, page);
      } catch (const platform::EncodingError& error) {
        throw ValueError("the text '" + text +
                         "' cannot be stored in the table's code page: " + error.what());
      }
      // Trailing blanks are padding: a table compares texts without them.
      const std::string_view stored = TrimTrailing(bytes);
      const std::size_t width = static_cast<std::size_t>(field.width);
      if (stored.size() > width) return false;
      char* out = record + field.offset;
      std::memcpy(out, stored.data(), stored.size());
      std::memset(out + stored.size(), ' ', width - stored.size());
      return true;
    }
    default:
      EncodeField(field, value, record, page);
      return true;
  }
}

void ClearField(const FieldDef& field, char* record) {
  char blank = ' ';
  switch (field.type) {
    case 'C':
    case 'N':
    case 'F':
    case 'D':
      break;
    case 'L':
      blank = '?';
      break;
    default:
      if (KindOf(field) != FieldKind::kText) blank = '\0';  // I, B, Y, T
      break;
  }
  std::memset(record + field.offset, blank, static_cast<std::size_t>(field.width));
}

namespace {

// A T field as a write stores it: empty as zeros, else a day of years 1 to 9999 at midnight.
bool IsCanonicalDateTime(const char* raw) {
  const std::string_view bytes(raw, 8);
  if (AllZeroBytes(bytes)) return true;
  const std::int64_t day = LoadInt32(raw);
  return day >= kFirstJulianDay && day <= kLastJulianDay && LoadInt32(raw + 4) == 0;
}

}  // namespace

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
  return i == width && whole_digits + fraction_digits <= 15 && !(negative && all_zero);
}

bool IsCanonicalBinary(const FieldDef& field, const char* raw) {
  switch (CodecType(field)) {
    case 'I':
    case 'Y':
      // Every bit pattern is a number; blanks are not what a write stores.
      return !AllBlanks(raw, static_cast<std::size_t>(field.width));
    case 'B':
      return !AllBlanks(raw, 8) && std::isfinite(LoadDouble(raw));
    case 'T':
      return IsCanonicalDateTime(raw);
    default:
      return false;  // types read as raw text are never written, so never copied either
  }
}

}  // namespace codec_detail

void ConvertField(const FieldDef& to, char* to_record, platform::CodePage to_page,
                  const FieldDef& from, const char* from_record, platform::CodePage from_page) {
  // Numbers travel as exact decimals: a value read as a double could lose digits of money.
  if (IsNumberColumn(to) && IsNumberColumn(from)) {
    const std::optional<Decimal> number = ReadDecimal(from, from_record);
    if (!number) {
      ClearField(to, to_record);
      return;
    }
    try {
      WriteDecimal(to, *number, to_record);
    } catch (const ValueError& error) {
      throw NotHeldError(error.what());
    }
    return;
  }
  const Value value = DecodeField(from, from_record, from_page);
  try {
    EncodeField(to, value, to_record, to_page);
  } catch (const ValueError& error) {
    throw NotHeldError(error.what());
  }
}

}  // namespace tables
