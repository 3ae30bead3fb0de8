// Exact decimal numbers, for money: a signed whole number of units of 10^-scale, never a binary
// float. The units hold 38 digits, so any sum of up to 2^32 numbers of 20 digits (the widest
// number column a writer makes) is exact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tables {

class Decimal {
 public:
  // The most decimals a value may carry.
  static constexpr int kMaxScale = 38;
  // Room for the longest text that Write gives: 39 digits, a sign, a point and a leading "0".
  static constexpr std::size_t kMaxTextSize = 48;

  // Zero.
  Decimal() = default;
  static Decimal FromInteger(std::int64_t value);
  // magnitude * 10^-scale, below zero when `negative` (and magnitude is not 0). Raises
  // ValueError for a scale outside 0 to kMaxScale.
  static Decimal FromUnits(std::uint64_t magnitude, bool negative, int scale);
  // units * 10^-scale. (The magnitude of the most negative value does not fit an int64, but
  // does fit a uint64.)
  static Decimal FromUnits(std::int64_t units, int scale) {
    const std::uint64_t magnitude =
        units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    return FromUnits(magnitude, units < 0, scale);
  }

  // Reads a number text: an optional sign, digits with an optional '.' or ',' as the decimal
  // point, and an optional exponent (e or E, an optional sign, digits). Nothing when the text
  // has any other form. Raises ValueError when the number has more than 38 significant digits
  // or more than kMaxScale decimals: it cannot be held exactly.
  static std::optional<Decimal> Parse(std::string_view text);

  int scale() const { return scale_; }
  bool negative() const { return negative_; }
  bool zero() const { return high_ == 0 && low_ == 0; }
  // The magnitude in units of 10^-scale when it fits 64 bits.
  bool SmallMagnitude(std::uint64_t* magnitude) const {
    *magnitude = low_;
    return high_ == 0;
  }

  // The exact sum, carrying the larger scale of the two. Raises ValueError when it needs more
  // than 38 digits.
  Decimal operator+(const Decimal& other) const;
  Decimal& operator+=(const Decimal& other) { return *this = *this + other; }

  // The value with exactly `decimals` decimals: rounded half away from zero when it has more,
  // padded with zeros when it has fewer. Raises ValueError when the padded value needs more
  // than 38 digits, or `decimals` is above kMaxScale.
  Decimal Rounded(int decimals) const;

  // Writes the decimal text (a '-' for values below zero, at least one whole digit, then
  // exactly scale() decimals after a '.') into `out`, which has room for kMaxTextSize
  // characters; returns its length.
  std::size_t Write(char* out) const;
  std::string Text() const;

  // Equal values at equal scales.
  friend bool operator==(const Decimal& a, const Decimal& b) {
    return a.high_ == b.high_ && a.low_ == b.low_ && a.negative_ == b.negative_ &&
           a.scale_ == b.scale_;
  }
  friend bool operator!=(const Decimal& a, const Decimal& b) { return !(a == b); }

 private:
  // The magnitude is high_ * 2^64 + low_; zero is never negative.
  std::uint64_t high_ = 0;
  std::uint64_t low_ = 0;
  bool negative_ = false;
  int scale_ = 0;

  // Multiplies the magnitude by 10^count; false (and unchanged) when it would need more than
  // 128 bits.
  bool ScaleUp(int count);
  // Divides the magnitude by 10 and returns the remainder.
  unsigned DivideByTen();
};

}  // namespace tables
