// Visual FoxPro I columns: a 4-byte little-endian signed integer. Zero bytes are how that
// program writes an empty value (read as 0); blanks, left by tables that blank records with
// spaces, read as blank.
#include <limits>
#include <string>

#include "tables/codecs/support.h"
#include "tables/codecs/type_codec.h"
#include "tables/field_codec.h"

namespace tables {
namespace {

using namespace codec_support;

// Blank bytes read as an empty Value, as nothing from ReadNumber and ReadDecimal, but as 0 from
// ReadInteger.
class Integer final : public BinaryNumberCodec {
 public:
  int fixed_width() const override { return 4; }
  Value Read(const FieldDef& def, const char* field, platform::CodePage) const override {
    if (BlankBinary(field, def.width)) return Value();
    return Value::Integer(LoadInt32(field));
  }
  std::optional<double> ReadNumber(const FieldDef& def, const char* field) const override {
    if (BlankBinary(field, def.width)) return std::nullopt;
    return LoadInt32(field);
  }
  std::optional<Decimal> ReadDecimal(const FieldDef& def, const char* field) const override {
    if (BlankBinary(field, def.width)) return std::nullopt;
    return Decimal::FromInteger(LoadInt32(field));
  }
  // A caller wanting a plain count gets 0 for a blank field here, where the other reads report
  // nothing.
  std::int64_t ReadInteger(const FieldDef& def, const char* field) const override {
    return BlankBinary(field, def.width) ? 0 : LoadInt32(field);
  }

  bool WriteExactly(const FieldDef& def, const Value& value, char* field,
                    platform::CodePage page) const override {
    // Zero places, since this column keeps no fraction digits.
    return WriteExactlyWithPlaces(def, value, field, page, 0);
  }
  void WriteDecimal(const FieldDef&, const Decimal& value, char* field,
                    platform::CodePage) const override {
    // The range check uses the 64-bit whole value, so 2147483647 and -2147483648 are stored while
    // 2147483648 raises before any byte is written.
    const std::int64_t whole = WholeNumber(value);
    if (whole < std::numeric_limits<std::int32_t>::min() ||
        whole > std::numeric_limits<std::int32_t>::max()) {
      throw ValueError("the number " + value.Text() + " does not fit a 4-byte integer column");
    }
    // The cast to unsigned keeps the two's-complement bits, so the low four bytes are the int32
    // pattern: -1 is stored as FF FF FF FF.
    StoreLittleEndian(static_cast<std::uint64_t>(whole), 4, field);
  }
};

}  // namespace

const TypeCodec& IntegerCodec() {
  static const Integer codec;
  return codec;
}

}  // namespace tables
