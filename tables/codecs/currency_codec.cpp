// Visual FoxPro Y columns (currency): an 8-byte little-endian signed integer of ten-thousandths,
// read exactly as a decimal with 4 places. Zero bytes are how that program writes an empty
// value, blanks read as blank.
#include <string>

#include "tables/codecs/support.h"
#include "tables/codecs/type_codec.h"
#include "tables/field_codec.h"

namespace tables {
namespace {

using namespace codec_support;

// The stored integer counts ten-thousandths: 12345 is 1.2345.
constexpr int kPlaces = 4;

class Currency final : public BinaryNumberCodec {
 public:
  int fixed_width() const override { return 8; }
  // Blank or zero bytes read as an empty value. Otherwise the units are divided into a double, so
  // 12345 gives 1.2345, and very large amounts can lose their last digits.
  Value Read(const FieldDef& def, const char* field, platform::CodePage) const override {
    if (BlankBinary(field, def.width)) return Value();
    return Value::Float(static_cast<double>(LoadInt64(field)) / 10000.0);
  }
  // Goes through the exact decimal, not the double, so the text keeps every stored digit. A blank
  // field gives empty text.
  std::string ReadText(const FieldDef& def, const char* field, platform::CodePage) const override {
    const std::optional<Decimal> number = ReadDecimal(def, field);
    return number ? ShortDecimalText(*number) : std::string();
  }
  std::optional<double> ReadNumber(const FieldDef& def, const char* field) const override {
    if (BlankBinary(field, def.width)) return std::nullopt;
    return static_cast<double>(LoadInt64(field)) / 10000.0;
  }
  // Exact reading: the raw 64-bit units with four places, so -25000 units is -2.5000 with no
  // floating-point step.
  std::optional<Decimal> ReadDecimal(const FieldDef& def, const char* field) const override {
    if (BlankBinary(field, def.width)) return std::nullopt;
    return Decimal::FromUnits(LoadInt64(field), kPlaces);
  }
  // A blank field reads as 0, which is the same as a stored zero.
  std::int64_t ReadInteger(const FieldDef& def, const char* field) const override {
    const std::optional<Decimal> number = ReadDecimal(def, field);
    return number ? WholeNumber(*number) : 0;
  }

  bool WriteExactly(const FieldDef& def, const Value& value, char* field,
                    platform::CodePage page) const override {
    return WriteExactlyWithPlaces(def, value, field, page, kPlaces);
  }
  // The value is rounded to four places and then turned into signed 64-bit units. For example, 2.5
  // becomes 25000. A value outside that range raises ValueError and leaves the field unwritten.
  // The cast to unsigned stores a negative amount in two's complement, so -1 unit becomes eight
  // 0xFF bytes.
  void WriteDecimal(const FieldDef&, const Decimal& value, char* field,
                    platform::CodePage) const override {
    const std::optional<std::int64_t> units = SignedUnits(value.Rounded(kPlaces));
    if (!units) {
      throw ValueError("the number " + value.Text() + " does not fit a currency column");
    }
    StoreLittleEndian(static_cast<std::uint64_t>(*units), 8, field);
  }
};

}  // namespace

// One shared instance, built on the first call.
const TypeCodec& CurrencyCodec() {
  static const Currency codec;
  return codec;
}

}  // namespace tables
