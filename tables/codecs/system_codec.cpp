// Type 0: the system columns of Visual FoxPro (`_NullFlags`, one bit per column that may hold
// NULL, set where it does). They belong to the table's own bookkeeping, not to its rows' values:
// they read as blank, are never written by value, and are kept byte for byte when a record is
// rewritten. A cleared one holds zero bytes: no column of the record is NULL.
#include <cstring>
#include <string>

#include "tables/codecs/type_codec.h"
#include "tables/field_codec.h"

namespace tables {
namespace {

class System final : public TypeCodec {
 public:
  FieldKind kind() const override { return FieldKind::kText; }
  bool system_column() const override { return true; }

  Value Read(const FieldDef&, const char*, platform::CodePage) const override { return Value(); }
  std::string ReadText(const FieldDef&, const char*, platform::CodePage) const override {
    return std::string();
  }
  std::optional<double> ReadNumber(const FieldDef&, const char*) const override {
    return std::nullopt;
  }
  std::optional<Decimal> ReadDecimal(const FieldDef&, const char*) const override {
    return std::nullopt;
  }

  void Write(const FieldDef& def, const Value&, char*, platform::CodePage) const override {
    throw ValueError("column '" + def.name + "' is a system column and takes no values");
  }
  void Clear(const FieldDef& def, char* field) const override {
    std::memset(field, 0, static_cast<std::size_t>(def.width));
  }

  bool IsStoredForm(const FieldDef&, const char*, bool, platform::CodePage) const override {
    return false;
  }
};

}  // namespace

const TypeCodec& SystemCodec() {
  static const System codec;
  return codec;
}

}  // namespace tables
