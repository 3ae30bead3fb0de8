// L columns: one byte, T t Y y true, F f N n false, anything else ('?', blank) unknown. Written
// as 'T', 'F' and '?' for unknown.
#include <cstring>
#include <string>

#include "tables/codecs/support.h"
#include "tables/codecs/type_codec.h"
#include "tables/field_codec.h"

namespace tables {

// Case matters only through the listed letters; '?', a blank, a NUL or any other byte gives
// nothing, which callers treat as unknown.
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

namespace {

using namespace codec_support;

class Logical final : public TypeCodec {
 public:
  FieldKind kind() const override { return FieldKind::kLogical; }
  // Only a one-byte column without decimals can be created.
  bool MayCreate(int width, int decimals) const override { return width == 1 && decimals == 0; }

  // Only the first byte is looked at, whatever the column's width.
  Value Read(const FieldDef&, const char* field, platform::CodePage) const override {
    const std::optional<bool> flag = ParseLogicalField(*field);
    return flag ? Value::Logical(*flag) : Value();
  }
  // True counts as 1 and false as 0; unknown gives nothing, not a number.
  std::optional<double> ReadNumber(const FieldDef&, const char* field) const override {
    const std::optional<bool> flag = ParseLogicalField(*field);
    if (!flag) return std::nullopt;
    return *flag ? 1.0 : 0.0;
  }
  std::optional<Decimal> ReadDecimal(const FieldDef&, const char* field) const override {
    const std::optional<bool> flag = ParseLogicalField(*field);
    if (!flag) return std::nullopt;
    return Decimal::FromInteger(*flag ? 1 : 0);
  }

  // Text is trimmed first, so " y " writes 'T'. Empty text and "?" clear the field to unknown.
  // Text of more than one character, such as "yes", falls through and raises, as do integers other
  // than 0 and 1.
  void Write(const FieldDef& def, const Value& value, char* field,
             platform::CodePage) const override {
    switch (value.kind()) {
      case Value::Kind::kLogical:
        *field = value.logical() ? 'T' : 'F';
        return;
      case Value::Kind::kInteger:
        if (value.integer() == 0 || value.integer() == 1) {
          *field = value.integer() == 1 ? 'T' : 'F';
          return;
        }
        break;
      case Value::Kind::kText: {
        const std::string_view text = TrimBoth(value.text());
        if (text.empty() || text == "?") {
          Clear(def, field);
          return;
        }
        if (text.size() == 1) {
          if (const auto flag = ParseLogicalField(text[0])) {
            *field = *flag ? 'T' : 'F';
            return;
          }
        }
        break;
      }
      default:
        break;
    }
    // Reached by every value that is not a logical, an integer 0 or 1, or text of one flag letter,
    // including dates and floats.
    throw ValueError("the value " + ValueText(value) + " is not a logical value");
  }
  // '?' fills the whole width; it reads back as unknown.
  void Clear(const FieldDef& def, char* field) const override {
    std::memset(field, '?', static_cast<std::size_t>(def.width));
  }

  bool IsStoredForm(const FieldDef&, const char* field, bool, platform::CodePage) const override {
    // Only the three bytes Write produces count: 't' or 'Y' read as flags, but they are not the
    // stored form, because Write always writes them as 'T' or 'F'.
    return *field == 'T' || *field == 'F' || *field == '?';
  }
};

}  // namespace

// One shared instance, built on the first call.
const TypeCodec& LogicalCodec() {
  static const Logical codec;
  return codec;
}

}  // namespace tables
