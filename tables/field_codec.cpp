/*
 * Routes each field operation to the codec that CodecOf picks for the column, handing it the
 * field's bytes at record + field.offset. A blank value is written by clearing the field instead
 * of being passed to the codec. Conversion between two number columns goes through Decimal; other
 * pairs go through Value. A ValueError raised while writing a converted value is rethrown as
 * NotHeldError with the same message.
 */
#include "tables/field_codec.h"

#include <string>

#include "tables/bytes.h"
#include "tables/codecs/support.h"

namespace tables {

using namespace codec_support;

// The readers and writers of a field: each asks the column's codec (tables/codecs/).

FieldKind FieldKindOf(const FieldDef& field) { return CodecOf(field).kind(); }

Value DecodeField(const FieldDef& field, const char* record, platform::CodePage page) {
  return CodecOf(field).Read(field, record + field.offset, page);
}

std::string ReadText(const FieldDef& field, const char* record, platform::CodePage page) {
  return CodecOf(field).ReadText(field, record + field.offset, page);
}

std::optional<double> ReadNumber(const FieldDef& field, const char* record) {
  return CodecOf(field).ReadNumber(field, record + field.offset);
}

std::optional<Decimal> ReadDecimal(const FieldDef& field, const char* record) {
  return CodecOf(field).ReadDecimal(field, record + field.offset);
}

std::int64_t ReadInteger(const FieldDef& field, const char* record) {
  return CodecOf(field).ReadInteger(field, record + field.offset);
}

std::optional<Date> ReadDate(const FieldDef& field, const char* record) {
  return CodecOf(field).ReadDate(field, record + field.offset);
}

bool StoredTextEquals(const FieldDef& field, const char* record, std::string_view stored) {
  // `stored` has no trailing padding, so equality of the trimmed field is a prefix match
  // followed by nothing but padding.
  const std::size_t width = static_cast<std::size_t>(field.width);
  // A stored text longer than the field can never match, and an empty one matches only a field
  // that is all padding.
  if (stored.size() > width) return false;
  const char* bytes = record + field.offset;
  if (!SameBytes(std::string_view(bytes, stored.size()), stored)) return false;
  // Every byte of the field past the stored text must be padding.
  for (std::size_t i = stored.size(); i < width; ++i) {
    if (!IsPad(bytes[i])) return false;
  }
  return true;
}

void EncodeField(const FieldDef& field, const Value& value, char* record, platform::CodePage page) {
  // A blank value never reaches the codec; the field is cleared instead.
  if (value.blank()) {
    ClearField(field, record);
    return;
  }
  CodecOf(field).Write(field, value, record + field.offset, page);
}

bool EncodeFieldExactly(const FieldDef& field, const Value& value, char* record,
                        platform::CodePage page) {
  if (value.blank()) {
    ClearField(field, record);
    return true;
  }
  // Returns the codec's answer on whether the value was written exactly; a blank always counts as
  // exact.
  return CodecOf(field).WriteExactly(field, value, record + field.offset, page);
}

void ClearField(const FieldDef& field, char* record) {
  CodecOf(field).Clear(field, record + field.offset);
}

void ConvertField(const FieldDef& to, char* to_record, platform::CodePage to_page,
                  const FieldDef& from, const char* from_record, platform::CodePage from_page) {
  const TypeCodec& to_codec = CodecOf(to);
  const TypeCodec& from_codec = CodecOf(from);
  char* out = to_record + to.offset;
  // Numbers travel as exact decimals: a value read as a double could lose digits.
  if (to_codec.kind() == FieldKind::kNumber && from_codec.kind() == FieldKind::kNumber) {
    const std::optional<Decimal> number = from_codec.ReadDecimal(from, from_record + from.offset);
    // When the source codec gives no number, the target field is cleared.
    if (!number) {
      to_codec.Clear(to, out);
      return;
    }
    try {
      // A value the target codec cannot hold raises ValueError, which is rethrown as NotHeldError.
      to_codec.WriteDecimal(to, *number, out, to_page);
    } catch (const ValueError& error) {
      throw NotHeldError(error.what());
    }
    return;
  }
  // Pairs that are not both numbers go through a Value and EncodeField, so a blank source clears
  // the target.
  const Value value = from_codec.Read(from, from_record + from.offset, from_page);
  try {
    EncodeField(to, value, to_record, to_page);
  } catch (const ValueError& error) {
    throw NotHeldError(error.what());
  }
}

}  // namespace tables
