#include "tables/dbf_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "tables/codecs/type_codec.h"
#include "tables/table_error.h"

namespace tables {
namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDescriptorSize = 32;
constexpr char kHeaderTerminator = 0x0D;
constexpr std::uint8_t kDbase3Version = 0x03;

std::uint32_t ReadU16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

std::uint32_t ReadU32(std::string_view bytes, std::size_t at) {
  return ReadU16(bytes, at) | ReadU16(bytes, at + 2) << 16;
}

void WriteU16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void WriteU32(std::string& bytes, std::size_t at, std::uint32_t value) {
  WriteU16(bytes, at, value & 0xFFFF);
  WriteU16(bytes, at + 2, value >> 16);
}

std::string UpperName(std::string text) {
  for (char& c : text) c = UpperAscii(c);
  return text;
}

// Whatever the reader refuses in a file's bytes makes it no table that can be used, unless the
// caller knows better.
[[noreturn]] void Fail(const std::string& file_label, const std::string& what,
                       platform::FailureKind kind = platform::FailureKind::kNotATable) {
  throw TableError(file_label + ": " + what, {kind, file_label});
}

// dBASE level 7 files have a 68-byte header and 48-byte field descriptors; reading them with the
// 32-byte layout would produce nonsense columns, so they are recognised and refused. The
// terminator after the descriptors need not end the header: a block of field properties may
// follow it, so every place where a terminator could stand is tried.
bool LooksLikeDbase7(std::string_view bytes, std::uint32_t header_length) {
  constexpr std::size_t kDbase7HeaderSize = 68;
  constexpr std::size_t kDbase7DescriptorSize = 48;
  const auto version = static_cast<unsigned char>(bytes[0]);
  if ((version & 0x07) != 4) return false;
  for (std::size_t at = kDbase7HeaderSize + kDbase7DescriptorSize; at < header_length;
       at += kDbase7DescriptorSize) {
    if (bytes[at] == kHeaderTerminator) return true;
  }
  return false;
}

}  // namespace

namespace {

// What one byte above 0x7F says for each of the two code pages a table without a mark of its own
// may be in: the differences between its readings in DOS 866 and in Windows-1251, as letters of
// the Ukrainian and Russian alphabets and as capitals among them (positive for 866).
struct ByteWeights {
  std::array<std::int8_t, 256> letters{};
  std::array<std::int8_t, 256> capitals{};
};

enum class Letter { kNone, kSmall, kCapital };

// The Ukrainian and Russian letters (others, such as Serbian Ђ or Belarusian Ў, and symbols are
// no text of these files).
Letter LetterOf(char32_t c) {
  if (c >= U'А' && c <= U'Я') return Letter::kCapital;
  if (c >= U'а' && c <= U'я') return Letter::kSmall;
  switch (c) {
    case U'Ё':
    case U'Є':
    case U'І':
    case U'Ї':
    case U'Ґ':
      return Letter::kCapital;
    case U'ё':
    case U'є':
    case U'і':
    case U'ї':
    case U'ґ':
      return Letter::kSmall;
    default:
      return Letter::kNone;
  }
}

// The letter that `byte` is in `page`, taken from the code page's own table: every byte above
// 0x7F decodes to a two- or three-byte UTF-8 sequence, and all letters are two-byte ones.
Letter LetterIn(unsigned char byte, platform::CodePage page) {
  const char c = static_cast<char>(byte);
  const std::string utf8 = platform::DecodeToUtf8(std::string_view(&c, 1), page);
  if (utf8.size() != 2) return Letter::kNone;
  const auto lead = static_cast<unsigned char>(utf8[0]);
  const auto trail = static_cast<unsigned char>(utf8[1]);
  return LetterOf(static_cast<char32_t>(((lead & 0x1Fu) << 6) | (trail & 0x3Fu)));
}

const ByteWeights& Weights() {
  static const ByteWeights weights = [] {
    ByteWeights made;
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
      const auto b = static_cast<unsigned char>(byte);
      const Letter in866 = LetterIn(b, platform::CodePage::kCp866);
      const Letter in1251 = LetterIn(b, platform::CodePage::kCp1251);
      made.letters[byte] =
          static_cast<std::int8_t>((in866 != Letter::kNone) - (in1251 != Letter::kNone));
      made.capitals[byte] =
          static_cast<std::int8_t>((in866 == Letter::kCapital) - (in1251 == Letter::kCapital));
    }
    return made;
  }();
  return weights;
}

// The code page of a table whose language-driver byte says none, decided by which reading of the
// text in its character columns gives more letters. 866 has pseudo-graphics at 0xB0-0xDF, where
// Windows-1251 has its capitals and the Ukrainian І і ґ є ї, so text of either code page tells
// itself apart, but for the bytes that are letters in both: 866's е и к п, р-я and Ё ё Є є Ї ї
// against Windows-1251's Ґ Ё Є Ї and small а-х. Text of those bytes alone (a passport series
// "ЄЇ" in either code page) goes by its capitals, the form that codes and series are written
// in: among those bytes a capital in one reading is a small letter in the other. Failing that,
// Windows-1251, the code page of the Windows programs that leave the byte 0.
platform::CodePage CodePageOfText(const std::vector<FieldDef>& fields, std::uint32_t record_length,
                                  std::string_view records) {
  const ByteWeights& weights = Weights();
  std::int64_t letters = 0;
  std::int64_t capitals = 0;
  for (std::size_t record = 0; record + record_length <= records.size(); record += record_length) {
    for (const FieldDef& field : fields) {
      if (!CodecOf(field).holds_text()) continue;
      const std::string_view text = records.substr(record + static_cast<std::size_t>(field.offset),
                                                   static_cast<std::size_t>(field.width));
      for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        letters += weights.letters[byte];
        capitals += weights.capitals[byte];
      }
    }
  }
  const std::int64_t lean = letters != 0 ? letters : capitals;
  return lean > 0 ? platform::CodePage::kCp866 : platform::CodePage::kCp1251;
}

// The code page that a language-driver byte names; unknown bytes mean Windows-1251.
platform::CodePage CodePageFromByte(std::uint8_t byte) {
  switch (byte) {
    case 0x26:
    case 0x65:
      return platform::CodePage::kCp866;
    default:
      return platform::CodePage::kCp1251;
  }
}

// Whether the fixed part of a header could have been written by a dBASE program: its
// last-update month and day are a month and a day (or left 0). Text files, CSV, spreadsheets
// and most archives fail this, so a file of another kind that happens to be shorter than its
// would-be header says is not called a cut-off table.
bool HasDateOfAHeader(std::string_view bytes) {
  const auto month = static_cast<unsigned char>(bytes[2]);
  const auto day = static_cast<unsigned char>(bytes[3]);
  return month <= 12 && day <= 31;
}

// The name in an 11-byte descriptor name area: cut at the first NUL, with the trailing blanks
// that some writers pad with instead of NULs removed.
std::string NameOf(std::string_view raw_name) {
  std::string_view name = raw_name.substr(0, raw_name.find('\0'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return std::string(name);
}

// Clipper, Harbour and FoxPro keep the high byte of a character column wider than 255 in the
// decimal-count byte. Other writers leave junk there in ordinary character columns, so the
// long reading is taken only where it makes the columns fill the record exactly and the plain
// one does not.
void DecideCharacterWidths(std::vector<FieldDef>& fields, std::uint32_t record_length) {
  std::uint64_t plain = 1;
  std::uint64_t long_form = 1;
  bool any_long = false;
  for (const FieldDef& field : fields) {
    plain += static_cast<std::uint64_t>(field.width);
    long_form += static_cast<std::uint64_t>(field.width);
    if (field.decimals > 0 && CodecNamed(field.type, field.width).holds_text()) {
      long_form += 256u * static_cast<std::uint64_t>(field.decimals);
      any_long = true;
    }
  }
  if (!any_long || plain == record_length || long_form != record_length) return;
  for (FieldDef& field : fields) {
    if (field.decimals > 0 && CodecNamed(field.type, field.width).holds_text()) {
      field.width += 256 * field.decimals;
      field.decimals = 0;
    }
  }
}

// A writer stopped before it updated the record count leaves whole records after the counted
// ones and no end mark between them: reading only the counted ones would lose the rest without
// a word. An end mark right after the counted records, and bytes there that are no records
// (shorter than one, or not starting with a flag byte), are tolerated as other readers do.
void CheckNothingBeyondTheCount(std::string_view bytes, const std::string& file_label,
                                const DbfImage& image) {
  const std::size_t length = image.layout.record_length;
  std::size_t at = image.layout.header_length + std::size_t{image.record_count} * length;
  if (at >= bytes.size() || bytes[at] == kEndOfFileMark) return;
  std::uint64_t beyond = 0;
  for (; at + length <= bytes.size() && (bytes[at] == ' ' || bytes[at] == kDeletedFlag);
       at += length) {
    ++beyond;
  }
  if (beyond == 0) return;
  platform::FailureFacts facts(platform::FailureKind::kExtraRecords, file_label);
  facts.said_count = image.record_count;
  facts.found_count = static_cast<std::int64_t>(image.record_count + beyond);
  throw TableError(file_label + ": the header counts " + std::to_string(facts.said_count) +
                       " records, the file holds " + std::to_string(facts.found_count) +
                       " with no end mark after the counted ones",
                   std::move(facts));
}

// The counted records' flag bytes: the deleted ones are counted, and the end mark where a
// record should begin is refused. A writer that stopped before it wrote all the records it
// counted leaves it there, and padding after it: read on, the padding would pass for records
// (and fail as a date that is no date, or lend its bytes to a sum).
void ReadFlagBytes(std::string_view bytes, const std::string& file_label, DbfImage& image) {
  const std::size_t length = image.layout.record_length;
  const char* const first = bytes.data() + image.layout.header_length;
  const char* const end = first + std::size_t{image.record_count} * length;
  std::uint32_t deleted = 0;
  for (const char* flag = first; flag != end; flag += length) {
    // Nearly every record is a live one, which this one test passes.
    if (*flag == ' ') continue;
    if (*flag == kDeletedFlag) ++deleted;
    if (*flag != kEndOfFileMark) continue;
    platform::FailureFacts facts(
        platform::FailureKind::kEndMarkInside, file_label, {},
        static_cast<std::int64_t>(static_cast<std::size_t>(flag - first) / length) + 1);
    facts.said_count = image.record_count;
    throw TableError(file_label + ": record " + std::to_string(facts.record) +
                         " is the end-of-file mark, but the header counts " +
                         std::to_string(facts.said_count) + " records",
                     std::move(facts));
  }
  image.deleted_count = deleted;
}

// Checks the whole image and fills everything of `image` but its records.
void ParseLayout(std::string_view bytes, const std::string& file_label, DbfImage& image) {
  if (bytes.size() < kHeaderSize) {
    Fail(file_label, "not a dBASE table: the file is shorter than a table header (" +
                         std::to_string(bytes.size()) + " bytes)");
  }
  DbfLayout& layout = image.layout;
  image.record_count = ReadU32(bytes, 4);
  layout.header_length = ReadU16(bytes, 8);
  layout.record_length = ReadU16(bytes, 10);
  layout.code_page_byte = static_cast<std::uint8_t>(bytes[29]);
  layout.code_page = CodePageFromByte(layout.code_page_byte);

  // A file that ends before its header or its records do is a table cut short only when what
  // it holds of the header is sound; anything else is no table at all.
  const bool dated = HasDateOfAHeader(bytes);
  const auto fail_short = [&](const std::string& what) {
    if (!dated) Fail(file_label, "not a dBASE table: the file does not begin with a table header");
    Fail(file_label, "the table is truncated: " + what, platform::FailureKind::kTruncated);
  };
  const auto header_cut = [&] {
    fail_short("its header says " + std::to_string(layout.header_length) +
               " header bytes, the file has " + std::to_string(bytes.size()));
  };

  const std::size_t header_present = std::min<std::size_t>(layout.header_length, bytes.size());
  if (LooksLikeDbase7(bytes, static_cast<std::uint32_t>(header_present))) {
    Fail(file_label, "dBASE level 7 tables are not supported");
  }

  std::size_t at = kHeaderSize;
  std::set<std::string> names;
  while (true) {
    if (at >= layout.header_length) {
      Fail(file_label, "not a dBASE table: the column list has no end mark within the header");
    }
    if (at >= bytes.size()) header_cut();
    if (bytes[at] == kHeaderTerminator) break;
    if (at + kDescriptorSize > layout.header_length) {
      Fail(file_label, "not a dBASE table: the header is too short for its column list");
    }
    if (at + kDescriptorSize > bytes.size()) header_cut();
    const std::string_view descriptor = bytes.substr(at, kDescriptorSize);
    FieldDef field;
    field.name = NameOf(descriptor.substr(0, 11));
    field.type = descriptor[11];
    field.width = static_cast<unsigned char>(descriptor[16]);
    field.decimals = static_cast<unsigned char>(descriptor[17]);
    const std::string column = "column " + std::to_string(layout.fields.size() + 1);
    if (field.name.empty()) Fail(file_label, column + " has no name");
    for (char c : field.name) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 32 || u == 127) Fail(file_label, column + " has an unreadable name");
    }
    // Fixed widths: a date, and the binary columns of Visual FoxPro.
    const int fixed_width = CodecNamed(field.type, field.width).fixed_width();
    if (fixed_width != 0 && field.width != fixed_width) {
      Fail(file_label, std::string("column '") + field.name + "' of type " + field.type +
                           " has width " + std::to_string(field.width) + " instead of " +
                           std::to_string(fixed_width));
    }
    if (!names.insert(UpperName(field.name)).second) {
      Fail(file_label, "column name '" + field.name + "' appears twice");
    }
    layout.fields.push_back(std::move(field));
    at += kDescriptorSize;
  }
  if (layout.fields.empty()) Fail(file_label, "the table has no columns");
  if (layout.header_length > bytes.size()) header_cut();

  DecideCharacterWidths(layout.fields, layout.record_length);
  std::size_t next_offset = 1;
  for (FieldDef& field : layout.fields) {
    if (field.width == 0) Fail(file_label, "column '" + field.name + "' has width 0");
    field.offset = static_cast<int>(next_offset);
    field.codec = &ChooseCodec(field);
    next_offset += static_cast<std::size_t>(field.width);
  }
  if (layout.record_length < next_offset) {
    Fail(file_label, "the record length " + std::to_string(layout.record_length) +
                         " is smaller than its columns need (" + std::to_string(next_offset) + ")");
  }

  const std::uint64_t available = bytes.size() - layout.header_length;
  const std::uint64_t needed =
      static_cast<std::uint64_t>(image.record_count) * layout.record_length;
  if (needed > available) {
    fail_short("its header says " + std::to_string(image.record_count) +
               " records, the file holds " + std::to_string(available / layout.record_length));
  }
  ReadFlagBytes(bytes, file_label, image);
  CheckNothingBeyondTheCount(bytes, file_label, image);
  layout.header_bytes = std::string(bytes.substr(0, layout.header_length));
}

// A table that does not say its code page is read in the one its text suggests. DOS programs in
// Ukraine and Russia often leave the mark of the US code page (0x01) on files they write in 866,
// so that mark says no more than none and is decided the same way.
void DecideCodePage(DbfLayout& layout, std::string_view records) {
  if (layout.code_page_byte == 0x00 || layout.code_page_byte == 0x01) {
    layout.code_page = CodePageOfText(layout.fields, layout.record_length, records);
  }
}

}  // namespace

DbfImage ParseDbf(std::string_view bytes, const std::string& file_label) {
  DbfImage image = ParseDbfInPlace(bytes, file_label);
  image.records = std::string(RecordsOf(image, bytes));
  return image;
}

DbfImage ParseDbfInPlace(std::string_view bytes, const std::string& file_label) {
  DbfImage image;
  ParseLayout(bytes, file_label, image);
  DecideCodePage(image.layout, RecordsOf(image, bytes));
  return image;
}

std::string_view RecordsOf(const DbfImage& image, std::string_view bytes) {
  return bytes.substr(image.layout.header_length,
                      static_cast<std::size_t>(image.record_count) * image.layout.record_length);
}

DbfLayout NewLayout(const std::vector<FieldSpec>& specs, std::uint8_t code_page_byte) {
  const std::string label = "new table";
  if (specs.empty()) Fail(label, "a table needs at least one column");
  DbfLayout layout;
  layout.code_page_byte = code_page_byte;
  layout.code_page = CodePageFromByte(code_page_byte);
  layout.header_length =
      static_cast<std::uint32_t>(kHeaderSize + kDescriptorSize * specs.size() + 1);
  if (layout.header_length > 0xFFFF) Fail(label, "too many columns");

  std::set<std::string> names;
  std::size_t offset = 1;
  for (const FieldSpec& spec : specs) {
    FieldDef field{UpperName(spec.name), spec.type, spec.width, spec.decimals,
                   static_cast<int>(offset)};
    const std::string what = "column '" + spec.name + "'";
    if (field.name.empty() || field.name.size() > 10) Fail(label, what + ": name length 1..10");
    for (char c : field.name) {
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
        Fail(label, what + ": names are ASCII letters, digits and '_'");
      }
    }
    if (!names.insert(field.name).second) Fail(label, what + " appears twice");
    const bool valid = CodecNamed(spec.type, spec.width).MayCreate(spec.width, spec.decimals);
    if (!valid) Fail(label, what + ": invalid type, width or decimals");
    offset += static_cast<std::size_t>(spec.width);
    field.codec = &ChooseCodec(field);
    layout.fields.push_back(field);
  }
  if (offset > 0xFFFF) Fail(label, "records longer than 65535 bytes");
  layout.record_length = static_cast<std::uint32_t>(offset);

  std::string& header = layout.header_bytes;
  header.assign(layout.header_length, '\0');
  header[0] = static_cast<char>(kDbase3Version);
  WriteU16(header, 8, layout.header_length);
  WriteU16(header, 10, layout.record_length);
  header[29] = static_cast<char>(code_page_byte);
  std::size_t at = kHeaderSize;
  for (const FieldDef& field : layout.fields) {
    std::memcpy(&header[at], field.name.data(), field.name.size());
    header[at + 11] = field.type;
    header[at + 16] = static_cast<char>(field.width);
    header[at + 17] = static_cast<char>(field.decimals);
    at += kDescriptorSize;
  }
  header[at] = kHeaderTerminator;
  return layout;
}

std::string SerializeHeader(const DbfLayout& layout, std::uint32_t record_count,
                            const platform::LocalTime& today) {
  std::string header = layout.header_bytes;
  header[1] = static_cast<char>((today.year - 1900) & 0xFF);
  header[2] = static_cast<char>(today.month);
  header[3] = static_cast<char>(today.day);
  WriteU32(header, 4, record_count);
  return header;
}

std::string SerializeDbf(const DbfLayout& layout, std::uint32_t record_count,
                         std::string_view records, const platform::LocalTime& today) {
  std::string out = SerializeHeader(layout, record_count, today);
  out.reserve(out.size() + records.size() + 1);
  out.append(records.data(), records.size());
  out.push_back(kEndOfFileMark);
  return out;
}

}  // namespace tables
