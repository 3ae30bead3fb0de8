// Word-at-a-time helpers of the field codec, internal to the table component: the inline readers
// and checks of field_codec.h are built on them. Nothing outside tables/ uses them; ask the codec
// (field_codec.h) or the table instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/codepage.h"
#include "tables/bytes.h"
#include "tables/dbf_format.h"

namespace tables {

// True for a date of the calendar, years 1 to 9999.
bool IsValidDate(int year, int month, int day);

namespace codec_detail {

// The most digits of a number that a double keeps, every one of them: a number field with more
// is read the exact way only, and is not in the form a table writes.
inline constexpr int kExactDigits = 15;

// Eight digit bytes at a time: the usual amount has at most eight whole digits.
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

// The value of a field of blanks, then digits up to its end (at most 18): row numbers and codes.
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

}  // namespace codec_detail

namespace codec_detail {

// The checks of IsStoredForm, inline: they run for columns of every merged row.

// IsCanonicalNumber byte by byte, for a field of any form.
bool IsCanonicalNumberByBytes(const char* raw, int width, int decimals);

// True when `raw` is a number field exactly as FormatNumberField writes the value it holds:
// right-aligned, no leading zeros, exactly `decimals` decimals, no "-0", and few enough digits
// that the value reads back to the same digits.
inline bool IsCanonicalNumber(const char* raw, int width, int decimals) {
  if (decimals == 0 && width <= 8) {
    // Row numbers and codes: blanks, then digits to the end, the first of them no '0' unless it
    // is the only one. A sign is left to the check byte by byte.
    const char* const end = raw + width;
    const char* p = raw;
    while (p != end && *p == ' ') ++p;
    if (p == end) return true;  // blank
    if (*p != '0' || end - p == 1) {
      const char* q = p;
      while (q != end && IsDigit(*q)) ++q;
      if (q == end) return true;
    }
  }
  const int point = decimals > 0 ? width - decimals - 1 : width;
  if (point >= 8 && point < 16 && decimals <= 2) {
    // The usual amount, positive, at most 8 whole digits: checked a word at a time. Anything
    // else (a sign, more digits, a blank whole part) is left to the check byte by byte.
    const std::uint64_t head = point > 8 ? FirstBytes(point - 8) : 0;
    const std::uint64_t word = LoadWord64(raw + point - 8);
    const std::uint64_t other = word ^ kEightBlanks;
    if ((LoadWord64(raw) & head) == (kEightBlanks & head) && other != 0) {
      const int blanks = LeadingZeroBytes(other);
      const std::uint64_t pad = FirstBytes(blanks);
      const bool fraction = decimals == 0 || (raw[point] == '.' && IsDigit(raw[point + 1]) &&
                                              (decimals == 1 || IsDigit(raw[point + 2])));
      if (AllDigits8((word & ~pad) | (kZeros & pad)) &&
          (blanks == 7 || raw[point - 8 + blanks] != '0') && fraction) {
        return true;
      }
    }
  }
  return IsCanonicalNumberByBytes(raw, width, decimals);
}

inline bool IsCanonicalDate(const char* raw) {
  if (AllBlanks(raw, 8)) return true;
  for (int i = 0; i < 8; ++i) {
    if (!IsDigit(raw[i])) return false;
  }
  return IsValidDate(
      (raw[0] - '0') * 1000 + (raw[1] - '0') * 100 + (raw[2] - '0') * 10 + (raw[3] - '0'),
      (raw[4] - '0') * 10 + (raw[5] - '0'), (raw[6] - '0') * 10 + (raw[7] - '0'));
}

// Character bytes that decode and encode back unchanged: no NUL (trailing NULs become blanks),
// and bytes above ASCII only between tables of one code page, where every such byte but the
// unassigned 0x98 of Windows-1251 keeps its meaning.
inline bool IsCanonicalText(const char* raw, int width, bool same_code_page,
                            platform::CodePage page) {
  // Plain ASCII without NULs, the usual content, is checked eight bytes at a time.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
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

}  // namespace codec_detail

}  // namespace tables
