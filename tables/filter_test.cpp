/*
 * The tests parse filter texts against a fixed column layout and fifteen raw records, then check
 * which record numbers match. They also check rejected texts and their messages, the nesting
 * limit, ValueError from malformed stored bytes, encoding of text constants into the table's code
 * page, and dates against a date-time column. Record builds each raw record from field texts, and
 * ParseFilter and MatchingRecords bind every case to that layout and record set.
 */
#include "tables/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/field_codec.h"
#include "tables/table_error.h"

namespace tables {
namespace {

// Each entry gives name, type, width, a fourth value and the offset. Offsets start at 1 because
// byte 0 is the deletion flag, and each one is the previous offset plus its width: NP at 1, width
// 5, puts TIN at 6.
const std::vector<FieldDef>& Layout() {
  // Static, so the returned reference stays valid for as long as a parsed filter keeps pointing at
  // these columns.
  static const std::vector<FieldDef> kFields = {
      {"NP", 'N', 5, 0, 1},        {"TIN", 'C', 10, 0, 6},     {"S_DOX", 'N', 12, 2, 16},
      {"OZN_DOX", 'N', 3, 0, 28},  {"D_PRIYN", 'D', 8, 0, 31}, {"D_ZVILN", 'D', 8, 0, 39},
      {"OZN_PILG", 'N', 2, 0, 47}, {"FLAG", 'L', 1, 0, 49},
  };
  return kFields;
}

// FLAG's offset 49 plus its width 1.
constexpr int kRecordLength = 50;
const std::string kLabel = "reports.dbf";

// One raw record from the field texts in layout order: numbers right-aligned, everything else
// left-aligned, blanks around. Texts are taken as bytes, so cp1251 text goes in as written.
std::string Record(const std::vector<std::string>& values) {
  // Starting from all blanks leaves the deletion flag blank and turns every omitted trailing value
  // into a blank field.
  std::string record(kRecordLength, ' ');
  for (std::size_t i = 0; i < values.size(); ++i) {
    const FieldDef& field = Layout()[i];
    const std::string& value = values[i];
    std::size_t at = static_cast<std::size_t>(field.offset);
    // Right-aligns numbers: "1500.00" in S_DOX starts at 16 + 12 - 7 = 21.
    if (field.type == 'N') at += static_cast<std::size_t>(field.width) - value.size();
    // Writes exactly the value's bytes, so the NULs in record 15 reach the field unchanged.
    record.replace(at, value.size(), value);
  }
  return record;
}

// NP holds the record number that the expectations below name.
const std::vector<std::string>& Records() {
  // clang-format off
  static const std::vector<std::string> kRecords = {
      //      NP    TIN             S_DOX       OZN_DOX D_PRIYN     D_ZVILN     PILG FLAG
      Record({"1",  "0123456789",   "1500.00",  "1",    "",         "",         "1", "T"}),
      Record({"2",  "0123456789",   "1500.50",  "2",    "",         "20100315", "1", "F"}),
      Record({"3",  "0123456789",   "",         "1",    "20090101", "",         "1", "?"}),
      Record({"4",  "0123456789",   "1",        "3",    "",         "",         "1", "y"}),
      Record({"5",  "0123456789",   "1500,00",  "1",    "",         "20100316", "1", "n"}),
      Record({"6",  "AB*",          "2",        "",     "",         "",         "2", "T"}),
      Record({"7",  "ABC",          "",         "2",    "",         "",         "1", " "}),
      Record({"8",  "AB",           "",         "",     "",         "",         "",  "F"}),
      Record({"9",  "O'BRIEN",      "",         "",     "",         "",         "",  ""}),
      Record({"10", "OBRIEN",       "",         "",     "",         "",         "",  ""}),
      Record({"11", "abc",          "",         "",     "",         "",         "",  ""}),
      Record({"12", "",             "",         "",     "",         "",         "",  ""}),
      Record({"13", "\xCF\xC5\xD2\xD0\xCE", "", "",     "",         "",         "",  ""}),
      Record({"14", "*",            "",         "",     "",         "",         "",  ""}),
      Record({"15", std::string("XY\0\0\0\0\0\0\0\0", 10), "", "", "00000000", "", "", ""}),
  };
  // clang-format on
  return kRecords;
}

// Every filter here uses cp1251 and kLabel, so each error message is expected to begin with
// "reports.dbf: ".
Filter ParseFilter(const std::string& text) {
  return Filter::Parse(text, Layout(), platform::CodePage::kCp1251, kLabel);
}

// Numbers are index plus one, which equals the NP written into each record.
std::vector<int> MatchingRecords(const Filter& filter) {
  std::vector<int> numbers;
  for (std::size_t i = 0; i < Records().size(); ++i) {
    if (filter.Matches(Records()[i].data())) numbers.push_back(static_cast<int>(i) + 1);
  }
  return numbers;
}

// Only records 1 and 2 match. Record 3 has D_PRIYN set, record 4 has OZN_DOX 3 and record 5's
// D_ZVILN is the 16th. Record 1 has D_ZVILN blank, and record 2's 20100315 equals the written
// date.
const char kManyConditions[] =
    "TIN='0123456789' and OZN_PILG=1 AND D_PRIYN IS NULL  AND ((D_ZVILN IS NULL) OR "
    "(D_ZVILN='15.03.2010')) AND (OZN_DOX=1 OR OZN_DOX=2)";

struct MatchCase {
  const char* text;
  std::vector<int> expected;
};

TEST(FilterTest, SelectsTheExpectedRecords) {
  const std::vector<int> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // In "NP=1 OR NP=2 AND FLAG='T'", AND binds tighter, so record 2, whose FLAG is F, drops out and
  // only 1 remains.
  const std::vector<MatchCase> cases = {
      {"", all},
      {"   ", all},
      // Text: exact, case-sensitive, against trimmed bytes (blanks or NULs).
      {"TIN='0123456789'", {1, 2, 3, 4, 5}},
      {"TIN=0123456789", {1, 2, 3, 4, 5}},  // a number against text keeps its digits
      {"TIN='ABC'", {7}},
      {"TIN='abc'", {11}},
      {"TIN=abc", {11}},
      {"TIN='XY'", {15}},
      {"TIN='ABC   '", {7}},
      {"TIN=''", {12}},
      {"TIN='O''BRIEN'", {9}},
      {"TIN='\xD0\x9F\xD0\x95\xD0\xA2\xD0\xA0\xD0\x9E'", {13}},    // UTF-8 text, cp1251 field
      {"TIN='\xD0\x9F\xD0\x95\xD0\xA2\xD0\xA0\xD0\x9E  '", {13}},  // trailing blanks are padding
      // Prefix and literal asterisks.
      {"TIN='AB*'", {6, 7, 8}},
      {"TIN='AB**'", {6}},
      {"TIN='*'", {14}},
      {"TIN='0123*'", {1, 2, 3, 4, 5}},
      {"TIN='\xD0\x9F\xD0\x95*'", {13}},
      // Numbers compare as values.
      {"NP=3", {3}},
      {"S_DOX=1500", {1, 5}},
      {"S_DOX=1500.00", {1, 5}},
      {"S_DOX='1500,00'", {1, 5}},
      {"S_DOX=1500.5", {2}},
      {"OZN_DOX=1", {1, 3, 5}},
      {"OZN_DOX=1.00", {1, 3, 5}},
      {"OZN_DOX=+1", {1, 3, 5}},
      {"S_DOX=''", {3, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      // Dates in text form.
      {"D_ZVILN='15.03.2010'", {2}},
      {"D_ZVILN=15.03.2010", {2}},
      {"D_ZVILN='20100316'", {5}},
      {"D_PRIYN='1.1.2009'", {3}},
      {"D_PRIYN=''", {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      // Logicals.
      {"FLAG='T'", {1, 4, 6}},
      {"FLAG=y", {1, 4, 6}},
      {"FLAG=f", {2, 5, 8}},
      // IS NULL on each type.
      {"TIN IS NULL", {12}},
      {"S_DOX IS NULL", {3, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"D_PRIYN IS NULL", {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"FLAG IS NULL", {3, 7, 9, 10, 11, 12, 13, 14, 15}},
      // Connectives, precedence, parentheses, letter case of keywords and columns.
      {"OZN_DOX=1 AND FLAG=T", {1}},
      {"ozn_dox=1 and flag=t", {1}},
      {"Ozn_Dox = 1 aNd Flag Is Null", {3}},
      {"NP=1 OR NP=6", {1, 6}},
      {"NP=1 OR NP=2 AND FLAG='T'", {1}},
      {"(NP=1 OR NP=2) AND FLAG='F'", {2}},
      {"NP=1 or ((NP=2) or (NP=3 and TIN='0123456789'))", {1, 2, 3}},
      {"\tNP=1\r\nOR\tNP=6 ", {1, 6}},
      {kManyConditions, {1, 2}},
  };
  for (const MatchCase& c : cases) {
    // Streaming the text names the failing case, since all cases share one test.
    EXPECT_EQ(MatchingRecords(ParseFilter(c.text)), c.expected) << c.text;
  }
}

// Covers both message forms: parse errors and column conversion errors both start with the label.
TEST(FilterTest, RejectsMalformedFiltersNamingTheTable) {
  const std::vector<const char*> texts = {
      "XYZ=1",                 // unknown column
      "(NP=1",                 // '(' not closed
      "NP=1)",                 // ')' without '('
      "((NP=1) OR (NP=2)",     //
      "TIN='abc",              // unterminated quote
      "TIN='abc''",            // the doubled quote leaves it open
      "NP=1 NP=2",             // trailing text
      "NP=1 XOR NP=2",         //
      "S_DOX='abc'",           // no number
      "D_ZVILN='31.02.2010'",  // no date
      "D_ZVILN=20100315",      // a number is no date
      "FLAG='X'",              // no logical
      "FLAG=1",                //
      "TIN=",                  // missing constant
      "TIN= AND NP=1",         //
      "TIN=()",                //
      "AND",                   // missing operands
      "NP=1 AND",              //
      "NP=1 OR OR NP=2",       //
      "()",                    //
      "TIN",                   //
      "TIN IS NOT NULL",       //
      "TIN > 'a'",             //
      "TIN='\xE4\xB8\xAD'",    // not in the table's code page
  };
  for (const char* text : texts) {
    try {
      ParseFilter(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const TableError& e) {
      // rfind from position 0 returning 0 means the message begins with the label.
      EXPECT_EQ(std::string(e.what()).rfind(kLabel + ": ", 0), 0u) << e.what();
    }
  }
}

TEST(FilterTest, ErrorMessagesSayWhatAndWhere) {
  // Positions are 1-based: "TIN=" ends at index 4, reported as 5, and the quote in "NP=1 AND
  // TIN='a" sits at index 13, reported as 14.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TIN=", "reports.dbf: cannot parse filter \"TIN=\": constant expected at position 5"},
      {"NP=1 AND XYZ=2",
       "reports.dbf: cannot parse filter \"NP=1 AND XYZ=2\": unknown column 'XYZ' at position 10"},
      {"NP=1 AND TIN='a", "unterminated quote at position 14"},
      {"S_DOX='abc'", "column 'S_DOX'"},
      {"TIN='\xE4\xB8\xAD'", "'\xE4\xB8\xAD'"},
  };
  for (const auto& [text, expected] : cases) {
    try {
      ParseFilter(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const TableError& e) {
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
  }
}

TEST(FilterTest, RejectsNestingBeyondAnyRealFilter) {
  // A thousand open parentheses pass the parser's depth limit of 200, so it must throw TableError
  // before the recursion gets that deep.
  std::string text = std::string(1000, '(') + "NP=1" + std::string(1000, ')');
  EXPECT_THROW(ParseFilter(text), TableError);
}

// Parsing succeeds here; the error only comes from Matches, when the stored field is read.
TEST(FilterTest, MalformedFieldBytesRaiseValueError) {
  // "12abc" is right-aligned into S_DOX, which is the third value.
  std::string bad_number = Record({"1", "", "12abc"});
  EXPECT_THROW(ParseFilter("S_DOX=1").Matches(bad_number.data()), ValueError);
  // The fifth value fills D_PRIYN with a day that does not exist.
  std::string bad_date = Record({"1", "", "", "", "20100231"});
  EXPECT_THROW(ParseFilter("D_PRIYN IS NULL").Matches(bad_date.data()), ValueError);
  // The byte comparison against the constant's stored form fails first, so the field is read and
  // raises.
  EXPECT_THROW(ParseFilter("D_PRIYN='01.01.2010'").Matches(bad_date.data()), ValueError);
}

TEST(FilterTest, TextIsEncodedInTheTablesCodePage) {
  // "ПЕТРО" in DOS 866.
  Filter filter = Filter::Parse("TIN='\xD0\x9F\xD0\x95\xD0\xA2\xD0\xA0\xD0\x9E'", Layout(),
                                platform::CodePage::kCp866, kLabel);
  // The same UTF-8 constant becomes different bytes in cp866, so it matches these bytes and not
  // record 13's.
  EXPECT_TRUE(filter.Matches(Record({"1", "\x8F\x85\x92\x90\x8E"}).data()));
  EXPECT_FALSE(filter.Matches(Records()[12].data()));  // the cp1251 bytes
}

// A date compared with a Visual FoxPro date-time column: the day matches whatever the time of
// day, and the bytes of midnight, as the column stores a date, match without being read.
TEST(FilterTest, DateOfADateTimeColumnMatchesItsDayAtAnyTime) {
  // One 'T' column, 8 bytes wide at offset 1, so a record takes 9 bytes.
  const std::vector<FieldDef> fields = {{"WHEN", 'T', 8, 0, 1}};
  // Writes the day into bytes 1 to 4 and the milliseconds into bytes 5 to 8, each least
  // significant byte first.
  const auto at = [](std::uint32_t day, std::uint32_t milliseconds) {
    std::string record(9, ' ');
    for (int i = 0; i < 4; ++i) {
      record[static_cast<std::size_t>(1 + i)] = static_cast<char>((day >> (8 * i)) & 0xFF);
      record[static_cast<std::size_t>(5 + i)] = static_cast<char>((milliseconds >> (8 * i)) & 0xFF);
    }
    return record;
  };
  const std::uint32_t day = 2460341;  // 31 January 2024
  const Filter filter =
      Filter::Parse("WHEN='31.01.2024'", fields, platform::CodePage::kCp1251, kLabel);
  EXPECT_TRUE(filter.Matches(at(day, 0).data()));
  // 43200000 milliseconds is twelve hours, still inside the same day.
  EXPECT_TRUE(filter.Matches(at(day, 43200000).data()));
  // The next day fails both the byte comparison and the read date.
  EXPECT_FALSE(filter.Matches(at(day + 1, 0).data()));
  // A record of NULs matches neither the stored form nor the day.
  EXPECT_FALSE(filter.Matches(std::string(9, '\0').data()));
}

}  // namespace
}  // namespace tables
