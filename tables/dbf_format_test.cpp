#include "tables/dbf_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tables/codecs/type_codec.h"
#include "tables/field_codec.h"
#include "tables/table_error.h"
#include "tests/fixtures/dbf_image.h"

namespace tables {
namespace {

using fixtures::DbfImageBytes;
using fixtures::ImageColumn;
using fixtures::ImageOptions;
using fixtures::PutU16;
using fixtures::PutU32;
using fixtures::RecordBytes;

const std::string kLabel = "/data/reports/in1.dbf";

const std::vector<ImageColumn>& Columns() {
  static const std::vector<ImageColumn> kColumns = {
      {"NP", 'N', 5, 0},     {"TIN", 'C', 10, 0}, {"D_PRIYN", 'D', 8, 0},
      {"S_DOX", 'N', 12, 2}, {"FLAG", 'L', 1, 0},
  };
  return kColumns;
}

constexpr std::size_t kHeaderLength = 32 + 32 * 5 + 1;          // 193
constexpr std::size_t kRecordLength = 1 + 5 + 10 + 8 + 12 + 1;  // 37

std::vector<std::string> ThreeRecords() {
  return {RecordBytes(Columns(), {"1", "0123456789", "20240131", "1500.00", "T"}),
          RecordBytes(Columns(),
                      {"2",
                       "\xCA\xC0"
                       "123456",
                       "", "-0.50", "?"},
                      '*'),
          RecordBytes(Columns(), {"3", "", "00000000", "", "F"})};
}

std::string ValidImage(const ImageOptions& options = {}) {
  return DbfImageBytes(Columns(), ThreeRecords(), options);
}

// A dBASE level 7 file: 68-byte header, 48-byte descriptors, optionally followed by a block of
// field properties that the header length counts.
std::string Dbase7Image(std::size_t property_bytes) {
  const std::size_t header_length = 68 + 48 * 2 + 1 + property_bytes;
  std::string image(header_length, '\0');
  image[0] = 0x04;
  PutU32(image, 4, 1);
  PutU16(image, 8, static_cast<std::uint32_t>(header_length));
  PutU16(image, 10, 1 + 5 + 10);
  image.replace(32, 8, "DBWINUS0");  // the language driver name
  image.replace(68, 2, "NP");
  image[68 + 32] = 'N';
  image[68 + 33] = 5;
  image.replace(68 + 48, 3, "TIN");
  image[68 + 48 + 32] = 'C';
  image[68 + 48 + 33] = 10;
  image[68 + 96] = 0x0D;
  image += "     1123       ";
  image.push_back(0x1A);
  return image;
}

std::string ParseError(const std::string& bytes) {
  try {
    ParseDbf(bytes, kLabel);
  } catch (const TableError& error) {
    return error.what();
  }
  return "(no TableError)";
}

TEST(DbfFormatTest, ReadsColumnsAndRecordsOfAValidFile) {
  ImageOptions options;
  options.code_page_byte = 0x65;
  const DbfImage image = ParseDbf(ValidImage(options), kLabel);
  ASSERT_EQ(image.layout.fields.size(), 5u);
  const FieldDef& dox = image.layout.fields[3];
  EXPECT_EQ(dox.name, "S_DOX");
  EXPECT_EQ(dox.type, 'N');
  EXPECT_EQ(dox.width, 12);
  EXPECT_EQ(dox.decimals, 2);
  EXPECT_EQ(dox.offset, 1 + 5 + 10 + 8);
  // Each column's codec is chosen as it is read.
  for (const FieldDef& field : image.layout.fields) {
    EXPECT_EQ(field.codec, &ChooseCodec(field)) << field.name;
  }
  EXPECT_EQ(image.layout.header_length, kHeaderLength);
  EXPECT_EQ(image.layout.record_length, kRecordLength);
  EXPECT_EQ(image.layout.code_page_byte, 0x65);
  EXPECT_EQ(image.layout.code_page, platform::CodePage::kCp866);
  EXPECT_EQ(image.record_count, 3u);
  EXPECT_EQ(image.deleted_count, 1u);
  EXPECT_EQ(image.records, ThreeRecords()[0] + ThreeRecords()[1] + ThreeRecords()[2]);
  EXPECT_EQ(image.layout.header_bytes, ValidImage(options).substr(0, kHeaderLength));
}

// Names end at the first NUL; writers that pad with blanks instead give the same name.
TEST(DbfFormatTest, NamesAreCutAtTheFirstNulAndLoseTheirPadBlanks) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"NUL padded, junk after the NUL", std::string("NP\0XYZ\0\0\0\0\0", 11)},
      {"blank padded to the end", std::string("NP         ", 11)},
      {"blanks, then NULs", std::string("NP   \0\0\0\0\0\0", 11)},
  };
  for (const auto& [name, stored] : cases) {
    SCOPED_TRACE(name);
    std::string bytes = ValidImage();
    bytes.replace(32, 11, stored);
    EXPECT_EQ(ParseDbf(bytes, kLabel).layout.fields[0].name, "NP");
  }
}

TEST(DbfFormatTest, MalformedFilesRaiseNamingTheFile) {
  struct Case {
    const char* name;
    std::function<std::string()> make;
    const char* says;  // a word the message must hold besides the file label
  };
  const std::vector<Case> cases = {
      {"truncated header", [] { return ValidImage().substr(0, 20); }, "shorter"},
      {"header length beyond the file",
       [] {
         std::string bytes = DbfImageBytes(Columns(), {});
         PutU16(bytes, 8, static_cast<std::uint32_t>(bytes.size() + 10));
         return bytes;
       },
       "truncated"},
      {"no 0x0D terminator",
       [] {
         std::string bytes = ValidImage();
         bytes[kHeaderLength - 1] = ' ';
         return bytes;
       },
       "header"},
      {"no room for the terminator",
       [] {
         std::string bytes = ValidImage();
         PutU16(bytes, 8, kHeaderLength - 1);
         return bytes;
       },
       "end mark"},
      {"header too short for the descriptors",
       [] {
         std::string bytes = ValidImage();
         PutU16(bytes, 8, 32 + 32 * 2 + 1);
         return bytes;
       },
       "too short"},
      {"header length smaller than the header",
       [] {
         std::string bytes = ValidImage();
         PutU16(bytes, 8, 10);
         return bytes;
       },
       "end mark"},
      {"record length smaller than the columns",
       [] {
         std::string bytes = ValidImage();
         PutU16(bytes, 10, kRecordLength - 1);
         return bytes;
       },
       "record length"},
      {"zero record length",
       [] {
         std::string bytes = ValidImage();
         PutU16(bytes, 10, 0);
         return bytes;
       },
       "record length"},
      {"zero columns", [] { return DbfImageBytes({}, {}); }, "no columns"},
      {"duplicate names ignoring case",
       [] {
         return DbfImageBytes({{"TIN", 'C', 10, 0}, {"NP", 'N', 5, 0}, {"tin", 'C', 4, 0}}, {});
       },
       "twice"},
      {"column without a name",
       [] {
         return DbfImageBytes({{"NP", 'N', 5, 0}, {"", 'C', 4, 0}}, {});
       },
       "no name"},
      {"column of width 0",
       [] {
         return DbfImageBytes({{"NP", 'N', 5, 0}, {"X", 'C', 0, 0}}, {});
       },
       "width 0"},
      {"name with a control character",
       [] {
         return DbfImageBytes({{"N\x01P", 'N', 5, 0}}, {});
       },
       "name"},
      {"truncated record area (half a record)",
       [] {
         const std::string bytes = ValidImage();
         return bytes.substr(0, kHeaderLength + 2 * kRecordLength + kRecordLength / 2);
       },
       "truncated"},
      {"count larger than the records present",
       [] {
         std::string bytes = ValidImage();
         PutU32(bytes, 4, 4);
         return bytes;
       },
       "truncated"},
      {"count near 2^32",
       [] {
         std::string bytes = ValidImage();
         PutU32(bytes, 4, 0xFFFFFFFFu);
         return bytes;
       },
       "truncated"},
      {"dBASE 7 layout", [] { return Dbase7Image(0); }, "dBASE level 7"},
      {"dBASE 7 layout with field properties", [] { return Dbase7Image(40); }, "dBASE level 7"},
      {"D column of width 6",
       [] {
         return DbfImageBytes({{"NP", 'N', 5, 0}, {"D_PRIYN", 'D', 6, 0}}, {});
       },
       "instead of 8"},
      {"I column of width 8",
       [] {
         return DbfImageBytes({{"NP", 'I', 8, 0}}, {});
       },
       "instead of 4"},
      {"Y column of width 4",
       [] {
         return DbfImageBytes({{"S_DOX", 'Y', 4, 4}}, {});
       },
       "instead of 8"},
      {"T column of width 6",
       [] {
         return DbfImageBytes({{"D_PRIYN", 'T', 6, 0}}, {});
       },
       "instead of 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = ParseError(c.make());
    EXPECT_NE(message.find(kLabel), std::string::npos) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
}

TEST(DbfFormatTest, ToleratesQuirksOfOtherWriters) {
  const std::string records = ThreeRecords()[0] + ThreeRecords()[1] + ThreeRecords()[2];
  struct Case {
    const char* name;
    std::function<std::string()> make;
    std::uint32_t count;
    std::size_t header_length;
  };
  const std::vector<Case> cases = {
      {"count smaller than the records present, an end mark after the counted ones",
       [] {
         std::string bytes = ValidImage();
         PutU32(bytes, 4, 2);
         bytes[kHeaderLength + 2 * kRecordLength] = 0x1A;
         return bytes;
       },
       2, kHeaderLength},
      {"count smaller, then less than a record and no end mark",
       [] {
         std::string bytes = ValidImage();
         PutU32(bytes, 4, 2);
         bytes.resize(kHeaderLength + 3 * kRecordLength - 1);
         return bytes;
       },
       2, kHeaderLength},
      {"count smaller, then bytes that start no record",
       [] {
         std::string bytes = ValidImage();
         PutU32(bytes, 4, 2);
         bytes[kHeaderLength + 2 * kRecordLength] = '\0';
         return bytes;
       },
       2, kHeaderLength},
      {"missing 0x1A",
       [] {
         ImageOptions options;
         options.end_mark = false;
         return ValidImage(options);
       },
       3, kHeaderLength},
      {"junk after the last record", [] { return ValidImage() + "JUNK\x1A\x00\xFF"; }, 3,
       kHeaderLength},
      {"extra header bytes after the terminator",
       [] {
         ImageOptions options;
         options.extra_header_bytes = 5;
         return ValidImage(options);
       },
       3, kHeaderLength + 5},
      {"Visual FoxPro with its 263-byte backlink",
       [] {
         ImageOptions options;
         options.version = 0x30;
         options.extra_header_bytes = 263;
         return ValidImage(options);
       },
       3, kHeaderLength + 263},
      {"record length larger than the columns",
       [] {
         // Each record gets two extra bytes at its end; the columns stay at their offsets.
         std::vector<std::string> wide = ThreeRecords();
         for (std::string& record : wide) record += "@@";
         std::string bytes = DbfImageBytes(Columns(), wide);
         PutU16(bytes, 10, kRecordLength + 2);
         return bytes;
       },
       3, kHeaderLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DbfImage image = ParseDbf(c.make(), kLabel);
    EXPECT_EQ(image.record_count, c.count);
    EXPECT_EQ(image.layout.header_length, c.header_length);
    ASSERT_EQ(image.layout.fields.size(), 5u);
    const std::size_t length = image.layout.record_length;
    ASSERT_EQ(image.records.size(), c.count * length);
    for (std::uint32_t r = 0; r < c.count; ++r) {
      EXPECT_EQ(image.records.substr(r * length, kRecordLength),
                records.substr(r * kRecordLength, kRecordLength));
    }
  }
}

// A table whose language-driver byte is 0 (or the US mark 0x01, which DOS programs leave on files
// of other code pages) is read in the code page its character columns suggest; a byte that names
// one is trusted.
TEST(DbfFormatTest, CodePageOfAnUnmarkedTableComesFromItsText) {
  const std::vector<ImageColumn> columns = {{"TIN", 'C', 10, 0}, {"S_DOX", 'N', 12, 2}};
  struct Case {
    const char* name;
    std::uint8_t code_page_byte;
    std::vector<std::string> tins;  // bytes
    platform::CodePage expected;
  };
  const std::vector<Case> cases = {
      // "АБ123456" and "ИВАНОВ" in 866; lower case р-я (0xE0-0xEF) lie where 1251 has letters.
      {"866 upper case",
       0,
       {"\x80\x81"
        "123456",
        "\x88\x82\x80\x8D\x8E\x82"},
       platform::CodePage::kCp866},
      {"866 mixed case",
       0,
       {"\x88\xA2\xA0\xAD\xAE\xA2", "\x8F\xA5\xE2\xE0"},
       platform::CodePage::kCp866},
      // "АБ123456", "Іван" (І is 0xB2 in 1251) and "ЁЖ".
      {"1251",
       0,
       {"\xC0\xC1"
        "123456",
        "\xB2\xE2\xE0\xED", "\xA8\xC6"},
       platform::CodePage::kCp1251},
      {"digits only", 0, {"0123456789"}, platform::CodePage::kCp1251},
      {"no records", 0, {}, platform::CodePage::kCp1251},
      // The US code page's mark, as DOS programs leave it on files they write in 866.
      {"866 marked US",
       0x01,
       {"\x80\x81"
        "123456",
        "\x88\x82\x80\x8D\x8E\x82"},
       platform::CodePage::kCp866},
      {"1251 marked US",
       0x01,
       {"\xC0\xC1"
        "123456"},
       platform::CodePage::kCp1251},
      {"866 letters in a table marked 1251",
       0xC9,
       {"\x80\x81"
        "123456"},
       platform::CodePage::kCp1251},
      // Passport series in Windows-1251: Є Ї are 866's к п, and І is a pseudo-graphic there.
      {"1251 Є Ї, letters in either reading",
       0,
       {"\xAA\xAF"
        "123456"},
       platform::CodePage::kCp1251},
      {"1251 Ї І",
       0,
       {"\xAF\xB2"
        "123456"},
       platform::CodePage::kCp1251},
      {"1251 small ґ є",
       0x01,
       {"\xB4\xBA"
        "000001"},
       platform::CodePage::kCp1251},
      // And in 866: Є Ї are Windows-1251's small т ф.
      {"866 Є Ї",
       0x01,
       {"\xF2\xF4"
        "123456"},
       platform::CodePage::kCp866},
      {"866 Є Ї unmarked",
       0,
       {"\xF2\xF4"
        "123456"},
       platform::CodePage::kCp866},
      // A stray byte does not outvote the text around it.
      {"866 names and one pseudo-graphic",
       0,
       {"\x88\x82\x80\x8D\x8E\x82", "\xB3"},
       platform::CodePage::kCp866},
      // Small letters in both readings ("мак" in 1251, "ьръ" in 866): Windows-1251.
      {"small letters alike", 0, {"\xEC\xE0\xEA"}, platform::CodePage::kCp1251},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> records;
    for (const std::string& tin : c.tins) {
      // High bytes in number columns are no text and do not count.
      records.push_back(RecordBytes(columns, {tin, "\xC0\xC0\xC0"}));
    }
    ImageOptions options;
    options.code_page_byte = c.code_page_byte;
    const DbfImage image = ParseDbf(DbfImageBytes(columns, records, options), kLabel);
    EXPECT_EQ(image.layout.code_page, c.expected);
    EXPECT_EQ(image.layout.code_page_byte, c.code_page_byte);
  }
}

// A character column wider than 255 keeps its width's high byte in the decimal-count byte
// (Clipper, Harbour, FoxPro); other writers leave junk there. The record length tells which.
TEST(DbfFormatTest, LongCharacterColumnsAreTheWidthTheRecordLengthConfirms) {
  struct Case {
    const char* name;
    std::vector<ImageColumn> stored;  // width and decimals as the descriptor bytes hold them
    std::size_t record_length;
    std::vector<int> widths;  // as read
  };
  // NOTE C(300) is stored as length 44 (300 - 256) with decimal count 1.
  const std::vector<Case> cases = {
      {"one long column",
       {{"NP", 'N', 5, 0}, {"NOTE", 'C', 44, 1}, {"S_DOX", 'N', 12, 2}},
       1 + 5 + 300 + 12,
       {5, 300, 12}},
      {"two long columns, one of 512",
       {{"NOTE", 'C', 44, 1}, {"MORE", 'C', 0, 2}, {"S_DOX", 'N', 12, 2}},
       1 + 300 + 512 + 12,
       {300, 512, 12}},
      {"junk decimals in a column the record length takes as it stands",
       {{"NP", 'N', 5, 0}, {"KOD", 'C', 10, 2}, {"S_DOX", 'N', 12, 2}},
       1 + 5 + 10 + 12,
       {5, 10, 12}},
      {"a record length that fits neither: as it stands, the rest tolerated",
       {{"NP", 'N', 5, 0}, {"KOD", 'C', 10, 2}, {"S_DOX", 'N', 12, 2}},
       1 + 5 + 10 + 12 + 3,
       {5, 10, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ImageColumn> full = c.stored;
    // The fixture lays records out by the widths given: give it the true ones.
    for (std::size_t i = 0; i < full.size(); ++i) full[i].width = c.widths[i];
    std::vector<std::string> values;
    for (const ImageColumn& column : full) values.push_back(column.name + "=");
    values.back() = "1500.00";
    std::string record = RecordBytes(full, values);
    record.resize(c.record_length, ' ');
    std::string bytes = DbfImageBytes(c.stored, {record});
    PutU16(bytes, 10, static_cast<std::uint32_t>(c.record_length));

    const DbfImage image = ParseDbf(bytes, kLabel);
    ASSERT_EQ(image.layout.fields.size(), c.widths.size());
    int offset = 1;
    for (std::size_t i = 0; i < c.widths.size(); ++i) {
      const FieldDef& field = image.layout.fields[i];
      EXPECT_EQ(field.width, c.widths[i]) << field.name;
      EXPECT_EQ(field.offset, offset) << field.name;
      if (field.type == 'C') {
        const Value text = DecodeField(field, image.records.data(), image.layout.code_page);
        EXPECT_EQ(text.text(), field.name + "=");
      }
      offset += field.width;
    }
    const FieldDef& last = image.layout.fields.back();
    if (last.type == 'N') {
      EXPECT_EQ(DecodeField(last, image.records.data(), image.layout.code_page).real(), 1500.0);
    }
    // The header goes back as it came: a rewrite keeps the stored length and decimal bytes.
    EXPECT_EQ(image.layout.header_bytes, bytes.substr(0, image.layout.header_length));
  }
}

// A writer stopped before it updated the record count leaves whole records after the counted
// ones; reading only the counted ones would drop their money without a word.
TEST(DbfFormatTest, WholeRecordsBeyondTheCountWithoutAnEndMarkAreRefused) {
  struct Case {
    const char* name;
    std::uint32_t count;
    bool end_mark;
    std::int64_t found;
  };
  const std::vector<Case> cases = {
      {"one live record beyond, then the end mark", 2, true, 3},
      {"a deleted and a live record beyond, no end mark", 1, false, 3},
      {"a count of 0", 0, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageOptions options;
    options.end_mark = c.end_mark;
    std::string bytes = ValidImage(options);
    PutU32(bytes, 4, c.count);
    try {
      ParseDbf(bytes, kLabel);
      ADD_FAILURE() << "no TableError";
    } catch (const TableError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(kLabel), std::string::npos) << message;
      EXPECT_EQ(error.facts().kind, platform::FailureKind::kExtraRecords) << message;
      EXPECT_EQ(error.facts().file, kLabel);
      EXPECT_EQ(error.facts().said_count, c.count);
      EXPECT_EQ(error.facts().found_count, c.found);
    }
  }
}

// A writer stopped before it wrote all the records it counted leaves the end mark where a record
// should begin; what follows it is no record to be read as one.
TEST(DbfFormatTest, EndMarkInPlaceOfACountedRecordIsRefusedNamingTheRecord) {
  const std::string valid = ValidImage();
  for (const std::uint32_t record : {1u, 3u}) {
    SCOPED_TRACE(record);
    std::string bytes = valid;
    bytes[kHeaderLength + (record - 1) * kRecordLength] = kEndOfFileMark;
    try {
      ParseDbf(bytes, kLabel);
      ADD_FAILURE() << "no TableError";
    } catch (const TableError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(kLabel), std::string::npos) << message;
      EXPECT_NE(message.find("record " + std::to_string(record)), std::string::npos) << message;
      EXPECT_EQ(error.facts().kind, platform::FailureKind::kEndMarkInside);
      EXPECT_EQ(error.facts().record, record);
      EXPECT_EQ(error.facts().said_count, 3);
    }
  }
  // A 0x1A inside a record's fields is data.
  std::string bytes = valid;
  bytes[kHeaderLength + 1] = kEndOfFileMark;
  EXPECT_EQ(ParseDbf(bytes, kLabel).record_count, 3u);
}

// A file of another kind is no table; "truncated" is kept for a sound header whose file ends
// too soon, so that the user looks for the right file instead of copying this one again.
TEST(DbfFormatTest, FilesOfOtherKindsAreNoTablesAndOnlyCutTablesAreTruncated) {
  using platform::FailureKind;
  std::string csv =
      "NP;PERIOD;RIK;KOD;TYP;TIN;S_NAR;S_DOX;S_TAXN;S_TAXP;OZN_DOX;D_PRIYN\r\n"
      "1;4;2024;12345678;0;0123456789;0;1500.00;0;0;101;20240131\r\n";
  const std::string valid = ValidImage();
  const std::vector<std::tuple<const char*, std::string, FailureKind>> cases = {
      {"a short text", "name;tin\n", FailureKind::kNotATable},
      {"a CSV export", csv, FailureKind::kNotATable},
      {"a CSV export of many rows", csv + std::string(2000, 'x'), FailureKind::kNotATable},
      {"a text in UTF-8 with its mark", "\xEF\xBB\xBF" + csv, FailureKind::kNotATable},
      {"a zip archive (and xlsx)",
       std::string("PK\x03\x04\x14\x00\x06\x00\x08\x00", 10) + std::string(60, '\x11'),
       FailureKind::kNotATable},
      {"an old Excel workbook",
       std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'),
       FailureKind::kNotATable},
      {"nothing but NULs", std::string(600, '\0'), FailureKind::kNotATable},
      {"a table cut in its column list", valid.substr(0, 32 + 32 * 2 + 10),
       FailureKind::kTruncated},
      {"a table cut before its end mark", valid.substr(0, kHeaderLength - 1),
       FailureKind::kTruncated},
      {"a table cut in its records", valid.substr(0, kHeaderLength + 2 * kRecordLength + 5),
       FailureKind::kTruncated},
  };
  for (const auto& [name, bytes, kind] : cases) {
    SCOPED_TRACE(name);
    try {
      ParseDbf(bytes, kLabel);
      ADD_FAILURE() << "no TableError";
    } catch (const TableError& error) {
      EXPECT_EQ(error.facts().kind, kind) << error.what();
      EXPECT_EQ(error.facts().file, kLabel);
    }
  }
}

TEST(DbfFormatTest, KeepsAnyFlagByteForTheTableToJudge) {
  // Only '*' marks a deleted record; the parser hands every flag byte on as it is.
  std::vector<std::string> records = ThreeRecords();
  records[0][0] = '#';
  const DbfImage image = ParseDbf(DbfImageBytes(Columns(), records), kLabel);
  EXPECT_EQ(image.records[0], '#');
  EXPECT_EQ(image.records[kRecordLength], '*');
}

TEST(DbfFormatTest, NewLayoutRejectsInvalidColumns) {
  const std::vector<std::pair<const char*, std::vector<FieldSpec>>> cases = {
      {"no columns", {}},
      {"name longer than 10", {{"ELEVENCHARS", 'C', 5, 0}}},
      {"empty name", {{"", 'C', 5, 0}}},
      {"name with a blank", {{"A B", 'C', 5, 0}}},
      {"non-ASCII name", {{"\xD0\x9A", 'C', 5, 0}}},
      {"duplicate ignoring case", {{"Tin", 'C', 5, 0}, {"TIN", 'C', 5, 0}}},
      {"C of width 0", {{"A", 'C', 0, 0}}},
      {"C of width 256", {{"A", 'C', 256, 0}}},
      {"C with decimals", {{"A", 'C', 5, 2}}},
      {"N wider than 20", {{"A", 'N', 21, 0}}},
      {"N decimals as wide as the column", {{"A", 'N', 4, 4}}},
      {"negative decimals", {{"A", 'N', 4, -1}}},
      {"D of width 10", {{"A", 'D', 10, 0}}},
      {"L of width 2", {{"A", 'L', 2, 0}}},
      {"memo column", {{"A", 'M', 10, 0}}},
  };
  for (const auto& [name, specs] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(NewLayout(specs, 0xC9), TableError);
  }
}

TEST(DbfFormatTest, SerializedNewTableFollowsTheWriterRules) {
  const std::vector<FieldSpec> specs = {
      {"np", 'N', 5, 0}, {"TIN", 'C', 10, 0}, {"S_DOX", 'N', 12, 2}, {"D_PRIYN", 'D', 8, 0}};
  const DbfLayout layout = NewLayout(specs, 0xC9);
  const std::string record(layout.record_length, ' ');
  const std::string bytes = SerializeDbf(layout, 2, record + record, {2024, 7, 9, 10, 11, 12});

  const std::size_t header_length = 32 + 32 * 4 + 1;
  EXPECT_EQ(layout.record_length, 1u + 5 + 10 + 12 + 8);
  ASSERT_EQ(bytes.size(), header_length + 2 * layout.record_length + 1);
  EXPECT_EQ(bytes[0], 0x03);
  EXPECT_EQ(bytes.substr(1, 3), std::string("\x7C\x07\x09", 3));  // 2024-1900 = 124
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x02\x00\x00\x00", 4));
  EXPECT_EQ(static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8,
            static_cast<int>(header_length));
  EXPECT_EQ(static_cast<unsigned char>(bytes[29]), 0xC9);
  EXPECT_EQ(bytes.substr(12, 17), std::string(17, '\0'));
  EXPECT_EQ(bytes.substr(30, 2), std::string(2, '\0'));
  EXPECT_EQ(bytes.substr(32, 11), std::string("NP\0\0\0\0\0\0\0\0\0", 11));  // upper case
  EXPECT_EQ(bytes[header_length - 1], 0x0D);
  EXPECT_EQ(bytes.back(), 0x1A);

  // What we write, we read back the same.
  const DbfImage image = ParseDbf(bytes, kLabel);
  EXPECT_EQ(image.record_count, 2u);
  ASSERT_EQ(image.layout.fields.size(), 4u);
  EXPECT_EQ(image.layout.fields[2].decimals, 2);
  EXPECT_EQ(image.layout.fields[3].offset, 1 + 5 + 10 + 12);
}

TEST(DbfFormatTest, RewriteKeepsTheForeignHeader) {
  ImageOptions options;
  options.version = 0x30;
  options.code_page_byte = 0x65;
  options.extra_header_bytes = 263;
  std::string original = ValidImage(options);
  original[30] = 0x11;  // reserved bytes that a foreign writer filled
  const DbfImage image = ParseDbf(original, kLabel);
  const std::string rewritten =
      SerializeDbf(image.layout, 1, image.records.substr(0, kRecordLength), {2030, 12, 31});
  ASSERT_EQ(rewritten.size(), kHeaderLength + 263 + kRecordLength + 1);
  EXPECT_EQ(rewritten.substr(1, 3), "\x82\x0C\x1F");
  EXPECT_EQ(rewritten.substr(4, 4), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(rewritten[0], original[0]);
  EXPECT_EQ(rewritten.substr(8, kHeaderLength + 263 - 8),
            original.substr(8, kHeaderLength + 263 - 8));
}

// Every prefix of a valid image, and images with bytes changed at random (a fixed seed, so runs
// repeat), either parse or raise TableError; whatever parses decodes without reading outside
// its records. Built with sanitizers, this shows that no input makes the parser read out of
// bounds.
TEST(DbfFormatTest, DamagedImagesNeverReadOutOfBounds) {
  ImageOptions options;
  options.extra_header_bytes = 3;
  const std::string valid = ValidImage(options);

  int parsed = 0;
  int refused = 0;
  const auto try_parse = [&](const std::string& bytes) {
    // A copy of exactly the bytes given, so that a read past them is a heap overflow.
    const std::string exact(bytes.begin(), bytes.end());
    try {
      const DbfImage image = ParseDbf(exact, kLabel);
      ASSERT_EQ(image.records.size(),
                static_cast<std::size_t>(image.record_count) * image.layout.record_length);
      for (std::uint32_t r = 0; r < image.record_count; ++r) {
        const char* record = image.records.data() + std::size_t{r} * image.layout.record_length;
        for (const FieldDef& field : image.layout.fields) {
          ASSERT_LE(static_cast<std::size_t>(field.offset + field.width),
                    image.layout.record_length);
          try {
            DecodeField(field, record, image.layout.code_page);
          } catch (const ValueError&) {
          }
        }
      }
      ++parsed;
    } catch (const TableError&) {
      ++refused;
    } catch (const std::exception& error) {
      ADD_FAILURE() << "unexpected exception: " << error.what();
    }
  };

  for (std::size_t length = 0; length <= valid.size(); ++length) {
    try_parse(valid.substr(0, length));
  }
  std::mt19937 random(20240131);
  std::uniform_int_distribution<std::size_t> position(0, valid.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> flips(1, 4);
  for (int round = 0; round < 600; ++round) {
    std::string bytes = valid;
    const int count = flips(random);
    for (int i = 0; i < count; ++i) {
      // Half of the changes go into the header, where they matter most.
      const std::size_t at = i % 2 == 0 ? position(random) % 48 : position(random);
      bytes[at] = static_cast<char>(byte(random));
    }
    try_parse(bytes);
  }
  // Both outcomes occur, so the loop exercised the checks and the decoding alike.
  EXPECT_GT(parsed, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace tables
