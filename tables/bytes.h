// Helpers for the stored bytes of records and columns (the raw record interface of table.h):
// comparing, copying and testing short byte strings, a few bytes read as one machine word so
// that blanks and short keys compare a word at a time (memcpy keeps this free of alignment and
// aliasing trouble), and a hint to start loading memory that is needed soon.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tables {

// True for the bytes '0' to '9'.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline std::uint64_t LoadWord64(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline std::uint32_t LoadWord32(const char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline void StoreWord64(char* p, std::uint64_t word) { std::memcpy(p, &word, sizeof word); }

// The number of bytes before the first nonzero byte of `word` in memory order (on the
// little-endian machines the tool runs on, its low bytes come first); `word` must not be 0.
inline int LeadingZeroBytes(std::uint64_t word) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_ctzll(word) / 8;
#else
  int count = 0;
  while ((word & 0xFF) == 0) {
    word >>= 8;
    ++count;
  }
  return count;
#endif
}

// True when the two byte strings are the same. Stored columns and keys are short: up to 16
// bytes they are compared as two overlapping words, without a call.
inline bool SameBytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n >= 8 && n <= 16) {
    return LoadWord64(a.data()) == LoadWord64(b.data()) &&
           LoadWord64(a.data() + n - 8) == LoadWord64(b.data() + n - 8);
  }
  if (n >= 4 && n < 8) {
    return LoadWord32(a.data()) == LoadWord32(b.data()) &&
           LoadWord32(a.data() + n - 4) == LoadWord32(b.data() + n - 4);
  }
  if (n < 4) {
    // The first, middle and last byte are all the bytes of up to three.
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
  }
  return std::memcmp(a.data(), b.data(), n) == 0;
}

// Copies `n` bytes. Stored columns are short: up to 16 bytes they are copied without a call,
// from 4 on as two overlapping words.
inline void CopyBytes(char* to, const char* from, std::size_t n) {
  if (n >= 8 && n <= 16) {
    const std::uint64_t head = LoadWord64(from);
    const std::uint64_t tail = LoadWord64(from + n - 8);
    StoreWord64(to, head);
    StoreWord64(to + n - 8, tail);
  } else if (n >= 4 && n < 8) {
    const std::uint32_t head = LoadWord32(from);
    const std::uint32_t tail = LoadWord32(from + n - 4);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - 4, &tail, sizeof tail);
  } else if (n > 0 && n < 4) {
    // The first, middle and last byte are all the bytes of up to three.
    const char first = from[0];
    const char middle = from[n / 2];
    const char last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  } else if (n != 0) {
    std::memcpy(to, from, n);
  }
}

// True when every byte is a blank or a control character (code 32 or less), eight at a time.
inline bool AllBlankOrControl(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 8; p += 8, left -= 8) {
    // A byte of 32 or less stays below 128 when 95 is added; a byte of 128 or more has its high
    // bit set already (and its carry into the next byte changes nothing then).
    const std::uint64_t word = LoadWord64(p);
    if (((word | (word + 0x5F5F5F5F5F5F5F5Full)) & 0x8080808080808080ull) != 0) return false;
  }
  for (; left > 0; ++p, --left) {
    if (static_cast<unsigned char>(*p) > 32) return false;
  }
  return true;
}

// Blank runs as whole words: eight or four blanks form the same word on any byte order.
inline constexpr std::uint64_t kEightBlanks = 0x2020202020202020ull;
inline constexpr std::uint32_t kFourBlanks = 0x20202020u;

// True when the `size` bytes at `field` are all blanks (' '); true for none. Fields are mostly
// blanks on the left of a number, or all blank when empty: words, the last one overlapping the
// one before, check them in a few steps instead of one per byte.
inline bool AllBlanks(const char* field, std::size_t size) {
  if (size >= 8) {
    for (; size > 8; field += 8, size -= 8) {
      if (LoadWord64(field) != kEightBlanks) return false;
    }
    return LoadWord64(field + size - 8) == kEightBlanks;
  }
  if (size >= 4) {
    return LoadWord32(field) == kFourBlanks && LoadWord32(field + size - 4) == kFourBlanks;
  }
  for (; size > 0; ++field, --size) {
    if (*field != ' ') return false;
  }
  return true;
}

}  // namespace tables
