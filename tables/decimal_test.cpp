/*
 * Checks Decimal against the number forms that tables hold: exact parsing and printing, addition
 * across scales, signs and words, half-away rounding, the scale limit, and the field readers and
 * writers from field_codec. A second group draws random values for many widths and decimal counts.
 * It checks that the digit-based stored-units reader and writer agree with the general decimal
 * path on them. It then checks the text forms the fast reader refuses.
 */
#include "tables/decimal.h"

#include <gtest/gtest.h>

#include <string>

#include "tables/field_codec.h"

namespace tables {
namespace {

// Returns zero when the text does not parse, so the failure is recorded and the remaining cases
// still run.
Decimal Parsed(const std::string& text) {
  const std::optional<Decimal> value = Decimal::Parse(text);
  if (!value) ADD_FAILURE() << "'" << text << "' did not parse";
  return value.value_or(Decimal());
}

TEST(DecimalTest, ParsesTheNumberFormsOfTablesExactly) {
  // Each pair is an input and the text it prints back. A zero loses its sign but keeps its scale,
  // as "-0.00" shows.
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0"},
      {"-0.00", "0.00"},
      {"12.50", "12.50"},
      {"+7", "7"},
      {"1,5", "1.5"},
      {".5", "0.5"},
      {"5.", "5"},
      {"1.E+3", "1000"},
      {"1.25e-2", "0.0125"},
      {"-0.035", "-0.035"},
      {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},
      {"0.00000000000000000000000000000000000001", "0.00000000000000000000000000000000000001"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Parsed(text).Text(), expected);
  }
  // Texts with no digits, a second point, an empty exponent, stray characters or a doubled sign
  // give no value rather than an error.
  for (const char* text : {"", "-", ".", "1.2.3", "1e", "e5", "12abc", "--1", "1 2", "inf"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Decimal::Parse(text).has_value());
  }
  // Forty-two nines need more than 128 bits, and "1e60" would need 61 digits.
  EXPECT_THROW(Decimal::Parse("999999999999999999999999999999999999999999"), ValueError);
  EXPECT_THROW(Decimal::Parse("1e60"), ValueError);
}

TEST(DecimalTest, AddsExactlyAcrossScalesSignsAndWords) {
  struct Case {
    const char* a;
    const char* b;
    const char* sum;
  };
  const Case cases[] = {
      {"0.03", "0.005", "0.035"},
      {"-0.03", "0.005", "-0.025"},
      {"0.005", "-0.03", "-0.025"},
      {"1.10", "-1.1", "0.00"},
      {"990000000.00", "0.06", "990000000.06"},
      // Carries and borrows between the two 64-bit words of the units.
      {"18446744073709551615", "1", "18446744073709551616"},
      {"18446744073709551616", "-1", "18446744073709551615"},
      {"-18446744073709551616", "18446744073709551617", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " + " + c.b);
    EXPECT_EQ((Parsed(c.a) + Parsed(c.b)).Text(), c.sum);
  }
  // After 87500 additions of 0.06 the total must be exactly 5250.00 higher, with no drift from the
  // repeated additions.
  Decimal total;
  total += Parsed("990000000.00");
  for (int i = 0; i < 87500; ++i) total += Parsed("0.06");
  EXPECT_EQ(total.Text(), "990005250.00");
  // 3e38 + 1e38 is 4e38, which is above 2^128, about 3.4e38.
  EXPECT_THROW(Parsed("300000000000000000000000000000000000000") +
                   Parsed("100000000000000000000000000000000000000"),
               ValueError);
}

TEST(DecimalTest, RoundsHalfAwayFromZeroFromTheExactValue) {
  // The cases cover a half on each sign, a value just below a half, a carry into a new whole digit
  // (9.995 to 10.00), padding to more decimals, and a carry past 20 digits.
  const std::tuple<const char*, int, const char*> cases[] = {
      {"0.035", 2, "0.04"},  {"-0.035", 2, "-0.04"},
      {"0.0349", 2, "0.03"}, {"2.675", 2, "2.68"},
      {"0.004", 2, "0.00"},  {"-0.004", 2, "0.00"},
      {"9.995", 2, "10.00"}, {"1.5", 0, "2"},
      {"-2.5", 0, "-3"},     {"12", 2, "12.00"},
      {"0.5", 3, "0.500"},   {"99999999999999999999.5", 0, "100000000000000000000"},
  };
  for (const auto& [text, decimals, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Parsed(text).Rounded(decimals).Text(), expected);
  }
}

// A column may claim up to 255 decimals; a value never carries more than kMaxScale, so that its
// text always fits.
TEST(DecimalTest, ScalesBeyondTheLimitRaise) {
  // A scale of exactly kMaxScale is accepted, and its text of 38 zeros after "0." fits the buffer.
  EXPECT_EQ(Decimal::FromUnits(0, Decimal::kMaxScale).Text(),
            "0." + std::string(Decimal::kMaxScale, '0'));
  // The length is kMaxScale + 2: one whole digit, the point, and the decimals.
  EXPECT_EQ(Parsed("0").Rounded(Decimal::kMaxScale).Text().size(), Decimal::kMaxScale + 2u);
  EXPECT_THROW(Decimal::FromUnits(1, Decimal::kMaxScale + 1), ValueError);
  EXPECT_THROW(Decimal::FromUnits(1, -1), ValueError);
  EXPECT_THROW(Parsed("0").Rounded(97), ValueError);
  EXPECT_THROW(Parsed("1.5").Rounded(255), ValueError);
}

// ParseDecimalField skips surrounding blanks and NUL bytes and reads ',' as the point. An
// all-blank field gives no value, while stray letters raise.
TEST(DecimalTest, NumberFieldsReadAndWriteExactly) {
  EXPECT_EQ(ParseDecimalField("   1234.56")->Text(), "1234.56");
  EXPECT_EQ(ParseDecimalField("  -0.05")->Text(), "-0.05");
  EXPECT_EQ(ParseDecimalField(" 1,5 ")->Text(), "1.5");
  EXPECT_EQ(ParseDecimalField(std::string_view("\0 12.5\0", 7))->Text(), "12.5");
  EXPECT_EQ(ParseDecimalField("12345678901234567890")->Text(), "12345678901234567890");
  EXPECT_FALSE(ParseDecimalField("        ").has_value());
  EXPECT_THROW(ParseDecimalField("  12abc"), ValueError);

  // Only the first 12 bytes are compared, the width passed to FormatDecimalField.
  char field[13] = {};
  // The value is rounded to the column's decimals and right-aligned with leading spaces.
  FormatDecimalField(Parsed("0.035"), 12, 2, field);
  EXPECT_EQ(std::string(field, 12), "        0.04");
  FormatDecimalField(Parsed("-7"), 12, 2, field);
  EXPECT_EQ(std::string(field, 12), "       -7.00");
  FormatDecimalField(Parsed("999999999.99"), 12, 2, field);
  EXPECT_EQ(std::string(field, 12), "999999999.99");
  // Rounding 999999999.995 gives 1000000000.00, which is 13 characters and does not fit 12.
  EXPECT_THROW(FormatDecimalField(Parsed("999999999.995"), 12, 2, field), ValueError);
  // -99999999999.00 needs 15 characters.
  EXPECT_THROW(FormatDecimalField(Parsed("-99999999999"), 12, 2, field), ValueError);
}

}  // namespace
}  // namespace tables

namespace tables {
namespace {

// Numbers as stored are read and written on their digits; the result must be what the general
// decimal path gives, for every width and number of decimals a column may have.
TEST(StoredUnitsTest, AgreeWithTheGeneralNumberPath) {
  // A fixed seed makes the random cases the same on every run.
  std::uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 11;
  };
  for (int width = 1; width <= 20; ++width) {
    // decimals + 2 <= width leaves room for a whole digit and the point.
    for (int decimals = 0; decimals <= 8 && decimals + 2 <= width; ++decimals) {
      for (int i = 0; i < 300; ++i) {
        const int digits = 1 + static_cast<int>(next() % 18);
        std::int64_t units = static_cast<std::int64_t>(next() % 1000000000000000000ull);
        // units starts with up to 18 digits, and dividing by ten 18 - digits times cuts it to at
        // most `digits`, so both short and long values are drawn.
        for (int d = digits; d < 18; ++d) units /= 10;
        // About one case in four is made negative.
        if (next() % 4 == 0) units = -units;
        const Decimal value = Decimal::FromUnits(
            static_cast<std::uint64_t>(units < 0 ? -units : units), units < 0, decimals);
        SCOPED_TRACE(value.Text() + " in N(" + std::to_string(width) + "," +
                     std::to_string(decimals) + ")");
        std::string general(static_cast<std::size_t>(width), '?');
        bool fits = true;
        try {
          FormatDecimalField(value, width, decimals, general.data());
        } catch (const ValueError&) {
          fits = false;
        }
        std::string fast(static_cast<std::size_t>(width), '?');
        // The fast writer and the Fits check must agree with the general writer on which values
        // fit the field.
        ASSERT_EQ(WriteStoredUnits(units, width, decimals, fast.data()), fits);
        ASSERT_EQ(StoredUnits(width, decimals).Fits(units), fits);
        if (!fits) continue;
        EXPECT_EQ(fast, general);
        std::int64_t read = 0;
        // A field the fast writer produced must read back to the same units.
        ASSERT_TRUE(ReadStoredUnits(fast.data(), width, decimals, &read));
        EXPECT_EQ(read, units);
        // One byte changed: whatever is still read on the digits is what the general reading
        // gives, and a sign, a gap or a letter is never read so.
        static const char kBytes[] = " -.,0159a+";
        fast[next() % fast.size()] = kBytes[next() % 10];
        if (ReadStoredUnits(fast.data(), width, decimals, &read)) {
          SCOPED_TRACE("changed to '" + fast + "'");
          // FromUnits(read, decimals) picks the int64 overload, so a negative read keeps its sign.
          EXPECT_EQ(ParseDecimalField(fast), Decimal::FromUnits(read, decimals));
        }
      }
    }
  }
}

TEST(StoredUnitsTest, OtherFormsAreLeftToTheGeneralPath) {
  // ReadStoredUnits must refuse each of these: all blanks, an inner gap, a plus sign, trailing
  // blanks, a comma, too few decimals, a lone sign, a letter, or an exponent.
  const std::pair<const char*, int> refused[] = {
      {"            ", 2}, {"   12 4.56", 2},  {"     +12.00", 2}, {"   1234.5 ", 2},
      {"   1234,56", 2},   {"  12.34    ", 2}, {"-", 0},           {"  12", 1},
      {"   1a34.56", 2},   {"1.2e3", 0},
  };
  for (const auto& [text, decimals] : refused) {
    SCOPED_TRACE(text);
    std::int64_t units = 0;
    // The width passed is the text's own length.
    EXPECT_FALSE(
        ReadStoredUnits(text, static_cast<int>(std::string(text).size()), decimals, &units));
  }
  std::int64_t units = 0;
  // The fast reader accepts leading zeros.
  EXPECT_TRUE(ReadStoredUnits("   0012.50", 10, 2, &units));
  EXPECT_EQ(units, 1250);
  char field[6];
  EXPECT_FALSE(WriteStoredUnits(1000000, 6, 2, field));  // 10000.00 needs 8 characters
}

}  // namespace
}  // namespace tables
