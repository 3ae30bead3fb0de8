#include "tables/codecs/type_codec.h"

#include <cmath>
#include <cstring>

#include "tables/codecs/support.h"
#include "tables/field_codec.h"

namespace tables {

using namespace codec_support;

const TypeCodec& ChooseCodec(const FieldDef& def) {
  // The binary columns of Visual FoxPro have fixed widths; the same letter at another width is
  // something else (a dBASE IV binary memo 'B' of width 10), read as raw text.
  switch (def.type) {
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
      return def.width == 4 ? IntegerCodec() : TextCodec();
    case 'B':
      return def.width == 8 ? DoubleCodec() : TextCodec();
    case 'Y':
      return def.width == 8 ? CurrencyCodec() : TextCodec();
    case 'T':
      return def.width == 8 ? DateTimeCodec() : TextCodec();
    case '0':
      return SystemCodec();
    default:
      return TextCodec();
  }
}

std::string TypeCodec::ReadText(const FieldDef& def, const char* field,
                                platform::CodePage page) const {
  return ValueText(Read(def, field, page));
}

std::int64_t TypeCodec::ReadInteger(const FieldDef& def, const char* field) const {
  const double value = std::round(ReadNumber(def, field).value_or(0));
  if (!(std::fabs(value) < 9.2e18)) throw ValueError("the value is too large for an integer");
  return static_cast<std::int64_t>(value);
}

std::optional<Date> TypeCodec::ReadDate(const FieldDef& def, const char*) const {
  throw ValueError("column '" + def.name + "' holds no dates");
}

bool TypeCodec::ReadUnits(const FieldDef&, const char*, std::int64_t*) const { return false; }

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

bool TypeCodec::WriteUnits(const FieldDef&, std::int64_t, char*) const { return false; }

void TypeCodec::Clear(const FieldDef& def, char* field) const {
  std::memset(field, ' ', static_cast<std::size_t>(def.width));
}

}  // namespace tables
