// The dBASE (.DBF) file layout: parsing a whole file image into columns and raw records, and
// writing one back. Knows bytes, not values (field_codec.h turns field bytes into values).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/os.h"

namespace tables {

class TypeCodec;

// One column as the file describes it.
struct FieldDef {
  std::string name;  // as stored (ASCII), without the NUL or blank padding
  // 'C', 'N', 'F', 'D', 'L', and the Visual FoxPro 'I', 'B', 'Y', 'T' and '0' (a system column)
  // (field_codec.h says how each is read); any other letter is read as raw text.
  char type = 'C';
  // Bytes in the record: for a character column wider than 255, the length byte plus 256 times
  // the decimal-count byte, as Clipper, Harbour and FoxPro store it (its decimals are then 0).
  int width = 0;
  int decimals = 0;
  int offset = 0;  // of the first byte within the record, the deletion flag being byte 0
  // How fields of this column are read and written, chosen from the above when the table is
  // read or made (tables/codecs/type_codec.h); none in a definition made by hand.
  const TypeCodec* codec = nullptr;
};

// A column to create in a new table.
struct FieldSpec {
  std::string name;
  char type;
  int width;
  int decimals;
};

struct DbfLayout {
  std::vector<FieldDef> fields;
  std::uint32_t header_length = 0;
  std::uint32_t record_length = 0;
  std::uint8_t code_page_byte = 0;  // byte 29, the language driver
  platform::CodePage code_page = platform::CodePage::kCp1251;
  // The header block as read (header_length bytes): written back verbatim apart from the
  // update date and the record count, so that version, code page and anything a
  // foreign writer put there survive a rewrite.
  std::string header_bytes;
};

// Column names compare ignoring the case of ASCII letters, the same in every locale.
inline char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Names are mostly written in the letter case the table stores them in.
    if (a[i] != b[i] && UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

struct DbfImage {
  DbfLayout layout;
  std::uint32_t record_count = 0;
  std::uint32_t deleted_count = 0;  // of the counted records, those flagged deleted
  std::string records;              // record_count * record_length bytes, deleted records included
};

// Parses a whole file image. `file_label` names the file in error messages. Raises TableError
// for anything that would make reading unsafe or wrong, its facts naming the file and the kind:
// kTruncated for a sound header whose file ends before its header or records do; kExtraRecords
// (with both counts) when whole records follow the counted ones and no end-of-file mark stands
// after the last counted record, which a writer stopped before it updated the count leaves;
// kEndMarkInside (with the record and the count) when the end-of-file mark stands where a
// counted record should begin; kNotATable for everything else: bytes that are no dBASE header
// (text, CSV, a spreadsheet, an archive), a missing descriptor terminator, a record length too
// small for the columns, a zero column count, impossible widths, duplicate column names, dBASE 7
// files. Tolerates the quirks that other programs write (extra header bytes, a missing
// end-of-file mark, trailing junk, records left after an end-of-file mark that follows the
// counted ones, names padded with blanks, junk in the decimal-count byte of character columns).
DbfImage ParseDbf(std::string_view bytes, const std::string& file_label);
// The same without copying the records: `records` stays empty, and RecordsOf gives them.
DbfImage ParseDbfInPlace(std::string_view bytes, const std::string& file_label);
// The records in `bytes`, the whole file image that `image` was parsed from in place.
std::string_view RecordsOf(const DbfImage& image, std::string_view bytes);

// A new, empty dBASE III table layout with these columns. Raises TableError on invalid specs
// (names longer than 10 characters or not unique, widths out of range).
DbfLayout NewLayout(const std::vector<FieldSpec>& specs, std::uint8_t code_page_byte);

// The byte that follows the last record.
inline constexpr char kEndOfFileMark = 0x1A;
// The flag byte of a deleted record (any other flag byte is a live one).
inline constexpr char kDeletedFlag = '*';

// The header block for `layout` holding `record_count` records, stamped with `today` as the
// last-update date. A file is this header, the records, and kEndOfFileMark.
std::string SerializeHeader(const DbfLayout& layout, std::uint32_t record_count,
                            const platform::LocalTime& today);

// The complete file image for `layout` and `records` (record_count * record_length bytes),
// stamped with `today` as the last-update date, ended by the 0x1A mark.
std::string SerializeDbf(const DbfLayout& layout, std::uint32_t record_count,
                         std::string_view records, const platform::LocalTime& today);

}  // namespace tables
