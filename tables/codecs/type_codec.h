// The codec of one column type: how a field of that type is read, written, cleared and checked
// for the form a write stores. One codec per type, each in a file of its own, chosen once from
// the field descriptor (ChooseCodec); the table component's readers and writers ask the
// column's codec and nothing else knows the type letters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/codepage.h"
#include "tables/dbf_format.h"
#include "tables/decimal.h"
#include "tables/value.h"

namespace tables {

// What a column holds, whatever its type letter: C and unknown types (memo references, a
// dBASE IV binary column) hold text, and so, always blank, do system columns (type 0); N, F and
// the Visual FoxPro I, B and Y hold numbers; D and the Visual FoxPro T hold dates; L holds
// logicals.
enum class FieldKind { kText, kNumber, kDate, kLogical };

// Each member takes the column's definition and `field`, its bytes in a record (definition
// width bytes). The readers raise ValueError on bytes that hold no value of the column's type,
// or a value that cannot be given in the form asked for; the writers raise ValueError when the
// value does not convert to the column's type or does not fit, and may then have changed the
// field.
class TypeCodec {
 public:
  virtual ~TypeCodec() = default;

  virtual FieldKind kind() const = 0;
  // True for columns that hold numbers as decimal text, which StoredUnits reads and writes as
  // units on their digits.
  virtual bool holds_number_text() const { return false; }
  // True for the columns whose bytes are text in the table's code page, as a person typed it.
  virtual bool holds_text() const { return false; }
  // The width every column of the type has; 0 where each column declares its own.
  virtual int fixed_width() const { return 0; }
  // True when a new table may have a column of this type, `width` bytes wide with `decimals`
  // decimals. Only the dBASE III types are made.
  virtual bool MayCreate(int /*width*/, int /*decimals*/) const { return false; }
  // True for the columns a table keeps for itself (Visual FoxPro's `_NullFlags`), which hold no
  // value of a row: they are no column to copy a value into or out of.
  virtual bool system_column() const { return false; }

  // The value of any type (see DecodeField); blank fields read as a blank value.
  virtual Value Read(const FieldDef& def, const char* field, platform::CodePage page) const = 0;
  // The value as text (see ReadText); blank is "".
  virtual std::string ReadText(const FieldDef& def, const char* field,
                               platform::CodePage page) const;
  // The value as a number; nothing when blank.
  virtual std::optional<double> ReadNumber(const FieldDef& def, const char* field) const = 0;
  // The value as an exact decimal; nothing when blank.
  virtual std::optional<Decimal> ReadDecimal(const FieldDef& def, const char* field) const = 0;
  // The value as a whole number, rounded half away from zero; blank is 0.
  virtual std::int64_t ReadInteger(const FieldDef& def, const char* field) const;
  // The value as a date; nothing when blank. Raises for a column that holds no dates.
  virtual std::optional<Date> ReadDate(const FieldDef& def, const char* field) const;

  // Writes `value`, which is not blank, converted to the column's type.
  virtual void Write(const FieldDef& def, const Value& value, char* field,
                     platform::CodePage page) const = 0;
  // Writes what Write writes, where that keeps the value exactly; false where the column cannot
  // hold it exactly (see EncodeFieldExactly). `value` is not blank.
  virtual bool WriteExactly(const FieldDef& def, const Value& value, char* field,
                            platform::CodePage page) const;
  // Writes an exact decimal: number columns round it half away from zero to their decimals;
  // other columns take its text.
  virtual void WriteDecimal(const FieldDef& def, const Decimal& value, char* field,
                            platform::CodePage page) const;
  // Writes a whole number.
  virtual void WriteInteger(const FieldDef& def, std::int64_t value, char* field,
                            platform::CodePage page) const;
  // Writes `units` of the column's decimals on their digits; false, changing nothing, where the
  // column stores no numbers so or they do not fit.
  virtual bool WriteUnits(const FieldDef& def, std::int64_t units, char* field) const;
  // Clears the field to what the type stores for blank.
  virtual void Clear(const FieldDef& def, char* field) const;

  // True when `field` holds exactly what a write of its value stores, for a value from a column
  // of the same type, width and decimals of a table in the same code page or not
  // (`same_code_page`), in a table whose code page is `page`.
  virtual bool IsStoredForm(const FieldDef& def, const char* field, bool same_code_page,
                            platform::CodePage page) const = 0;
};

// The codec that the type letter `type` names for a column `width` bytes wide. The letter 'B' is
// the Visual FoxPro double at width 8 and a dBASE binary memo reference at any other; letters of
// no type known here are read as raw text.
const TypeCodec& CodecNamed(char type, int width);

// The codec of the column that `def` describes: the one its letter names, or raw text where the
// column's width is not its type's fixed width. Called once per column, when its table is read or
// made; FieldDef::codec keeps the choice.
const TypeCodec& ChooseCodec(const FieldDef& def);

// The column's codec: the one kept in its definition, else chosen now.
inline const TypeCodec& CodecOf(const FieldDef& def) {
  return def.codec != nullptr ? *def.codec : ChooseCodec(def);
}

// The codec of each type, one per file under tables/codecs/.
const TypeCodec& TextCodec();
const TypeCodec& RawTextCodec();
const TypeCodec& NumberCodec();
const TypeCodec& DateCodec();
const TypeCodec& LogicalCodec();
const TypeCodec& IntegerCodec();
const TypeCodec& DoubleCodec();
const TypeCodec& CurrencyCodec();
const TypeCodec& DateTimeCodec();
const TypeCodec& SystemCodec();

}  // namespace tables
