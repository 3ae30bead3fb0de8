// N and F columns: numbers as right-aligned decimal text with the column's decimals. Their
// parsing, formatting and the form in which a table writes them, and StoredUnits, which reads
// and writes that form as exact counts of units of the column's decimals.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tables/bytes.h"
#include "tables/decimal.h"

namespace tables {

namespace number_words {

// The most digits of a number that a double keeps, every one of them: a number field with more
// is read the exact way only, and is not in the form a table writes.
inline constexpr int kExactDigits = 15;

// Eight digit bytes at a time: the usual number has at most eight whole digits.
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
inline constexpr std::uint64_t kZeros = 0x3030303030303030ull;

// True when the 8 bytes of `word` are all digits.
inline bool AllDigits8(std::uint64_t word) {
  // Per byte, without carries between bytes: at least '0', and below '9' + 1, and ASCII.
  const std::uint64_t at_least_zero = (word | kHighBits) - kZeros;
  const std::uint64_t above_nine = (word & ~kHighBits) + 0x4646464646464646ull;
  return (at_least_zero & ~above_nine & ~word & kHighBits) == kHighBits;
}

// The value of 8 digit bytes, the first in the lowest byte.
inline std::uint64_t DigitsValue8(std::uint64_t word) {
  word -= kZeros;
  word = word * 10 + (word >> 8);  // pairs of digits, in every other byte
  return (((word & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
          (((word >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
         32;
}

// The 8 digit bytes of `value` (below 10^8), the most significant first in memory: the value is
// split into halves of 4 digits, pairs and digits, each step in every lane of the word at once.
inline std::uint64_t DigitBytes8(std::uint64_t value) {
  std::uint64_t lanes = (value / 10000) | ((value % 10000) << 32);
  std::uint64_t high = ((lanes * 5243) >> 19) & 0x0000007F0000007Full;  // the lanes / 100
  lanes = high | ((lanes - high * 100) << 16);
  high = ((lanes * 103) >> 10) & 0x000F000F000F000Full;  // the lanes / 10
  lanes = high | ((lanes - high * 10) << 8);
  return lanes + kZeros;
}

// A mask of the first `count` bytes (0 to 7) of a word in memory order.
inline std::uint64_t FirstBytes(int count) { return (std::uint64_t{1} << (8 * count)) - 1; }

// The value of a field of blanks, then digits up to its end (at most 18): counters and codes.
// False for any other form.
inline bool ReadWholeDigits(const char* field, int width, std::uint64_t* value) {
  const char* const end = field + width;
  const char* p = field;
  while (p != end && *p == ' ') ++p;
  if (p == end || end - p > 18) return false;
  std::uint64_t sum = 0;
  for (; p != end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) return false;
    sum = sum * 10 + digit;
  }
  *value = sum;
  return true;
}

inline constexpr std::uint64_t kPowersOfTenInt[] = {1ull,
                                                    10ull,
                                                    100ull,
                                                    1000ull,
                                                    10000ull,
                                                    100000ull,
                                                    1000000ull,
                                                    10000000ull,
                                                    100000000ull,
                                                    1000000000ull,
                                                    10000000000ull,
                                                    100000000000ull,
                                                    1000000000000ull,
                                                    10000000000000ull,
                                                    100000000000000ull,
                                                    1000000000000000ull,
                                                    10000000000000000ull,
                                                    100000000000000000ull,
                                                    1000000000000000000ull};

}  // namespace number_words

// True when number field bytes hold nothing but asterisks (and padding). Writers store that for
// an empty number (shapelib, GDAL) and for a value too wide for the field (most others): it reads
// as blank, and a caller to whom a lost value matters (a sum of money) asks here before reading.
bool HoldsOnlyAsterisks(std::string_view raw);

// Number field bytes: blanks/NULs trimmed; empty, all blanks, all NULs or all '*' is blank
// (nothing); a comma is taken as the decimal point; exponent form accepted. Raises ValueError on
// anything else.
std::optional<double> ParseNumberField(std::string_view raw);

// Number field bytes as an exact decimal, with as many decimals as the bytes carry: the same
// forms as ParseNumberField (blank, comma, exponent) read without rounding. Raises ValueError
// as ParseNumberField does, or on a number too long to hold exactly.
std::optional<Decimal> ParseDecimalField(std::string_view raw);

// The same two for the bytes of a number column with `decimals` decimals: a comma is the
// decimal point only where the digits after it fit them ("1,000" in a column without decimals
// is a thousand with a separator, not 1). Raises ValueError for such a comma too.
std::optional<double> ParseNumberField(std::string_view raw, int decimals);
std::optional<Decimal> ParseDecimalField(std::string_view raw, int decimals);

// The form in which a number column of `width` bytes and `decimals` decimals holds what a table
// writes (FormatDecimalField): blanks, an optional '-', digits, and the point with exactly
// `decimals` digits. Values are read and written in it as counts of units of 10^-decimals, on
// their digits, with no double or decimal between. Worked out once per column, for reading and
// writing many records.
class StoredUnits {
 public:
  // A column that cannot hold values in this form at all (more than 17 decimals, or no room
  // for a digit) gets a form whose Read, Fits and Write always fail.
  StoredUnits(int width, int decimals);

  // The value of the field's bytes. False for bytes of any other form, blank ones included,
  // and for more than 18 digits, so that two such values add up without overflow.
  bool Read(const char* field, std::int64_t* units) const {
    using namespace number_words;
    // The usual number: at most 8 whole digits, in the 8 bytes before the point, blanks before
    // them, and at most 8 decimals, all checked and read a word at a time. A sign goes the
    // general way.
    if (word_path_ && (LoadWord64(field) & head_mask_) == (kEightBlanks & head_mask_)) {
      const std::uint64_t word = LoadWord64(field + point_ - 8);
      const std::uint64_t other = word ^ kEightBlanks;
      if (other != 0) {
        const std::uint64_t pad = FirstBytes(LeadingZeroBytes(other));
        const std::uint64_t digits = (word & ~pad) | (kZeros & pad);
        if (AllDigits8(digits)) {
          if (decimals_ == 0) {
            *units = static_cast<std::int64_t>(DigitsValue8(digits));
            return true;
          }
          if (field[point_] != '.') return ReadGeneral(field, units);
          std::uint64_t fraction = 0;
          if (decimals_ == 2) {
            // Two decimals, as money has: a byte each.
            const unsigned tens = static_cast<unsigned char>(field[point_ + 1]) - unsigned{'0'};
            const unsigned ones = static_cast<unsigned char>(field[point_ + 2]) - unsigned{'0'};
            if (tens > 9 || ones > 9) return ReadGeneral(field, units);
            fraction = tens * 10 + ones;
          } else if (decimals_ == 1) {
            fraction = static_cast<unsigned char>(field[point_ + 1]) - unsigned{'0'};
            if (fraction > 9) return ReadGeneral(field, units);
          } else {
            // The decimals are the last bytes of the field's last word; the bytes before them
            // count as zeros.
            const std::uint64_t tail = LoadWord64(field + width_ - 8);
            const std::uint64_t padded = (tail & ~fraction_pad_) | (kZeros & fraction_pad_);
            if (!AllDigits8(padded)) return ReadGeneral(field, units);
            fraction = DigitsValue8(padded);
          }
          *units = static_cast<std::int64_t>(DigitsValue8(digits) * scale_ + fraction);
          return true;
        }
      }
    }
    std::uint64_t whole = 0;
    if (decimals_ == 0 && !word_path_ && ReadWholeDigits(field, width_, &whole)) {
      *units = static_cast<std::int64_t>(whole);
      return true;
    }
    return ReadGeneral(field, units);
  }

  // True when Write writes `units`: it fits the width and has at most 18 digits.
  bool Fits(std::int64_t units) const {
    return units >= 0 ? static_cast<std::uint64_t>(units) < positive_limit_
                      : 0 - static_cast<std::uint64_t>(units) < negative_limit_;
  }

  // Writes `units` in this form; false, leaving the field as it was, when it does not fit the
  // width or has more than 18 digits.
  bool Write(std::int64_t units, char* field) const {
    using namespace number_words;
    if (word_path_ && units >= 0 && static_cast<std::uint64_t>(units) < word_limit_) {
      // The usual number: the decimals, then blanks, then the whole digits, a word each; the
      // leading zeros of the whole digits but the last turned to blanks.
      const std::uint64_t value = static_cast<std::uint64_t>(units);
      if (decimals_ > 2) {
        StoreWord64(field + width_ - 8, DigitBytes8(value % scale_));
      } else if (decimals_ > 0) {
        // One or two decimals: a byte each.
        std::uint64_t fraction = value % scale_;
        for (char* p = field + width_ - 1; p != field + point_; --p) {
          *p = static_cast<char>('0' + fraction % 10);
          fraction /= 10;
        }
      }
      const std::uint64_t digits = DigitBytes8(value / scale_);
      const int zeros = std::min(LeadingZeroBytes((digits ^ kZeros) | (std::uint64_t{1} << 63)), 7);
      const std::uint64_t pad = FirstBytes(zeros);
      StoreWord64(field, kEightBlanks);
      StoreWord64(field + point_ - 8, (digits & ~pad) | (kEightBlanks & pad));
      if (decimals_ > 0) field[point_] = '.';
      return true;
    }
    return WriteGeneral(units, field);
  }

 private:
  bool ReadGeneral(const char* field, std::int64_t* units) const;
  bool WriteGeneral(std::int64_t units, char* field) const;

  int width_;
  int decimals_;
  int point_;  // where the point is, or the width without decimals
  bool usable_;
  // True where the usual number fits the word-at-a-time way: 8 to 15 bytes before the point,
  // at most 8 decimals.
  bool word_path_;
  std::uint64_t head_mask_ = 0;     // the bytes before the 8 whole digits, which must be blanks
  std::uint64_t fraction_pad_ = 0;  // the bytes of the last word before the decimals
  std::uint64_t scale_ = 1;         // 10^decimals
  std::uint64_t word_limit_ = 0;    // 10^(8 + decimals): the values the word way writes
  // The magnitudes that fit, below these, with and without a sign.
  std::uint64_t positive_limit_ = 0;
  std::uint64_t negative_limit_ = 0;
};

// StoredUnits(width, decimals).Read(field, units), for a single field.
bool ReadStoredUnits(const char* field, int width, int decimals, std::int64_t* units);

// StoredUnits(width, decimals).Write(units, out), for a single field.
bool WriteStoredUnits(std::int64_t units, int width, int decimals, char* out);

// Writes `value` into a `width`-byte number field with `decimals` decimals: rounded half away
// from zero from its exact value, right-aligned. Raises ValueError when it does not fit.
void FormatDecimalField(const Decimal& value, int width, int decimals, char* out);

// The shortest decimal text of a number: 1500 for 1500.00, 12.5, -0.25; no exponent.
std::string FormatNumberText(double value);

// Writes `value` into a `width`-byte number field with `decimals` decimals: right-aligned,
// C locale, rounded half away from zero. Raises ValueError when it does not fit (never cuts).
void FormatNumberField(double value, int width, int decimals, char* out);

}  // namespace tables
