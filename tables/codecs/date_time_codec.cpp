// Visual FoxPro T columns: a 4-byte little-endian Julian day number, then 4 bytes of
// milliseconds since midnight. Its date part serves as a date; a date is written at midnight.
// All zero or all blank is empty.
#include <cstring>
#include <string>

#include "tables/codecs/support.h"
#include "tables/codecs/type_codec.h"
#include "tables/field_codec.h"

namespace tables {
namespace {

using namespace codec_support;

constexpr std::int64_t kMillisecondsPerDay = 86400000;

class DateTime final : public DateKindCodec {
 public:
  int fixed_width() const override { return 8; }
  // Raises for a day outside years 1 to 9999 or a time of day that is no time.
  std::optional<Date> ReadDate(const FieldDef&, const char* field) const override {
    const std::string_view raw(field, 8);
    if (AllZeroBytes(raw) || BlankBinary(field, 8)) return std::nullopt;
    const std::int64_t day = LoadInt32(field);
    const std::int64_t milliseconds = LoadInt32(field + 4);
    if (day < kFirstJulianDay || day > kLastJulianDay || milliseconds < 0 ||
        milliseconds >= kMillisecondsPerDay) {
      throw ValueError("the bytes " + HexBytes(raw) + " are not a date and time");
    }
    return DateOfJulianDay(day);
  }

  void WriteDate(const FieldDef&, Date date, char* field) const override {
    StoreLittleEndian(static_cast<std::uint64_t>(JulianDay(date)), 4, field);
    StoreLittleEndian(0, 4, field + 4);
  }
  void Clear(const FieldDef& def, char* field) const override {
    std::memset(field, '\0', static_cast<std::size_t>(def.width));
  }

  // Empty as zeros, else a day of years 1 to 9999 at midnight.
  bool IsStoredForm(const FieldDef&, const char* field, bool, platform::CodePage) const override {
    if (AllZeroBytes(std::string_view(field, 8))) return true;
    const std::int64_t day = LoadInt32(field);
    return day >= kFirstJulianDay && day <= kLastJulianDay && LoadInt32(field + 4) == 0;
  }
};

}  // namespace

const TypeCodec& DateTimeCodec() {
  static const DateTime codec;
  return codec;
}

}  // namespace tables
