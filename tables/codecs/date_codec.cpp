// D columns: a date as the eight digits YYYYMMDD; blank as eight blanks (eight '0' or NULs
// read as blank too).
#include <string>

#include "tables/codecs/support.h"
#include "tables/codecs/type_codec.h"
#include "tables/field_codec.h"

namespace tables {
namespace {

using namespace codec_support;

class DateColumn final : public DateKindCodec {
 public:
  std::optional<Date> ReadDate(const FieldDef&, const char* field) const override {
    return ParseDateField(std::string_view(field, 8));
  }

  void WriteDate(const FieldDef&, Date date, char* field) const override {
    WriteDateDigits(date, field);
  }

  bool IsStoredForm(const FieldDef&, const char* field, bool, platform::CodePage) const override {
    return codec_detail::IsCanonicalDate(field);
  }
};

}  // namespace

const TypeCodec& DateCodec() {
  static const DateColumn codec;
  return codec;
}

}  // namespace tables
