// Visual FoxPro B columns: an 8-byte little-endian double. Infinities and NaN hold no decimal
// value and raise; zero bytes are how that program writes an empty value, blanks read as blank.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "tables/codecs/support.h"
#include "tables/codecs/type_codec.h"
#include "tables/field_codec.h"

namespace tables {
namespace {

using namespace codec_support;

// Every read path checks BlankBinary over the column's width before touching the bytes, so a blank
// field gives an empty Value or nothing and never reaches Load, which could raise on it.
class Double final : public BinaryNumberCodec {
 public:
  int fixed_width() const override { return 8; }
  Value Read(const FieldDef& def, const char* field, platform::CodePage) const override {
    if (BlankBinary(field, def.width)) return Value();
    return Value::Float(Load(field));
  }
  std::optional<double> ReadNumber(const FieldDef& def, const char* field) const override {
    if (BlankBinary(field, def.width)) return std::nullopt;
    return Load(field);
  }
  std::optional<Decimal> ReadDecimal(const FieldDef& def, const char* field) const override {
    if (BlankBinary(field, def.width)) return std::nullopt;
    return DecimalOfDouble(Load(field));
  }

  // The exact decimal reaches the double through its text, so from_chars picks the double nearest
  // to those digits; zero stays the starting value.
  void WriteDecimal(const FieldDef&, const Decimal& value, char* field,
                    platform::CodePage) const override {
    double number = 0;
    const std::string text = value.Text();
    std::from_chars(text.data(), text.data() + text.size(), number);
    StoreDouble(number, field);
  }

  bool IsStoredForm(const FieldDef& def, const char* field, bool,
                    platform::CodePage) const override {
    // Uses LoadDouble rather than Load so that infinities and NaN make this false instead of
    // raising; blank bytes are not the stored form either.
    return !BlankBinary(field, def.width) && std::isfinite(LoadDouble(field));
  }

 private:
  // The one place a non-finite double is refused; the message shows all eight bytes in hex.
  static double Load(const char* field) {
    const double value = LoadDouble(field);
    if (!std::isfinite(value)) {
      throw ValueError("the bytes " + HexBytes(std::string_view(field, 8)) + " are not a number");
    }
    return value;
  }
};

}  // namespace

// A function-local static: one instance, built on the first call and shared by every later caller.
const TypeCodec& DoubleCodec() {
  static const Double codec;
  return codec;
}

}  // namespace tables
