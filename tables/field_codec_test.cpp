/*
 * Tests the field codec with table-driven cases. They cover number, date and logical parsing of
 * the loose forms that real files hold, and strict formatting of number fields with
 * half-away-from-zero rounding. They also cover which codec each type letter and width gets,
 * decoding and encoding of every column type including the Visual FoxPro binary ones, the
 * stored-form check of number fields over pseudo-random fields, and copying values between
 * columns. Most tests build a one-column record with OneColumn, call one codec function on it, and
 * compare the field bytes or the Describe() text of the decoded value. Failing cases expect
 * ValueError, and some also check that the bytes they aimed at were left as they were.
 */
#include "tables/field_codec.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tables {
namespace {

using platform::CodePage;

// Renders an optional number for failure messages, with "(blank)" for nothing so that a missing
// value is not mistaken for 0.
std::string Shown(const std::optional<double>& value) {
  return value ? std::to_string(*value) : std::string("(blank)");
}

// Blank, all-NUL and empty fields read as nothing rather than raising, and NUL counts as padding
// on either side of the digits.
TEST(FieldCodecTest, ParsesNumberFieldsAsRealFilesHoldThem) {
  struct Case {
    std::string raw;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {"       1500.00", 1500.0},
      {"1500.00       ", 1500.0},  // left-aligned
      {"  1,5", 1.5},              // comma as the decimal point
      {"1.E+3", 1000.0},           // exponent form
      {"  -12.50", -12.5},
      {"+7", 7.0},
      {" .5", 0.5},
      {"5.", 5.0},
      {"1e-2", 0.01},
      {std::string("\0\0 42\0", 6), 42.0},  // NUL padding around
      {std::string(8, '\0'), std::nullopt},
      {"        ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.raw + "'");
    // Presence is compared with ASSERT first, so the loop stops before dereferencing an empty
    // optional when only one side holds a value.
    const std::optional<double> got = ParseNumberField(c.raw);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << Shown(got);
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.expected);
    }
  }
}

// Words that a general float parser would take (inf, nan in any case), hex, doubled or lone signs,
// a lone point, an exponent without digits, a blank inside the digits, and a comma followed by a
// point all raise. None of them reads as blank.
TEST(FieldCodecTest, GarbageInNumberFieldsRaises) {
  for (const std::string raw : {"12abc", ".", "-", "inf", "nan", "-inf", "INF", "1,000.5", "1 2",
                                "0x10", "+-1", "--1", "e5", "1e", "*1", "1.2.3", "1e5e5"}) {
    // The loop variable is a std::string copy of each literal, so the trace can concatenate it.
    SCOPED_TRACE("'" + raw + "'");
    EXPECT_THROW(ParseNumberField(raw), ValueError);
  }
}

// In a number column a comma is the decimal point only where the digits after it fit the
// column's decimals; otherwise it may separate thousands, and reading "1,000" as 1 would lose
// money.
TEST(FieldCodecTest, CommaIsTheDecimalPointOnlyWithinTheColumnsDecimals) {
  struct Case {
    std::string raw;
    int decimals;
    const char* expected;  // nullptr: raises
  };
  // Example: "1,505" with 2 decimals has three digits after the comma, more than the column holds,
  // so it raises instead of reading as 1.505. "1,5E+3" with 1 decimal has one digit, so it reads
  // as 1.5E+3 = 1500.
  const std::vector<Case> cases = {
      {"  1,5", 2, "1.5"},   {" 1,50", 2, "1.50"},  {"  1,5", 1, "1.5"},
      {"1,000", 0, nullptr}, {"  1,5", 0, nullptr}, {"1,505", 2, nullptr},
      {"1,5E+3", 1, "1500"}, {"   12", 0, "12"},    {"     ", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.raw + "' with " + std::to_string(c.decimals) + " decimals");
    // Of the cases with no result, those holding a comma must raise. The all-blank one is a blank
    // field and reads as nothing from both parsers.
    if (c.expected == nullptr && c.raw.find(',') != std::string::npos) {
      EXPECT_THROW(ParseNumberField(c.raw, c.decimals), ValueError);
      EXPECT_THROW(ParseDecimalField(c.raw, c.decimals), ValueError);
    } else if (c.expected == nullptr) {
      EXPECT_FALSE(ParseNumberField(c.raw, c.decimals).has_value());
      EXPECT_FALSE(ParseDecimalField(c.raw, c.decimals).has_value());
    } else {
      EXPECT_DOUBLE_EQ(*ParseNumberField(c.raw, c.decimals), std::stod(c.expected));
      // Both sides are rounded to two places before comparing, so the check does not depend on how
      // many decimals each parsed Decimal keeps.
      EXPECT_EQ(ParseDecimalField(c.raw, c.decimals)->Rounded(2),
                Decimal::Parse(c.expected)->Rounded(2));
    }
  }
  // A column's reads and writes follow the rule: a table reads it from N(5,0) as it reads it.
  FieldDef whole{"N0", 'N', 5, 0, 1};
  // The first byte is the deletion flag. The five field bytes are "1,000", and the three digits
  // after its comma exceed the column's zero decimals.
  const std::string record = " 1,000";
  EXPECT_THROW(ReadDecimal(whole, record.data()), ValueError);
  EXPECT_THROW(DecodeField(whole, record.data(), CodePage::kCp1251), ValueError);
  // Six bytes: the flag plus the width, so a write at offset 1 of five bytes stays inside the
  // buffer.
  std::string out = "      ";
  EXPECT_THROW(EncodeField(whole, Value::Text("1,000"), out.data(), CodePage::kCp1251), ValueError);
}

// Shapelib and GDAL store an empty number as asterisks, as other writers store a value too wide
// for its field: it reads as blank, and a caller to whom it matters can tell it.
TEST(FieldCodecTest, AsterisksInNumberFieldsReadAsBlank) {
  const std::vector<std::string> asterisks = {"**", "***", "  ********  ",
                                              std::string("**\0\0", 4)};
  // Each field of asterisks, with blanks or NULs around them, reads as nothing with or without a
  // column's decimals.
  for (const std::string& raw : asterisks) {
    SCOPED_TRACE("'" + raw + "'");
    EXPECT_TRUE(HoldsOnlyAsterisks(raw));
    EXPECT_FALSE(ParseNumberField(raw).has_value());
    EXPECT_FALSE(ParseNumberField(raw, 2).has_value());
    EXPECT_FALSE(ParseDecimalField(raw).has_value());
    EXPECT_FALSE(ParseDecimalField(raw, 2).has_value());
  }
  // An empty or all-blank field is not asterisks, and neither is one where asterisks mix with
  // digits or have a blank between them.
  for (const std::string raw : {"", "   ", "*1.5", "1*", "* *"}) {
    SCOPED_TRACE("'" + raw + "'");
    EXPECT_FALSE(HoldsOnlyAsterisks(raw));
  }
  // An asterisk before a number raises instead of reading as blank, so only fields of asterisks
  // alone are forgiven.
  EXPECT_THROW(ParseDecimalField("  *1.5"), ValueError);
}

TEST(FieldCodecTest, NumberErrorsQuoteTheBytesPrintably) {
  // The \x01 byte must be shown as '?' in the message. The literal is built with an explicit
  // length of 3 so the string holds exactly these three bytes.
  try {
    ParseNumberField(std::string("1\x01x", 3));
    FAIL() << "no ValueError";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "'1?x' is not a number");
  }
}

TEST(FieldCodecTest, FormatsNumberFieldsRoundingTheDecimalValue) {
  struct Case {
    double value;
    int width;
    int decimals;
    const char* expected;  // nullptr: raises
  };
  // Results are right-aligned in the width. A rounded text that needs more characters than the
  // width raises and is never cut. For example, 999999999.995 rounds to 1000000000.00, thirteen
  // characters for a width of 12. 12345 and -1234 exactly fill N(5,0), and negative values
  // rounding to zero print without a sign.
  const std::vector<Case> cases = {
      {0.125, 8, 2, "    0.13"},  // half away from zero on the decimal value 0.125
      {2.675, 6, 2, "  2.68"},    // the double is 2.67499999..., the decimal value 2.675
      {-0.005, 6, 2, " -0.01"},
      {-0.0, 5, 2, " 0.00"},
      {-0.001, 5, 2, " 0.00"},  // no "-0.00"
      {1e-300, 5, 2, " 0.00"},
      {1500, 12, 2, "     1500.00"},
      {-1234.5, 7, 1, "-1234.5"},
      {0.5, 3, 0, "  1"},
      {-0.5, 3, 0, " -1"},
      {2.5, 3, 0, "  3"},
      {99.995, 6, 2, "100.00"},
      {123456789.12, 12, 2, "123456789.12"},
      {12345, 5, 0, "12345"},
      {-1234, 5, 0, "-1234"},
      {0.1 + 0.2, 5, 2, " 0.30"},
      {1e15, 12, 2, nullptr},           // too wide: never cut
      {999999999.995, 12, 2, nullptr},  // rounds up to 13 characters
      {123456, 5, 0, nullptr},
      {-12345, 5, 0, nullptr},
      {std::numeric_limits<double>::infinity(), 10, 0, nullptr},
      {std::numeric_limits<double>::quiet_NaN(), 10, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " into N(" + std::to_string(c.width) + "," +
                 std::to_string(c.decimals) + ")");
    // The output is prefilled with '#', so a failing write can be shown to leave every byte
    // unchanged, and a successful one must overwrite all of them.
    std::string out(static_cast<std::size_t>(c.width), '#');
    if (c.expected == nullptr) {
      EXPECT_THROW(FormatNumberField(c.value, c.width, c.decimals, out.data()), ValueError);
      EXPECT_EQ(out, std::string(static_cast<std::size_t>(c.width), '#'));  // untouched
    } else {
      FormatNumberField(c.value, c.width, c.decimals, out.data());
      EXPECT_EQ(out, c.expected);
    }
  }
}

// Negative zero prints as "0", and very large or small magnitudes print in full digits, such as
// twenty digits for 1e20.
TEST(FieldCodecTest, NumberTextIsShortestWithoutExponent) {
  const std::vector<std::pair<double, const char*>> cases = {
      {1500.0, "1500"},    {12.5, "12.5"}, {-0.25, "-0.25"},
      {-0.0, "0"},         {0.1, "0.1"},   {1e20, "100000000000000000000"},
      {1e-7, "0.0000001"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(FormatNumberText(value), expected);
}

TEST(FieldCodecTest, ParsesDateFields) {
  struct Case {
    std::string raw;
    std::optional<Date> expected;
  };
  // Blank, all-zero and all-NUL date fields read as nothing instead of raising.
  const std::vector<Case> cases = {
      {"20240131", Date{2024, 1, 31}}, {"20240229", Date{2024, 2, 29}},  // leap year
      {"20000229", Date{2000, 2, 29}}, {"        ", std::nullopt},
      {"00000000", std::nullopt},      {std::string(8, '\0'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.raw + "'");
    const std::optional<Date> got = ParseDateField(c.raw);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_TRUE(*got == *c.expected);
    }
  }
  // 2023 and 1900 are not leap years (1900 is divisible by 100 but not 400), while 2000 above is.
  // Month 13, day 0, 31 April, a blank in the last place, the dotted form and letters all raise in
  // a stored date field.
  for (const std::string raw : {"20230229", "19000229", "20241301", "20240100", "20240431",
                                "2024013 ", "31.01.24", "abcdefgh"}) {
    SCOPED_TRACE("'" + raw + "'");
    EXPECT_THROW(ParseDateField(raw), ValueError);
  }
}

// Unlike ParseDateField, ParseDateText returns nothing instead of raising for text that is no
// date. It takes dd.mm.yyyy with one- or two-digit day and month, the stored yyyymmdd form, and
// yyyy-mm-dd with two-digit parts only. Two-digit years and stray characters are refused.
TEST(FieldCodecTest, ParsesDateText) {
  const std::vector<std::pair<std::string, std::optional<Date>>> cases = {
      {"31.01.2024", Date{2024, 1, 31}},
      {"1.2.2024", Date{2024, 2, 1}},  // eight characters, and no "yyyymmdd"
      {"1.12.2024", Date{2024, 12, 1}},
      {"29.02.2024", Date{2024, 2, 29}},
      {"20240131", Date{2024, 1, 31}},
      {"31.02.2024", std::nullopt},
      {"29.02.2023", std::nullopt},
      {"20241301", std::nullopt},
      {"2024-01-31", Date{2024, 1, 31}},
      {"2024-02-30", std::nullopt},
      {"2024-1-31", std::nullopt},
      {"2024/01/31", std::nullopt},
      {"2024-01-3x", std::nullopt},
      {"31.01.24", std::nullopt},
      {"131.01.2024", std::nullopt},
      {"1..2024", std::nullopt},
      {".1.2024", std::nullopt},
      {"31.01.2024.", std::nullopt},
      {"a1.01.2024", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE("'" + text + "'");
    const std::optional<Date> got = ParseDateText(text);
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
      EXPECT_TRUE(*got == *expected);
    }
  }
  // Day and month are padded to two digits when formatted.
  EXPECT_EQ(FormatDateText({2024, 1, 5}), "05.01.2024");
}

TEST(FieldCodecTest, ParsesLogicalFields) {
  for (char c : {'T', 't', 'Y', 'y'}) EXPECT_EQ(ParseLogicalField(c), true) << c;
  for (char c : {'F', 'f', 'N', 'n'}) EXPECT_EQ(ParseLogicalField(c), false) << c;
  // '?', blank, NUL and digits read as unknown, not as false.
  for (char c : {'?', ' ', '\0', '1'}) EXPECT_EQ(ParseLogicalField(c), std::nullopt) << c;
}

// A column's type, width and decimals.
struct ImageLikeColumn {
  char type;
  int width;
  int decimals;
};

// A record holding one column at offset 1, the deletion flag before it.
struct OneColumn {
  FieldDef field;
  std::string record;

  OneColumn(char type, int width, int decimals, const std::string& bytes = std::string())
      : field{"COL", type, width, decimals, 1},
        record(" " + bytes + std::string(static_cast<std::size_t>(width) - bytes.size(), ' ')) {}
  // The field bytes alone, without the flag byte.
  std::string Bytes() const { return record.substr(1); }
};

// Renders a value as its kind plus its content, so each decoding case compares one string. Floats
// go through FormatNumberText, so 1500.0 shows as "float 1500". The trailing "?" covers a kind
// outside the listed enumerators.
std::string Describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kBlank:
      return "blank";
    case Value::Kind::kInteger:
      return "integer " + std::to_string(value.integer());
    case Value::Kind::kFloat:
      return "float " + FormatNumberText(value.real());
    case Value::Kind::kText:
      return "text '" + value.text() + "'";
    case Value::Kind::kDate:
      return "date " + FormatDateText(value.date());
    case Value::Kind::kLogical:
      return std::string("logical ") + (value.logical() ? "T" : "F");
  }
  return "?";
}

// The letter and width of a column choose its codec; Visual FoxPro's letters at other widths
// are other programs' columns (a dBASE IV binary memo 'B' of width 10), read as raw text.
TEST(FieldCodecTest, EachColumnGetsTheCodecOfItsTypeAndWidth) {
  struct Case {
    char type;
    int width;
    const TypeCodec& codec;
    FieldKind kind;
  };
  const Case cases[] = {
      {'C', 10, TextCodec(), FieldKind::kText},      {'N', 12, NumberCodec(), FieldKind::kNumber},
      {'F', 12, NumberCodec(), FieldKind::kNumber},  {'D', 8, DateCodec(), FieldKind::kDate},
      {'L', 1, LogicalCodec(), FieldKind::kLogical}, {'I', 4, IntegerCodec(), FieldKind::kNumber},
      {'B', 8, DoubleCodec(), FieldKind::kNumber},   {'B', 10, RawTextCodec(), FieldKind::kText},
      {'Y', 8, CurrencyCodec(), FieldKind::kNumber}, {'T', 8, DateTimeCodec(), FieldKind::kDate},
      {'M', 10, RawTextCodec(), FieldKind::kText},   {'G', 10, RawTextCodec(), FieldKind::kText},
      {'I', 5, RawTextCodec(), FieldKind::kText},    {'D', 10, RawTextCodec(), FieldKind::kText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + " of width " + std::to_string(c.width));
    const FieldDef field{"COL", c.type, c.width, 0, 1};
    EXPECT_EQ(&ChooseCodec(field), &c.codec);
    EXPECT_EQ(FieldKindOf(field), c.kind);
  }
}

// What a codec says of its type: the parser and the maker of new tables ask it and nothing else.
TEST(FieldCodecTest, EachCodecTellsItsWidthsAndWhetherItHoldsText) {
  struct Case {
    const TypeCodec& codec;
    int fixed_width;
    bool holds_text;
    std::vector<std::pair<int, int>> creatable;  // width and decimals
    std::vector<std::pair<int, int>> refused;
  };
  // A fixed width of 0 means the column chooses its width. Number columns must leave room beyond
  // their decimals, so N(4,2) passes and N(3,2) fails, and negative decimals are refused. In these
  // cases no width is creatable for the binary, raw-text and system codecs.
  const Case cases[] = {
      {TextCodec(), 0, true, {{1, 0}, {255, 0}}, {{0, 0}, {256, 0}, {10, 2}}},
      {RawTextCodec(), 0, false, {}, {{10, 0}, {1, 0}}},
      {NumberCodec(),
       0,
       false,
       {{1, 0}, {20, 0}, {12, 2}, {4, 2}},
       {{0, 0}, {21, 0}, {3, 2}, {5, -1}}},
      {DateCodec(), 8, false, {{8, 0}}, {{10, 0}, {8, 2}}},
      {LogicalCodec(), 0, false, {{1, 0}}, {{2, 0}, {1, 1}}},
      {IntegerCodec(), 4, false, {}, {{4, 0}}},
      {DoubleCodec(), 8, false, {}, {{8, 0}}},
      {CurrencyCodec(), 8, false, {}, {{8, 4}}},
      {DateTimeCodec(), 8, false, {}, {{8, 0}}},
      {SystemCodec(), 0, false, {}, {{1, 0}}},
  };
  // Each codec is checked only through its own answers: fixed width, whether it holds text, and
  // MayCreate for each listed width and decimals pair.
  for (const Case& c : cases) {
    EXPECT_EQ(c.codec.fixed_width(), c.fixed_width);
    EXPECT_EQ(c.codec.holds_text(), c.holds_text);
    for (const auto& [width, decimals] : c.creatable)
      EXPECT_TRUE(c.codec.MayCreate(width, decimals));
    for (const auto& [width, decimals] : c.refused)
      EXPECT_FALSE(c.codec.MayCreate(width, decimals));
  }
}

TEST(FieldCodecTest, DecodesEachColumnType) {
  struct Case {
    char type;
    int width;
    int decimals;
    std::string bytes;
    CodePage page;
    std::string expected;  // Describe() of the value
  };
  // An N(5,0) field holding 1.5 still decodes as a float, because a value that is not whole stays
  // a float whatever the column's decimals. A C field whose bytes are all padding decodes as
  // blank, not as empty text, but leading blanks are kept. The two Cyrillic cases give the same
  // text from different bytes in two code pages.
  const std::vector<Case> cases = {
      {'N', 5, 0, "   42", CodePage::kCp1251, "integer 42"},
      {'N', 5, 0, "  -42", CodePage::kCp1251, "integer -42"},
      {'N', 12, 2, "     1500.00", CodePage::kCp1251, "float 1500"},
      {'N', 5, 0, "  1.5", CodePage::kCp1251, "float 1.5"},
      {'N', 5, 0, "     ", CodePage::kCp1251, "blank"},
      {'F', 8, 3, "  -0.125", CodePage::kCp1251, "float -0.125"},
      {'D', 8, 0, "20240131", CodePage::kCp1251, "date 31.01.2024"},
      {'D', 8, 0, "00000000", CodePage::kCp1251, "blank"},
      {'L', 1, 0, "y", CodePage::kCp1251, "logical T"},
      {'L', 1, 0, "?", CodePage::kCp1251, "blank"},
      {'C', 10, 0, "ABC", CodePage::kCp1251, "text 'ABC'"},
      {'C', 10, 0, "  ABC", CodePage::kCp1251, "text '  ABC'"},  // leading blanks kept
      {'C', 10, 0, std::string("AB\0\0", 4), CodePage::kCp1251, "text 'AB'"},
      {'C', 10, 0,
       "\xCA\xC0"
       "123456",
       CodePage::kCp1251, "text 'КА123456'"},
      {'C', 10, 0,
       "\x8A\x80"
       "123456",
       CodePage::kCp866, "text 'КА123456'"},
      {'C', 10, 0, "", CodePage::kCp1251, "blank"},
      {'M', 10, 0, "        12", CodePage::kCp1251, "text '        12'"},  // unknown: raw text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + " '" + c.bytes + "'");
    const OneColumn column(c.type, c.width, c.decimals, c.bytes);
    EXPECT_EQ(Describe(DecodeField(column.field, column.record.data(), c.page)), c.expected);
  }
  // Garbage digits and an impossible date raise instead of reading as blank.
  const OneColumn garbage('N', 5, 0, "12abc");
  EXPECT_THROW(DecodeField(garbage.field, garbage.record.data(), CodePage::kCp1251), ValueError);
  const OneColumn bad_date('D', 8, 0, "20230229");
  EXPECT_THROW(DecodeField(bad_date.field, bad_date.record.data(), CodePage::kCp1251), ValueError);
}

TEST(FieldCodecTest, EncodesValuesIntoEachColumnType) {
  struct Case {
    const char* name;
    char type;
    int width;
    int decimals;
    Value value;
    const char* expected;  // the field bytes; nullptr: raises
  };
  const Value kDate = Value::FromDate({2024, 1, 31});
  // Into C, integers and floats go as shortest number text, dates as dd.mm.yyyy (ten characters,
  // so C(8) raises), and logicals as "T". INT64_MIN exactly fills N(20,0) with its sign. Into L, 1
  // writes "T", while 2, dates and other words raise, and blank writes '?'. A memo column takes no
  // writes at all.
  const std::vector<Case> cases = {
      {"text into C", 'C', 10, 0, Value::Text("ABC"), "ABC       "},
      {"Cyrillic text into C", 'C', 10, 0, Value::Text("КА123456"),
       "\xCA\xC0"
       "123456  "},
      {"text of exactly the width", 'C', 3, 0, Value::Text("ABC"), "ABC"},
      {"integer into C", 'C', 10, 0, Value::Integer(-42), "-42       "},
      {"float into C", 'C', 10, 0, Value::Float(1500.5), "1500.5    "},
      {"date into C", 'C', 10, 0, kDate, "31.01.2024"},
      {"logical into C", 'C', 3, 0, Value::Logical(true), "T  "},
      {"empty text clears C", 'C', 4, 0, Value::Text(""), "    "},
      {"blank clears C", 'C', 4, 0, Value(), "    "},
      {"text too long for C", 'C', 10, 0, Value::Text("ABCDEFGHIJK"), nullptr},
      {"Cyrillic too long for C", 'C', 3, 0, Value::Text("КАБВ"), nullptr},
      {"date too long for C", 'C', 8, 0, kDate, nullptr},
      {"integer too long for C", 'C', 3, 0, Value::Integer(1234), nullptr},
      {"text outside the code page", 'C', 10, 0, Value::Text("日本"), nullptr},
      {"infinity into C", 'C', 10, 0, Value::Float(std::numeric_limits<double>::infinity()),
       nullptr},
      {"integer into N with decimals", 'N', 12, 2, Value::Integer(1500), "     1500.00"},
      {"negative integer into N with decimals", 'N', 6, 2, Value::Integer(-5), " -5.00"},
      {"smallest integer into N", 'N', 20, 0, Value::Integer(INT64_MIN), "-9223372036854775808"},
      {"float into N", 'N', 12, 2, Value::Float(-0.005), "       -0.01"},
      {"number text into N", 'N', 12, 2, Value::Text(" 1,5 "), "        1.50"},
      {"exponent text into N", 'N', 6, 0, Value::Text("1.E+3"), "  1000"},
      // Number text is the decimal it says: no double rounds these first.
      {"text just below half a cent into N", 'N', 12, 2, Value::Text("0.0049999999999999999"),
       "        0.00"},
      {"text of 19 digits into N", 'N', 20, 2, Value::Text("12345678901234567.89"),
       "12345678901234567.89"},
      {"blank text clears N", 'N', 5, 0, Value::Text("   "), "     "},
      {"blank clears N", 'N', 5, 0, Value(), "     "},
      {"integer too wide for N", 'N', 5, 0, Value::Integer(123456), nullptr},
      {"float too wide for N", 'N', 12, 2, Value::Float(1e15), nullptr},
      {"text that is no number", 'N', 5, 0, Value::Text("12abc"), nullptr},
      {"text 'inf' into N", 'N', 5, 0, Value::Text("inf"), nullptr},
      {"date into N", 'N', 8, 0, kDate, nullptr},
      {"logical into N", 'N', 1, 0, Value::Logical(true), nullptr},
      {"date into D", 'D', 8, 0, kDate, "20240131"},
      {"date text into D", 'D', 8, 0, Value::Text("31.01.2024"), "20240131"},
      {"stored date text into D", 'D', 8, 0, Value::Text("20240131"), "20240131"},
      {"empty text clears D", 'D', 8, 0, Value::Text(""), "        "},
      {"impossible date text", 'D', 8, 0, Value::Text("31.02.2024"), nullptr},
      {"text that is no date", 'D', 8, 0, Value::Text("yesterday"), nullptr},
      {"integer into D", 'D', 8, 0, Value::Integer(20240131), nullptr},
      {"logical into L", 'L', 1, 0, Value::Logical(false), "F"},
      {"text into L", 'L', 1, 0, Value::Text("y"), "T"},
      {"1 into L", 'L', 1, 0, Value::Integer(1), "T"},
      {"? into L", 'L', 1, 0, Value::Text("?"), "?"},
      {"blank into L", 'L', 1, 0, Value(), "?"},
      {"2 into L", 'L', 1, 0, Value::Integer(2), nullptr},
      {"word into L", 'L', 1, 0, Value::Text("maybe"), nullptr},
      {"date into L", 'L', 1, 0, kDate, nullptr},
      {"text into a memo column", 'M', 10, 0, Value::Text("12"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Prefilling the field with '#' means every expected byte, padding included, must have been
    // written by EncodeField.
    OneColumn column(c.type, c.width, c.decimals,
                     std::string(static_cast<std::size_t>(c.width), '#'));
    if (c.expected == nullptr) {
      EXPECT_THROW(EncodeField(column.field, c.value, column.record.data(), CodePage::kCp1251),
                   ValueError);
    } else {
      EncodeField(column.field, c.value, column.record.data(), CodePage::kCp1251);
      EXPECT_EQ(column.Bytes(), c.expected);
    }
    // The flag byte is checked after failing writes too, so a raised error must not have spilled
    // outside the field.
    EXPECT_EQ(column.record[0], ' ');  // the flag byte is never touched
  }
}

TEST(FieldCodecTest, EncodesTextInTheGivenCodePage) {
  OneColumn column('C', 4, 0);
  // The same text gives different bytes in the two code pages. The second write replaces the first
  // in full, padding included.
  EncodeField(column.field, Value::Text("ЖЁ"), column.record.data(), CodePage::kCp866);
  EXPECT_EQ(column.Bytes(), "\x86\xF0  ");
  EncodeField(column.field, Value::Text("ЖЁ"), column.record.data(), CodePage::kCp1251);
  EXPECT_EQ(column.Bytes(), "\xC6\xA8  ");
}

// Little-endian bytes of the Visual FoxPro binary columns.
std::string LittleEndian(std::uint64_t value, int size) {
  std::string bytes;
  for (int i = 0; i < size; ++i, value >>= 8) bytes.push_back(static_cast<char>(value & 0xFF));
  return bytes;
}

// memcpy takes the double's bit pattern without type-punning through a pointer cast.
std::string DoubleBytes(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return LittleEndian(bits, 8);
}

// A T field: Julian day (2458864 is 15 January 2020), then milliseconds since midnight.
std::string DateTimeBytes(std::uint32_t day, std::uint32_t milliseconds) {
  return LittleEndian(day, 4) + LittleEndian(milliseconds, 4);
}

TEST(FieldCodecTest, ReadsVisualFoxProBinaryColumns) {
  struct Case {
    const char* name;
    char type;
    std::string bytes;
    const char* value;    // Describe() of DecodeField; nullptr: every read raises
    const char* text;     // ReadText
    const char* decimal;  // the text of ReadDecimal, "" when blank
  };
  const std::vector<Case> cases = {
      {"I", 'I', LittleEndian(static_cast<std::uint32_t>(-42), 4), "integer -42", "-42", "-42"},
      {"I at its limit", 'I', LittleEndian(0x7FFFFFFF, 4), "integer 2147483647", "2147483647",
       "2147483647"},
      {"I of zero bytes", 'I', std::string(4, '\0'), "integer 0", "0", "0"},
      {"I of blanks", 'I', "    ", "blank", "", ""},
      {"B", 'B', DoubleBytes(1.25), "float 1.25", "1.25", "1.25"},
      {"B of 0.1 read through its shortest text", 'B', DoubleBytes(0.1), "float 0.1", "0.1", "0.1"},
      {"B not a number", 'B', DoubleBytes(std::nan("")), nullptr, nullptr, nullptr},
      {"B infinite", 'B', DoubleBytes(-HUGE_VAL), nullptr, nullptr, nullptr},
      {"Y", 'Y', LittleEndian(12345678, 8), "float 1234.5678", "1234.5678", "1234.5678"},
      {"Y negative", 'Y', LittleEndian(static_cast<std::uint64_t>(-1), 8), "float -0.0001",
       "-0.0001", "-0.0001"},
      {"Y whole", 'Y', LittleEndian(50000, 8), "float 5", "5", "5.0000"},
      // Beyond the digits of a double: the decimal is exact.
      {"Y at its limit", 'Y', LittleEndian(0x7FFFFFFFFFFFFFFF, 8), "float 922337203685477.6",
       "922337203685477.5807", "922337203685477.5807"},
      {"Y of blanks", 'Y', std::string(8, ' '), "blank", "", ""},
      {"T", 'T', DateTimeBytes(2458864, 45000000), "date 15.01.2020", "15.01.2020", nullptr},
      {"T first and last days", 'T', DateTimeBytes(1721426, 0), "date 01.01.0001", "01.01.0001",
       nullptr},
      {"T of zero bytes", 'T', std::string(8, '\0'), "blank", "", ""},
      {"T of blanks", 'T', std::string(8, ' '), "blank", "", ""},
      {"T before year 1", 'T', DateTimeBytes(1721425, 0), nullptr, nullptr, nullptr},
      {"T time beyond the day", 'T', DateTimeBytes(2458864, 86400000), nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int width = static_cast<int>(c.bytes.size());
    const OneColumn column(c.type, width, 0, c.bytes);
    const FieldDef& field = column.field;
    const char* record = column.record.data();
    // A case with no value must raise from each of the three reads, not just from DecodeField.
    if (c.value == nullptr) {
      EXPECT_THROW(DecodeField(field, record, CodePage::kCp1251), ValueError);
      EXPECT_THROW(ReadText(field, record, CodePage::kCp1251), ValueError);
      EXPECT_THROW(ReadDecimal(field, record), ValueError);
      continue;
    }
    EXPECT_EQ(Describe(DecodeField(field, record, CodePage::kCp1251)), c.value);
    EXPECT_EQ(ReadText(field, record, CodePage::kCp1251), c.text);
    // A T column is no number, so ReadDecimal raises for a real date and returns nothing only when
    // the field is blank.
    if (c.type == 'T') {
      // A date is no number, but a blank one reads as nothing.
      if (std::string(c.text).empty()) {
        EXPECT_FALSE(ReadDecimal(field, record));
      } else {
        EXPECT_THROW(ReadDecimal(field, record), ValueError);
      }
      continue;
    }
    const std::optional<Decimal> decimal = ReadDecimal(field, record);
    EXPECT_EQ(decimal ? decimal->Text() : std::string(), c.decimal);
  }
}

TEST(FieldCodecTest, WritesVisualFoxProBinaryColumns) {
  struct Case {
    const char* name;
    char type;
    int width;
    Value value;
    std::string expected;  // empty: raises
  };
  // "12.5" rounds away from zero to 13. 2147483648 is one past the largest signed 32-bit value.
  // "1.23455" rounds to 12346 ten-thousandths in Y, and -3 becomes -30000 units. A date into T
  // writes its day with zero milliseconds, and blank writes zero bytes.
  const std::vector<Case> cases = {
      {"integer into I", 'I', 4, Value::Integer(-42),
       LittleEndian(static_cast<std::uint32_t>(-42), 4)},
      {"number text into I, rounded half away from zero", 'I', 4, Value::Text("12.5"),
       LittleEndian(13, 4)},
      {"blank into I", 'I', 4, Value(), std::string(4, '\0')},
      {"too large for I", 'I', 4, Value::Integer(2147483648), ""},
      {"date into I", 'I', 4, Value::FromDate({2020, 1, 15}), ""},
      {"float into B", 'B', 8, Value::Float(1.25), DoubleBytes(1.25)},
      {"number text into B", 'B', 8, Value::Text("0,1"), DoubleBytes(0.1)},
      {"text into Y, rounded to four decimals", 'Y', 8, Value::Text("1.23455"),
       LittleEndian(12346, 8)},
      {"integer into Y", 'Y', 8, Value::Integer(-3),
       LittleEndian(static_cast<std::uint64_t>(-30000), 8)},
      {"too large for Y", 'Y', 8, Value::Text("922337203685478"), ""},
      {"date into T", 'T', 8, Value::FromDate({2020, 1, 15}), DateTimeBytes(2458864, 0)},
      {"date text into T", 'T', 8, Value::Text("2020-01-15"), DateTimeBytes(2458864, 0)},
      {"blank into T", 'T', 8, Value(), std::string(8, '\0')},
      {"number into T", 'T', 8, Value::Integer(2458864), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneColumn column(c.type, c.width, 0, std::string(static_cast<std::size_t>(c.width), '#'));
    if (c.expected.empty()) {
      EXPECT_THROW(EncodeField(column.field, c.value, column.record.data(), CodePage::kCp1251),
                   ValueError);
      continue;
    }
    EncodeField(column.field, c.value, column.record.data(), CodePage::kCp1251);
    EXPECT_EQ(column.Bytes(), c.expected);
    // What was written reads back as the value, or as 0 for a blank number.
    const Value again = DecodeField(column.field, column.record.data(), CodePage::kCp1251);
    // The zero bytes that blank writes read back as 0 for I, B and Y, so only T may read back as
    // blank.
    EXPECT_FALSE(again.blank() && c.type != 'T');
  }
}

// A number field is in stored form exactly when writing the value it holds gives its bytes back
// (with at most 15 digits, so that they read back the same): over fields of blanks, digits,
// signs and points in many arrangements, at widths where the check of narrow whole numbers takes
// its shortcut and where it goes byte by byte.
TEST(FieldCodecTest, NumberStoredFormIsWhatWritingItsValueGives) {
  // A fixed seed makes the generated fields the same on every run, so a failing field can be
  // reproduced from its trace. Each call advances the 64-bit state and returns its high bits.
  std::uint64_t seed = 7;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  const char alphabet[] = " 0123456789-.";
  std::size_t stored = 0;
  for (int width = 1; width <= 14; ++width) {
    // Decimals 0 are always tried, and 1 to 3 decimals only where the width leaves at least two
    // places beyond them.
    for (int decimals = 0; decimals <= 3 && (decimals == 0 || decimals + 2 <= width); ++decimals) {
      FieldDef field;
      field.type = 'N';
      field.width = width;
      field.decimals = decimals;
      for (int i = 0; i < 3000; ++i) {
        std::string raw(static_cast<std::size_t>(width), ' ');
        if (i % 2 == 0) {
          // A value as written, then perhaps one byte changed.
          const std::uint64_t magnitude = next() % 100000000000ull >> (next() % 36);
          try {
            FormatDecimalField(Decimal::FromUnits(magnitude, next() % 4 == 0, decimals), width,
                               decimals, raw.data());
          } catch (const ValueError&) {
            // A value too wide for this width has no written form, so the iteration is skipped.
            continue;
          }
          // Half of the written fields get one byte replaced by a random character from the
          // alphabet, making near-miss forms.
          if (next() % 2 == 0) raw[next() % raw.size()] = alphabet[next() % 13];
        } else {
          // Each byte is a blank or '0' two times in three, and any alphabet character otherwise,
          // so most fields are mostly blanks and zeros.
          for (char& c : raw) c = alphabet[next() % (next() % 3 == 0 ? 13 : 2)];
        }
        SCOPED_TRACE("'" + raw + "' in N(" + std::to_string(width) + "," +
                     std::to_string(decimals) + ")");
        // All blanks is a stored form. Otherwise the field must parse, write back byte for byte
        // the same, and have at most 15 digits.
        bool expected = raw.find_first_not_of(' ') == std::string::npos;
        if (!expected) {
          std::optional<Decimal> value;
          try {
            // A parse that raises leaves `value` empty, which makes the expectation false.
            value = ParseDecimalField(raw);
          } catch (const ValueError&) {
          }
          // Prefilled with '?' so a write that raises or never happens cannot equal the raw field.
          std::string written(raw.size(), '?');
          try {
            if (value) FormatDecimalField(*value, width, decimals, written.data());
          } catch (const ValueError&) {
          }
          const auto digits = std::count_if(raw.begin(), raw.end(), IsDigit);
          expected = value && written == raw && digits <= 15;
        }
        ASSERT_EQ(IsStoredForm(field, raw.data(), true, CodePage::kCp1251), expected);
        stored += expected ? 1 : 0;
      }
    }
  }
  // Makes sure many stored-form fields were generated, so the true branch of the check is
  // exercised and not only the refusals.
  EXPECT_GT(stored, 10000u);
}

// Values copied between columns: the bytes where the columns store them alike, exact decimals
// between number columns of any kind, and the value's own conversion otherwise.
TEST(FieldCodecTest, CopiesValuesBetweenColumns) {
  struct Case {
    const char* name;
    ImageLikeColumn from;
    std::string from_bytes;
    ImageLikeColumn to;
    const char* expected;  // the target bytes; nullptr: raises
  };
  // -1234550 units is -123.4550, which rounds half away from zero to -123.46. 10000000000 units is
  // 1000000.0000, seven whole digits, too wide for N(6,2). A blank Y and a field of asterisks both
  // clear the target to blanks.
  const std::vector<Case> cases = {
      {"Y into N, exact beyond a double's digits",
       {'Y', 8, 4},
       LittleEndian(0x7FFFFFFFFFFFFFFF, 8),
       {'N', 20, 4},
       "922337203685477.5807"},
      {"Y into N with fewer decimals, rounded half away from zero",
       {'Y', 8, 4},
       LittleEndian(static_cast<std::uint64_t>(-1234550), 8),
       {'N', 12, 2},
       "     -123.46"},
      {"I into N", {'I', 4, 0}, LittleEndian(99990, 4), {'N', 5, 0}, "99990"},
      {"N into N of other width, digits beyond a double's",
       {'N', 20, 2},
       "  123456789012345.67",
       {'N', 18, 2},
       "123456789012345.67"},
      {"T into D", {'T', 8, 0}, DateTimeBytes(2458864, 1000), {'D', 8, 0}, "20200115"},
      {"date text into D", {'C', 10, 0}, "2020-01-15", {'D', 8, 0}, "20200115"},
      {"blank Y clears N", {'Y', 8, 4}, std::string(8, ' '), {'N', 5, 2}, "     "},
      {"asterisks clear N", {'N', 5, 2}, "*****", {'N', 6, 2}, "      "},
      {"too wide", {'Y', 8, 4}, LittleEndian(10000000000, 8), {'N', 6, 2}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OneColumn from(c.from.type, c.from.width, c.from.decimals, c.from_bytes);
    // The target is prefilled with '#' so each expected byte must have been written by the
    // conversion.
    OneColumn to(c.to.type, c.to.width, c.to.decimals,
                 std::string(static_cast<std::size_t>(c.to.width), '#'));
    const auto copy = [&] {
      ConvertField(to.field, to.record.data(), CodePage::kCp1251, from.field, from.record.data(),
                   CodePage::kCp1251);
    };
    if (c.expected == nullptr) {
      // Only ValueError is expected; NotHeldError derives from it, so either failure passes.
      EXPECT_THROW(copy(), ValueError);
    } else {
      copy();
      EXPECT_EQ(to.Bytes(), c.expected);
    }
  }
}

}  // namespace
}  // namespace tables
