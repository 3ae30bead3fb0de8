// C columns, and every type read as raw text (memo references, a dBASE IV binary column, the
// Visual FoxPro letters at widths that program does not use): text in the table's code page,
// padded with blanks. Only C columns are written.
#include <cstring>
#include <string>

#include "tables/codecs/support.h"
#include "tables/codecs/type_codec.h"
#include "tables/field_codec.h"

namespace tables {
namespace {

using namespace codec_support;

// Character bytes that decode and encode back unchanged: no NUL (trailing NULs become blanks),
// and bytes above ASCII only between tables of one code page, where every such byte but the
// unassigned 0x98 of Windows-1251 keeps its meaning.
bool IsCanonicalText(const char* raw, int width, bool same_code_page, platform::CodePage page) {
  // Plain ASCII without NULs, the usual content, is checked eight bytes at a time.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    const std::uint64_t word = LoadWord64(raw + i);
    if (((word - kOnes) & ~word & kHighBits) != 0 || (word & kHighBits) != 0) break;
  }
  for (; i < width; ++i) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    if (byte == 0) return false;
    if (byte >= 0x80 &&
        (!same_code_page || (page == platform::CodePage::kCp1251 && byte == 0x98))) {
      return false;
    }
  }
  return true;
}

// `raw`: the codec of the types read as raw text, whose bytes are no text of the table's code
// page (a memo block number, binary data) and which are never written.
class Text final : public TypeCodec {
 public:
  explicit Text(bool raw) : raw_(raw) {}

  FieldKind kind() const override { return FieldKind::kText; }
  bool holds_text() const override { return !raw_; }
  bool MayCreate(int width, int decimals) const override {
    return !raw_ && width >= 1 && width <= 255 && decimals == 0;
  }

  Value Read(const FieldDef& def, const char* field, platform::CodePage page) const override {
    const std::string_view text = Trimmed(def, field);
    if (text.empty()) return Value();
    return Value::Text(platform::DecodeToUtf8(text, page));
  }
  std::string ReadText(const FieldDef& def, const char* field,
                       platform::CodePage page) const override {
    return platform::DecodeToUtf8(Trimmed(def, field), page);
  }
  // Number text, as a person may have typed it.
  std::optional<double> ReadNumber(const FieldDef& def, const char* field) const override {
    return ParseNumberField(Raw(def, field));
  }
  std::optional<Decimal> ReadDecimal(const FieldDef& def, const char* field) const override {
    return ParseDecimalField(Raw(def, field));
  }

  void Write(const FieldDef& def, const Value& value, char* field,
             platform::CodePage page) const override {
    // Types read as raw text (memo references and the like) are never written.
    if (raw_) {
      throw ValueError(std::string("columns of type '") + def.type + "' cannot be written");
    }
    const std::string text = ValueText(value);
    if (text.empty()) {
      Clear(def, field);
    } else {
      EncodeText(def.width, text, field, page);
    }
  }
  bool WriteExactly(const FieldDef& def, const Value& value, char* field,
                    platform::CodePage page) const override {
    const std::string text = ValueText(value);
    std::string bytes;
    try {
      bytes = platform::EncodeFromUtf8(text, page);
    } catch (const platform::EncodingError& error) {
      throw ValueError("the text '" + text +
                       "' cannot be stored in the table's code page: " + error.what());
    }
    // Trailing blanks are padding: a table compares texts without them.
    const std::string_view stored = TrimTrailing(bytes);
    const std::size_t width = static_cast<std::size_t>(def.width);
    if (stored.size() > width) return false;
    std::memcpy(field, stored.data(), stored.size());
    std::memset(field + stored.size(), ' ', width - stored.size());
    return true;
  }

  bool IsStoredForm(const FieldDef& def, const char* field, bool same_code_page,
                    platform::CodePage page) const override {
    // Types read as raw text are never written, so never copied as they stand either.
    return !raw_ && IsCanonicalText(field, def.width, same_code_page, page);
  }

 private:
  bool raw_;

  static std::string_view Raw(const FieldDef& def, const char* field) {
    return std::string_view(field, static_cast<std::size_t>(def.width));
  }
  static std::string_view Trimmed(const FieldDef& def, const char* field) {
    return TrimTrailing(Raw(def, field));
  }
};

}  // namespace

const TypeCodec& TextCodec() {
  static const Text codec(false);
  return codec;
}

const TypeCodec& RawTextCodec() {
  static const Text codec(true);
  return codec;
}

}  // namespace tables
