// D columns: a date as the eight digits YYYYMMDD; blank as eight blanks (eight '0' or NULs
// read as blank too).
#include "tables/codecs/date_codec.h"

#include <array>
#include <string>

#include "tables/codecs/support.h"
#include "tables/codecs/type_codec.h"
#include "tables/field_codec.h"

namespace tables {

using namespace codec_support;

namespace {

// False for an empty part, so a date with a missing year, month or day is rejected.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Has no overflow check. Callers pass parts of at most four digits.
int Digits(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// Fills `count` places from the right and pads with leading zeros, so 7 with count 2 gives "07".
// Digits beyond `count` are dropped.
void WriteDigits(int value, int count, char* out) {
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// True for a date of the calendar, years 1 to 9999.
bool IsValidDate(int year, int month, int day) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // February is looked up as 28 days and widened to 29 only in a leap year, so 2023-02-29 fails
  // and 2024-02-29 passes.
  int limit = kDays[static_cast<std::size_t>(month - 1)];
  if (month == 2 && IsLeapYear(year)) limit = 29;
  return day <= limit;
}

// The date of the digits of `year`, `month` and `day` (digits only, any count); nothing when
// they are no digits or no date of the calendar.
std::optional<Date> DateOfDigits(std::string_view year, std::string_view month,
                                 std::string_view day) {
  if (!AllDigits(year) || !AllDigits(month) || !AllDigits(day)) return std::nullopt;
  // The parts are only known to be digits here. The calendar check on the next line rejects months
  // such as 13 and days such as 0.
  const Date date{Digits(year), Digits(month), Digits(day)};
  if (!IsValidDate(date.year, date.month, date.day)) return std::nullopt;
  return date;
}

// "YYYYMMDD", as a D column stores a date.
std::optional<Date> StoredDate(std::string_view text) {
  // Only the exact eight bytes pass. A field with blanks around its digits fails here and is
  // handled by ParseDateField.
  if (text.size() != 8) return std::nullopt;
  return DateOfDigits(text.substr(0, 4), text.substr(4, 2), text.substr(6, 2));
}

// Accepts only the bytes that WriteDateDigits or a blank date produce. Eight '0' read as blank but
// fail here, because year 0 is no date of the calendar.
bool IsCanonicalDate(const char* raw) {
  if (AllBlanks(raw, 8)) return true;
  for (int i = 0; i < 8; ++i) {
    if (!IsDigit(raw[i])) return false;
  }
  return IsValidDate(
      (raw[0] - '0') * 1000 + (raw[1] - '0') * 100 + (raw[2] - '0') * 10 + (raw[3] - '0'),
      (raw[4] - '0') * 10 + (raw[5] - '0'), (raw[6] - '0') * 10 + (raw[7] - '0'));
}

// The eight bytes "YYYYMMDD" that a D column stores for `date`.
void WriteDateDigits(Date date, char* out) {
  WriteDigits(date.year, 4, out);
  WriteDigits(date.month, 2, out + 4);
  WriteDigits(date.day, 2, out + 6);
}

}  // namespace

// The usual date and the usual blank are tried first. Then the bytes are trimmed, and empty text
// or text of only '0' reads as blank. The trimmed form can only match when `raw` is longer than
// eight bytes. Anything else raises ValueError, quoting the raw bytes in printable form.
std::optional<Date> ParseDateField(std::string_view raw) {
  if (const std::optional<Date> date = StoredDate(raw)) return date;  // the usual date
  if (AllBlanks(raw.data(), raw.size())) return std::nullopt;         // the usual empty date
  const std::string_view text = TrimBoth(raw);
  if (text.empty() || text.find_first_not_of('0') == std::string_view::npos) return std::nullopt;
  if (const std::optional<Date> date = StoredDate(text)) return date;
  throw ValueError("'" + Printable(raw) + "' is not a date");
}

// Reads user text in three forms: "20240305", "2024-03-05" and "5.3.2024", where the day and month
// have one or two digits and the year has exactly four. Any other form, or a form that is no
// calendar date, gives nothing rather than an error.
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

// Always two-digit day and month, so 2024-03-05 becomes "05.03.2024", which ParseDateText reads
// back.
std::string FormatDateText(Date date) {
  std::string text = "dd.mm.yyyy";
  WriteDigits(date.day, 2, &text[0]);
  WriteDigits(date.month, 2, &text[3]);
  WriteDigits(date.year, 4, &text[6]);
  return text;
}

namespace {

class DateColumn final : public DateKindCodec {
 public:
  int fixed_width() const override { return 8; }
  // A D column may only be created eight bytes wide with no decimals.
  bool MayCreate(int width, int decimals) const override { return width == 8 && decimals == 0; }
  // Always reads the eight bytes of the field and raises ValueError for malformed content.
  std::optional<Date> ReadDate(const FieldDef&, const char* field) const override {
    return ParseDateField(std::string_view(field, 8));
  }

  void WriteDate(const FieldDef&, Date date, char* field) const override {
    WriteDateDigits(date, field);
  }

  bool IsStoredForm(const FieldDef&, const char* field, bool, platform::CodePage) const override {
    return IsCanonicalDate(field);
  }
};

}  // namespace

// One shared instance, built on the first call.
const TypeCodec& DateCodec() {
  static const DateColumn codec;
  return codec;
}

}  // namespace tables
