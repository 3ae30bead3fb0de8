/*
 * Exact arithmetic on a sign, a 128-bit magnitude held in two 64-bit words, and a scale of
 * decimals. Parse and the FromUnits factories build values, operator+ and Rounded derive new ones
 * from them, and Write and Text print them. Moving to a larger scale goes through ScaleUp, which
 * refuses rather than wraps past 128 bits. Dropping or printing digits goes through DivideByTen.
 * The factories and operations clear negative_ on a zero result, so equality on the raw fields
 * treats zero of either sign alike.
 */
#include "tables/decimal.h"

#include <charconv>
#include <cstring>
#include <string>

#include "tables/field_codec.h"

namespace tables {
namespace {

// Mask for the low half of a word, used to split both words into four 32-bit parts for
// DivideByTen.
constexpr std::uint64_t kLow32 = 0xFFFFFFFFull;

// Raised when a magnitude would need more than 128 bits, whether in parsing, aligning scales,
// adding or padding.
[[noreturn]] void TooLong() {
  throw ValueError("the number has too many digits to be held exactly");
}

[[noreturn]] void TooManyDecimals(int decimals) {
  throw ValueError("a number of " + std::to_string(decimals) +
                   " decimals cannot be held exactly (at most " +
                   std::to_string(Decimal::kMaxScale) + ")");
}

}  // namespace

Decimal Decimal::FromInteger(std::int64_t value) { return FromUnits(value, 0); }

Decimal Decimal::FromUnits(std::uint64_t magnitude, bool negative, int scale) {
  // A column may claim any number of decimals; beyond kMaxScale its text would not fit Write's
  // buffer.
  if (scale < 0 || scale > kMaxScale) TooManyDecimals(scale);
  Decimal result;
  result.low_ = magnitude;
  // Zero keeps the positive sign, so FromUnits(0, true, 2) equals FromUnits(0, false, 2).
  result.negative_ = negative && magnitude != 0;
  result.scale_ = scale;
  return result;
}

// Works on copies of both words and stores them only after every step has succeeded, so a false
// return leaves the value as it was.
bool Decimal::ScaleUp(int count) {
  std::uint64_t high = high_;
  std::uint64_t low = low_;
  for (; count > 0; --count) {
    // Times ten as (x << 3) + (x << 1), with the carries out of the low word.
    if (high > (~0ull) / 10) return false;
    const std::uint64_t low8 = low << 3;
    const std::uint64_t low2 = low << 1;
    const std::uint64_t new_low = low8 + low2;
    // The bits shifted out of low are the top three from low << 3 and the top one from low << 1,
    // plus one when new_low wraps. Example: low = 2^63 gives new_low 0 and carry 4 + 1 = 5, since
    // 2^63 * 10 = 5 * 2^64.
    const std::uint64_t carry = (low >> 61) + (low >> 63) + (new_low < low8 ? 1 : 0);
    const std::uint64_t high10 = high * 10;
    // The high word needs room for the carry as well as the product.
    if (high10 > ~0ull - carry) return false;
    high = high10 + carry;
    low = new_low;
  }
  high_ = high;
  low_ = low;
  return true;
}

unsigned Decimal::DivideByTen() {
  // Fast path for a magnitude that fits one word.
  if (high_ == 0) {
    const unsigned remainder = static_cast<unsigned>(low_ % 10);
    low_ /= 10;
    return remainder;
  }
  // Long division by 32-bit halves: each step divides a number below 10 * 2^32.
  const std::uint64_t parts[4] = {high_ >> 32, high_ & kLow32, low_ >> 32, low_ & kLow32};
  std::uint64_t quotient[4];
  std::uint64_t remainder = 0;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t current = (remainder << 32) | parts[i];
    quotient[i] = current / 10;
    remainder = current % 10;
  }
  // Each quotient part is below 2^32, so the parts join back into two words without overlapping.
  high_ = (quotient[0] << 32) | quotient[1];
  low_ = (quotient[2] << 32) | quotient[3];
  return static_cast<unsigned>(remainder);
}

std::optional<Decimal> Decimal::Parse(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  Decimal result;
  std::size_t digits = 0;
  int decimals = 0;
  bool point = false;
  // The digits gather in one word while they fit (up to 19), then in the full width.
  std::uint64_t word = 0;
  std::size_t word_digits = 0;
  // Moves the pending digits into result as result * 10^word_digits + word. A zero result takes
  // word directly, so leading zeros never count toward the 128-bit limit.
  auto flush_word = [&] {
    if (word_digits == 0) return;
    if (result.zero()) {
      result.low_ = word;
      word = 0;
      word_digits = 0;
      return;
    }
    if (!result.ScaleUp(static_cast<int>(word_digits))) TooLong();
    const std::uint64_t low = result.low_ + word;
    // A wrap of the low word carries one into the high word; a high word that wraps to zero means
    // more than 128 bits.
    if (low < word && ++result.high_ == 0) TooLong();
    result.low_ = low;
    word = 0;
    word_digits = 0;
  };
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      // A twentieth digit could overflow the 64-bit word, so the 19 gathered so far are flushed
      // first.
      if (word_digits == 19) flush_word();
      word = word * 10 + static_cast<unsigned>(c - '0');
      ++word_digits;
      ++digits;
      if (point) ++decimals;
    } else if ((c == '.' || c == ',') && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Texts with no digits at all, such as "", "-", "." or "e5", are not numbers.
  if (digits == 0) return std::nullopt;
  flush_word();
  int exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
    const std::size_t exponent_start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // The exponent stops growing at 100000, which keeps the int from overflowing on a long run
      // of exponent digits.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (i == exponent_start) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  // Anything left after the number or its exponent, such as a space or a letter, rejects the text.
  if (i != text.size()) return std::nullopt;

  // Example: "1.25e-2" has 2 decimals and exponent -2, so the scale is 4 and 125 units read as
  // 0.0125. "1.E+3" gives scale -3, which the step below turns into 1000 at scale 0.
  int scale = decimals - exponent;
  // Trailing zeros of a long fraction carry nothing: 1.5000 is 1.5 where 4 decimals are too many.
  while (scale > kMaxScale) {
    Decimal shorter = result;
    // Only a dropped zero is exact; a nonzero digit stops the trimming, and the check below
    // raises.
    if (shorter.DivideByTen() != 0) break;
    result = shorter;
    --scale;
  }
  if (scale < 0) {
    if (!result.ScaleUp(-scale)) TooLong();
    scale = 0;
  }
  if (scale > kMaxScale) TooLong();
  result.scale_ = scale;
  result.negative_ = negative && !result.zero();
  return result;
}

Decimal Decimal::operator+(const Decimal& other) const {
  Decimal a = *this;
  Decimal b = other;
  // Both operands move to the larger scale. Example: 0.03 + 0.005 turns 3 at scale 2 into 30 at
  // scale 3, then adds 5 to give 35, that is 0.035.
  if (a.scale_ < b.scale_ && !a.ScaleUp(b.scale_ - a.scale_)) TooLong();
  if (b.scale_ < a.scale_ && !b.ScaleUp(a.scale_ - b.scale_)) TooLong();
  a.scale_ = b.scale_ = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
  if (a.negative_ == b.negative_) {
    const std::uint64_t low = a.low_ + b.low_;
    const std::uint64_t carry = low < a.low_ ? 1 : 0;
    // The sum may pass 2^64 either when the two high words are added or when the carry is added.
    if (a.high_ > ~0ull - b.high_ || a.high_ + b.high_ > ~0ull - carry) TooLong();
    a.high_ += b.high_ + carry;
    a.low_ = low;
    return a;
  }
  // Opposite signs: the smaller magnitude is taken from the larger, whose sign the result has.
  const bool a_smaller = a.high_ < b.high_ || (a.high_ == b.high_ && a.low_ < b.low_);
  Decimal& larger = a_smaller ? b : a;
  const Decimal& smaller = a_smaller ? a : b;
  // The larger magnitude is the minuend, so the high-word subtraction, including the borrow,
  // cannot wrap.
  const std::uint64_t borrow = larger.low_ < smaller.low_ ? 1 : 0;
  larger.low_ -= smaller.low_;
  larger.high_ -= smaller.high_ + borrow;
  // Example: 1.10 + -1.1 is 110 - 110 at scale 2, which gives a positive 0.00.
  if (larger.zero()) larger.negative_ = false;
  return larger;
}

Decimal Decimal::Rounded(int decimals) const {
  if (decimals > kMaxScale) TooManyDecimals(decimals);
  Decimal result = *this;
  if (decimals >= scale_) {
    if (!result.ScaleUp(decimals - scale_)) TooLong();
    result.scale_ = decimals;
    return result;
  }
  // The last digit removed is the first digit of the part dropped: 5 or more is half or more.
  unsigned last_removed = 0;
  // Digits are dropped one at a time, so last_removed ends as the first dropped digit. Example:
  // 2.675 to 2 decimals divides 2675 once, giving 267 with 5 removed, which rounds up to 268.
  for (int i = scale_; i > decimals; --i) last_removed = result.DivideByTen();
  // Rounding up the magnitude alone gives half away from zero for either sign; a wrap of the low
  // word carries into the high word.
  if (last_removed >= 5 && ++result.low_ == 0) ++result.high_;
  result.scale_ = decimals < 0 ? 0 : decimals;
  if (result.zero()) result.negative_ = false;
  return result;
}

std::size_t Decimal::Write(char* out) const {
  // The digits, last first.
  char digits[kMaxTextSize];
  std::size_t count = 0;
  if (high_ == 0) {
    std::uint64_t value = low_;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
  } else {
    Decimal rest = *this;
    while (!rest.zero()) digits[count++] = static_cast<char>('0' + rest.DivideByTen());
  }
  const std::size_t scale = static_cast<std::size_t>(scale_);
  while (count <= scale) digits[count++] = '0';  // "0.05": one whole digit at least

  // Example: 5 at scale 2 gives the digit "5", padded to "500". The whole part prints digits[2] as
  // "0" and the fraction prints digits[1] and digits[0] as "05", giving "0.05".
  std::size_t length = 0;
  if (negative_) out[length++] = '-';
  for (std::size_t i = count; i-- > scale;) out[length++] = digits[i];
  if (scale > 0) {
    out[length++] = '.';
    for (std::size_t i = scale; i-- > 0;) out[length++] = digits[i];
  }
  return length;
}

std::string Decimal::Text() const {
  char buffer[kMaxTextSize];
  return std::string(buffer, Write(buffer));
}

}  // namespace tables
