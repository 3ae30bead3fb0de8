/*
 * Tests the taxpayer-number check digit, the byte hash and Mix behind input fingerprints, and the
 * merge ledger: written entries read back, malformed lines skipped, and its entry count and
 * per-entry report list kept bounded.
 */
#include "merge/filing_checks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "merge/merge_ledger.h"

namespace merge {
namespace {

TEST(CheckTaxpayerNumber, TellsValidWrongAndUncheckedNumbers) {
  const struct {
    const char* tin;
    CheckDigit expected;
  } cases[] = {
      {"3184710691", CheckDigit::kValid},
      {"3184710692", CheckDigit::kWrong},
      {"1111111118", CheckDigit::kValid},
      {"1111111111", CheckDigit::kWrong},
      // A weighted sum below zero is taken modulo 11 from below zero: -1 gives 10, then 0.
      {"1000000000", CheckDigit::kValid},
      {"1000000001", CheckDigit::kWrong},
      // A remainder of 10 gives the check digit 0.
      {"0000000200", CheckDigit::kValid},
      // Not ten digits: a passport's series and number, nine digits, letters.
      {"АА123456", CheckDigit::kNotChecked},
      {"123456789", CheckDigit::kNotChecked},
      {"12345678901", CheckDigit::kNotChecked},
      {"12345O7890", CheckDigit::kNotChecked},
      {"", CheckDigit::kNotChecked},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckTaxpayerNumber(c.tin), c.expected) << c.tin;
  }
}

TEST(Fingerprint, ChangesWithAnyByteAndWithTheOrderOfWords) {
  // The 39 bytes take one 32-byte block, then seven left over; being at least eight bytes, the
  // tail word reloads bytes 31 to 38, so every position reaches some word.
  const std::string a = " 1 2010ABCDEFGHIJ0318471069       10.00";
  for (std::size_t at = 0; at < a.size(); ++at) {
    std::string b = a;
    b[at] = static_cast<char>(b[at] ^ 0x40);
    EXPECT_NE(BytesHash(a), BytesHash(b)) << at;
  }
  EXPECT_NE(BytesHash("abc"), BytesHash("abd"));
  // Mix must depend on order, or inputs whose rows differ only in order would share a fingerprint.
  EXPECT_NE(Mix(Mix(0, 1), 2), Mix(Mix(0, 2), 1));
  EXPECT_NE(Mix(7, 1), Mix(7, 2));
}

TEST(MergeLedger, ReadsBackWhatItWrites) {
  MergeLedger ledger;
  MergeLedger::Entry entry;
  entry.result = {0x0123456789ABCDEFull, 12};
  entry.when = "13.12.2026 17:46:19";
  entry.first_input = "C:\\Отчеты\\A B.DBF";
  entry.taken = {{1, 5}, {0xFFFFFFFFFFFFFFFFull, 7}};
  // The file is removed before the assertions, so a failing ASSERT leaves no file behind.
  const std::string path = ::testing::TempDir() + "zuvrex_ledger_test.MRG";
  ledger.AddAndWrite(entry, path);
  const MergeLedger read = MergeLedger::Read(path);
  std::remove(path.c_str());
  const MergeLedger::Entry* found = read.Find({0x0123456789ABCDEFull, 12});
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->when, entry.when);
  EXPECT_EQ(found->first_input, entry.first_input);
  EXPECT_EQ(found->taken, entry.taken);
  // A digest with a different size is not found: the size is part of the lookup key.
  EXPECT_EQ(read.Find({0x0123456789ABCDEFull, 13}), nullptr);
}

TEST(MergeLedger, LeavesOutWhatIsNotInItsForm) {
  EXPECT_EQ(MergeLedger::Parse("something else\r\n0123456789abcdef:1\tx\t\tA.DBF\r\n")
                .Find({0x0123456789ABCDEFull, 1}),
            nullptr);
  const MergeLedger ledger = MergeLedger::Parse(
      "Zuvrex5 merged results 1\r\n"
      "broken line\r\n"
      "0123456789abcdef:x\twhen\t\tA.DBF\r\n"
      "0123456789abcdef:1\twhen\tnot-a-report\tA.DBF\r\n"
      "00000000000000ff:2\twhen\t0000000000000001:3\tA.DBF\r\n");
  // Both lines with this digest are dropped, one for its unreadable size and one for its
  // unreadable report list.
  EXPECT_EQ(ledger.Find({0x0123456789ABCDEFull, 1}), nullptr);
  ASSERT_NE(ledger.Find({0xFF, 2}), nullptr);
  EXPECT_EQ(ledger.Find({0xFF, 2})->taken.size(), 1u);
}

TEST(MergeLedger, KeepsItsSizeBounded) {
  MergeLedger ledger;
  const std::string path = ::testing::TempDir() + "zuvrex_ledger_bound_test.MRG";
  MergeLedger::Entry entry;
  for (std::size_t i = 0; i < MergeLedger::kMostTaken + 10; ++i) {
    entry.taken.push_back({i, 1});
  }
  for (std::uint64_t i = 0; i < MergeLedger::kMostEntries + 5; ++i) {
    entry.result = {i, 1};
    ledger.AddAndWrite(entry, path);
  }
  const MergeLedger read = MergeLedger::Read(path);
  std::remove(path.c_str());
  // With kMostEntries + 5 entries written, the oldest is gone from the file.
  EXPECT_EQ(read.Find({0, 1}), nullptr);
  const MergeLedger::Entry* last = read.Find({MergeLedger::kMostEntries + 4, 1});
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->taken.size(), MergeLedger::kMostTaken);
  // The cut keeps the last kMostTaken reports: the last one pushed, kMostTaken + 9, is still at
  // the end.
  EXPECT_EQ(last->taken.back().fingerprint, MergeLedger::kMostTaken + 9);
}

}  // namespace
}  // namespace merge
