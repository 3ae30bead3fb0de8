// N and F columns: a number as right-aligned decimal text with the column's decimals. Read with
// the tolerance real files need (left-aligned, NUL padded, a comma within the decimals,
// exponent form, all asterisks as blank), written strictly; read and written as exact units on
// their digits.
#include <cmath>
#include <string>

#include "tables/codecs/support.h"
#include "tables/codecs/type_codec.h"
#include "tables/field_codec.h"

namespace tables {
namespace {

using namespace codec_support;

class Number final : public TypeCodec {
 public:
  FieldKind kind() const override { return FieldKind::kNumber; }
  bool holds_number_text() const override { return true; }

  Value Read(const FieldDef& def, const char* field, platform::CodePage) const override {
    const std::optional<double> number = ReadNumber(def, field);
    if (!number) return Value();
    const double v = *number;
    if (def.decimals == 0 && std::trunc(v) == v && std::fabs(v) < 9007199254740992.0) {
      return Value::Integer(static_cast<std::int64_t>(v));
    }
    return Value::Float(v);
  }
  std::optional<double> ReadNumber(const FieldDef& def, const char* field) const override {
    return ParseNumberField(Raw(def, field), def.decimals);
  }
  std::optional<Decimal> ReadDecimal(const FieldDef& def, const char* field) const override {
    // A number as a table writes it, as the totals read every amount: on its digits.
    std::int64_t units = 0;
    if (ReadStoredUnits(field, def.width, def.decimals, &units)) {
      return Decimal::FromUnits(units, def.decimals);
    }
    return ParseDecimalField(Raw(def, field), def.decimals);
  }
  std::int64_t ReadInteger(const FieldDef& def, const char* field) const override {
    // Row numbers and codes, read for every row: a whole number as stored is read on its
    // digits.
    std::int64_t units = 0;
    if (def.decimals == 0 && ReadStoredUnits(field, def.width, 0, &units)) return units;
    return TypeCodec::ReadInteger(def, field);
  }
  bool ReadUnits(const FieldDef& def, const char* field, std::int64_t* units) const override {
    return ReadStoredUnits(field, def.width, def.decimals, units);
  }

  void Write(const FieldDef& def, const Value& value, char* field,
             platform::CodePage page) const override {
    switch (value.kind()) {
      case Value::Kind::kInteger:
        WriteInteger(def, value.integer(), field, page);
        return;
      case Value::Kind::kFloat:
        FormatNumberField(value.real(), def.width, def.decimals, field);
        return;
      case Value::Kind::kText: {
        const std::string_view text = TrimBoth(value.text());
        if (text.empty()) {
          Clear(def, field);
          return;
        }
        // Number text is read as the decimal it says, never through a double: an amount of
        // 18 digits must round as its digits say.
        RefuseCommaBeyondDecimals(text, def.decimals);
        const std::optional<Decimal> number = Decimal::Parse(text);
        if (!number) throw ValueError("'" + value.text() + "' is not a number");
        FormatDecimalField(*number, def.width, def.decimals, field);
        return;
      }
      default:
        DecimalOf(value);  // raises: a date or logical is no number
        return;
    }
  }
  bool WriteExactly(const FieldDef& def, const Value& value, char* field,
                    platform::CodePage) const override {
    if (value.kind() == Value::Kind::kText) RefuseCommaBeyondDecimals(value.text(), def.decimals);
    const std::optional<Decimal> number = DecimalOf(value);
    if (!number) {
      Clear(def, field);
      return true;
    }
    const Decimal stored = number->Rounded(def.decimals);
    // Rounding to the column's decimals must drop nothing but zeros.
    if (def.decimals < number->scale() && stored.Rounded(number->scale()) != *number) {
      return false;
    }
    char text[Decimal::kMaxTextSize];
    const std::size_t length = stored.Write(text);
    if (length > static_cast<std::size_t>(def.width)) return false;
    WriteNumberText(std::string_view(text, length), def.width, field);
    return true;
  }
  void WriteDecimal(const FieldDef& def, const Decimal& value, char* field,
                    platform::CodePage) const override {
    FormatDecimalField(value, def.width, def.decimals, field);
  }
  void WriteInteger(const FieldDef& def, std::int64_t value, char* field,
                    platform::CodePage) const override {
    FormatIntegerField(value, def.width, def.decimals, field);
  }
  bool WriteUnits(const FieldDef& def, std::int64_t units, char* field) const override {
    return WriteStoredUnits(units, def.width, def.decimals, field);
  }

  bool IsStoredForm(const FieldDef& def, const char* field, bool,
                    platform::CodePage) const override {
    return codec_detail::IsCanonicalNumber(field, def.width, def.decimals);
  }

 private:
  static std::string_view Raw(const FieldDef& def, const char* field) {
    return std::string_view(field, static_cast<std::size_t>(def.width));
  }
};

}  // namespace

const TypeCodec& NumberCodec() {
  static const Number codec;
  return codec;
}

}  // namespace tables
