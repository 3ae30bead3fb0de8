/*
 * Maps a column's type letter to its codec and supplies the defaults each codec inherits unless it
 * overrides them. CodecNamed picks a codec by letter. ChooseCodec falls back to raw text when a
 * type with a fixed width meets a column of another width. The default readers go through the
 * abstract Read or ReadNumber. The default writers wrap decimals and whole numbers in a Value and
 * hand it to Write, so a codec only needs those to get the rest.
 */
#include "tables/codecs/type_codec.h"

#include <cmath>
#include <cstring>

#include "tables/codecs/support.h"
#include "tables/field_codec.h"

namespace tables {

using namespace codec_support;

const TypeCodec& CodecNamed(char type, int width) {
  switch (type) {
    case 'C':
      return TextCodec();
    case 'N':
    case 'F':
      return NumberCodec();
    case 'D':
      return DateCodec();
    case 'L':
      return LogicalCodec();
    case 'I':
      return IntegerCodec();
    case 'B':
      // 'B' at width 8 is a double; at any other width, such as 10, it is read as raw text.
      return width == 8 ? DoubleCodec() : RawTextCodec();
    case 'Y':
      return CurrencyCodec();
    case 'T':
      return DateTimeCodec();
    case '0':
      return SystemCodec();
    default:
      return RawTextCodec();
  }
}

const TypeCodec& ChooseCodec(const FieldDef& def) {
  const TypeCodec& named = CodecNamed(def.type, def.width);
  // A type whose codec fixes a width, found on a column of another width, is kept as raw text
  // rather than decoded with the wrong layout.
  if (named.fixed_width() != 0 && def.width != named.fixed_width()) return RawTextCodec();
  return named;
}

std::string TypeCodec::ReadText(const FieldDef& def, const char* field,
                                platform::CodePage page) const {
  return ValueText(Read(def, field, page));
}

std::int64_t TypeCodec::ReadInteger(const FieldDef& def, const char* field) const {
  // A blank reads as 0. Rounding comes before the range check, so 2.5 becomes 3 and -2.5 becomes
  // -3.
  const double value = std::round(ReadNumber(def, field).value_or(0));
  // The negated test also refuses NaN, whose comparisons are all false. The limit 9.2e18 stays
  // just under the int64 maximum, so the cast cannot overflow.
  if (!(std::fabs(value) < 9.2e18)) throw ValueError("the value is too large for an integer");
  return static_cast<std::int64_t>(value);
}

std::optional<Date> TypeCodec::ReadDate(const FieldDef& def, const char*) const {
  throw ValueError("column '" + def.name + "' holds no dates");
}

bool TypeCodec::WriteExactly(const FieldDef& def, const Value& value, char* field,
                             platform::CodePage page) const {
  Write(def, value, field, page);
  return true;
}

void TypeCodec::WriteDecimal(const FieldDef& def, const Decimal& value, char* field,
                             platform::CodePage page) const {
  Write(def, Value::Text(value.Text()), field, page);
}

void TypeCodec::WriteInteger(const FieldDef& def, std::int64_t value, char* field,
                             platform::CodePage page) const {
  Write(def, Value::Integer(value), field, page);
}

// Writing by units is refused here, so only codecs that override this take that path.
bool TypeCodec::WriteUnits(const FieldDef&, std::int64_t, char*) const { return false; }

void TypeCodec::Clear(const FieldDef& def, char* field) const {
  // A blank field is all spaces across the column's width.
  std::memset(field, ' ', static_cast<std::size_t>(def.width));
}

}  // namespace tables
