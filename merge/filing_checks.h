// The mistakes a tax office would reject, looked for while the input pass reads the rows: wrong
// check digits of taxpayer numbers, reports of another agent, year or type, an input whose own
// total row disagrees with its rows; and the refusals of a report merged twice (a copy of an
// input, or an input that a result given as the first input already holds).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/input_plan.h"
#include "merge/merge_ledger.h"
#include "merge/work_set.h"
#include "platform/os.h"
#include "report/layout.h"
#include "tables/bytes.h"
#include "tables/decimal.h"
#include "tables/table.h"

namespace merge {

// What a ten-digit taxpayer number's last digit says of it.
enum class CheckDigit {
  kNotChecked,  // not ten digits (a passport's series and number): it carries no check digit
  kValid,
  kWrong,
};

// Checks `tin`: with the weights -1, 5, 7, 9, 4, 6, 10, 5, 7 on the first nine digits, the sum
// taken modulo 11 (never below zero), then modulo 10, is the tenth digit. Where it is checked,
// puts its digits as a number into `*number` (when given).
inline CheckDigit CheckTaxpayerNumber(std::string_view tin, std::uint64_t* number = nullptr) {
  static constexpr int kWeights[] = {-1, 5, 7, 9, 4, 6, 10, 5, 7, 0};
  if (tin.size() != 10) return CheckDigit::kNotChecked;
  unsigned not_digit = 0;
  int sum = 0;
  for (std::size_t i = 0; i < tin.size(); ++i) {
    const unsigned digit = static_cast<unsigned char>(tin[i]) - unsigned{'0'};
    not_digit |= static_cast<unsigned>(digit > 9);
    sum += static_cast<int>(digit) * kWeights[i];
  }
  if (not_digit != 0) return CheckDigit::kNotChecked;
  if (number != nullptr) {
    *number = 0;
    for (const char c : tin) *number = *number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // The remainder taken so that it is never below zero (the sum is at least -9), 10 giving 0.
  int check = sum % 11;
  if (check < 0) check += 11;
  if (check == 10) check = 0;
  return check == tin[9] - '0' ? CheckDigit::kValid : CheckDigit::kWrong;
}

// The hash of `bytes` (an exact amount's text), which a fingerprint mixes in.
inline std::uint64_t BytesHash(std::string_view bytes) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  std::uint64_t hash = left;
  std::uint64_t word;
  for (; left >= 32; left -= 32, at += 32) {
    for (int i = 0; i < 4; ++i) {
      std::memcpy(&word, at + 8 * i, sizeof word);
      hash = (hash ^ word) * kMultiplier;
    }
  }
  for (; left >= 8; left -= 8, at += 8) {
    std::memcpy(&word, at, sizeof word);
    hash = (hash ^ word) * kMultiplier;
  }
  if (left > 0) {
    // The last bytes: the eight that end the row where it has them, else padded with zeros.
    word = 0;
    if (bytes.size() >= 8) {
      std::memcpy(&word, bytes.data() + bytes.size() - 8, sizeof word);
    } else {
      std::memcpy(&word, at, left);
    }
    hash = (hash ^ word) * kMultiplier;
  }
  // The multiplications carry a difference only towards the high bits: bring them down.
  hash ^= hash >> 32;
  hash *= 0xD6E8FEB86659FD93ull;
  return hash ^ (hash >> 29);
}

// `hash` with the next `word` of a fingerprint mixed in: a step that no other word undoes, so
// that contents differing in one word never give the same fingerprint, and the same words in
// another order almost never do.
inline std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) {
  return (hash ^ word) * 0x9E3779B97F4A7C15ull;
}

class FilingChecks {
 public:
  // Called when the input pass starts on input `argument`, bound to `input` (open, or not when
  // it could not be opened); `work_decimals` are the decimals of the work table's money
  // columns, in which the rows' amounts come. Where `ends_with_total` (its last row is a total
  // row), the amounts of its rows are summed as they are read; a total row found elsewhere has
  // them summed from the file afterwards.
  void StartInput(const std::string& argument, tables::Table& input,
                  const std::array<int, report::kMoneyColumns.size()>& work_decimals,
                  bool ends_with_total);

  // Called when the input pass has read the current input to its end: `ordinary_rows` of it were
  // merged.
  void EndInput(std::int64_t ordinary_rows) { inputs_.back().rows = ordinary_rows; }

  // Takes in an ordinary row of the current input, merged: its stored bytes, and `row`, read
  // from them. The row's part of the input's fingerprint is what the merge takes of it: its
  // match key and its amounts.
  void TakeRow(std::string_view bytes, const InputRow& row) {
    Input& input = inputs_.back();
    const RowAmounts& amounts = row.amounts;
    static_assert(sizeof(RowAmounts::Form) == 1 && report::kMoneyColumns.size() == 4,
                  "the forms of a row's amounts are one word");
    std::uint32_t forms;
    std::memcpy(&forms, amounts.form.data(), sizeof forms);
    input.fingerprint =
        Mix(input.fingerprint, forms == kAllUnits ? UnitsWord(row) : OtherWord(row));
    if (row_slowly_) {
      TakeRowSlowly(bytes, amounts);
    } else if (!SpanAgrees(bytes)) {
      CompareSpans(bytes);
    }
  }

  // Checks the check digit of `tin`, the taxpayer number of a row of the current input that
  // starts a work record (a row added into a record has that record's number, checked then).
  void NewRecord(std::string_view tin) {
    if (CheckTaxpayerNumber(tin) == CheckDigit::kWrong) NoteWrongCheckDigit(tin);
  }

  // Notes that the value of column `column` (its name in UTF-8) of the current input's current
  // row was left out of the merge: the work table cannot hold it.
  void ValueLeftOut(const std::string& column);

  // Takes in the current input's total row (NP 99999), whose money columns are `amounts` (read
  // as exact values; nothing where a column is missing or unreadable).
  void TotalRow(
      const std::array<std::optional<tables::Decimal>, report::kMoneyColumns.size()>& amounts);

  // After the input pass, before anything is written: raises Refusal for two inputs whose
  // ordinary rows are the same, row for row (compared in their files where their fingerprints
  // agree), and, where the first input (as `first_input_read` found it, with the digest of its
  // content) is a result that `ledger` says the tool delivered, for an input whose rows it already
  // took in.
  void RefuseRepeats(const MergeLedger& ledger,
                     const std::optional<platform::FileStamp>& first_input_read);

  // Writes the warnings on standard error: values left out (the log `log_file` names them all),
  // reports of another agent, year or type, totals that disagree, wrong check digits (at most
  // texts::checks::kWrongCheckDigitsShown, then how many more). Nothing when there is nothing
  // to warn of.
  void WriteWarnings(const std::string& log_file) const;

  // The entry that records the delivery of a result whose file has digest and size `result`:
  // those, `when`, the first input, and every report its rows hold (those of the result the first
  // input was, where it was one). Nothing when no input had an ordinary row.
  std::optional<MergeLedger::Entry> Delivery(const platform::FileDigest& result,
                                             const std::string& when) const;

 private:
  struct Input {
    std::string name;
    tables::Table* table = nullptr;
    std::uint64_t fingerprint = 0;
    std::int64_t rows = 0;
    bool summing = false;  // the amounts are summed as the rows are read
    std::array<int, report::kMoneyColumns.size()> decimals{};
    std::array<std::int64_t, report::kMoneyColumns.size()> units{};
    std::array<tables::Decimal, report::kMoneyColumns.size()> exact{};
    std::array<bool, report::kMoneyColumns.size()> missing{};
    std::optional<std::array<std::optional<tables::Decimal>, report::kMoneyColumns.size()>> total;
  };
  // Bytes of the current input that must equal those of the reference row: one of KOD, RIK and
  // TYP, or neighbours of them.
  struct Span {
    std::size_t at = 0;
    std::string expected;
  };
  struct ServiceColumn {
    report::Column column = report::Column::kKOD;
    std::string first_value;  // in the reference row, as text
    std::string stored;       // in the reference row, as stored
    tables::FieldDef definition;
    bool present = false;
  };
  struct Named {
    report::Column column;
    std::string value;
    std::size_t input = 0;
  };
  struct LeftOut {
    std::string column;
    std::size_t input = 0;
    std::int64_t record = 0;
  };
  struct WrongTin {
    std::uint64_t number = 0;
    std::size_t input = 0;
    std::int64_t record = 0;
  };

  // The forms of a row whose four amounts are all counts of units, as one word.
  static constexpr std::uint32_t kAllUnits =
      0x01010101u * static_cast<std::uint32_t>(RowAmounts::Form::kUnits);
  // Odd factors, one per money column, by which an amount enters a row's word: the same amount
  // in another column gives another word.
  static constexpr std::array<std::uint64_t, report::kMoneyColumns.size()> kAmountFactors = {
      0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0xD6E8FEB86659FD93ull, 0x94D049BB133111EBull};
  // A row's part of its input's fingerprint, one word: its key (by the hash the work set looked
  // the row up with, so that the key is hashed once) and its amounts. Not its match mark: rows
  // of kinds 1 and 2 that agree in all else are the same record to the merge.
  static std::uint64_t UnitsWord(const InputRow& row) {
    std::uint64_t word = row.key_hash;
    for (std::size_t i = 0; i < kAmountFactors.size(); ++i) {
      word += static_cast<std::uint64_t>(row.amounts.units[i]) * kAmountFactors[i];
    }
    return word;
  }
  // The same for a row with an amount that is no count of units (blank, missing or finer).
  static std::uint64_t OtherWord(const InputRow& row);

  // Notes `tin`, whose check digit is wrong, where it is not noted yet.
  void NoteWrongCheckDigit(std::string_view tin);
  // The rest of TakeRow where row_slowly_ says so.
  void TakeRowSlowly(std::string_view bytes, const RowAmounts& amounts);
  // True when the row whose stored bytes are `bytes` has the reference row's KOD, RIK and TYP
  // bytes, where they lie in one run of 8 to 16 bytes (span_in_two_words_).
  bool SpanAgrees(std::string_view bytes) const {
    return ((tables::LoadWord64(bytes.data() + span_first_at_) ^ span_first_word_) |
            (tables::LoadWord64(bytes.data() + span_last_at_) ^ span_last_word_)) == 0;
  }
  // At the current input's first ordinary row (its current row): makes the reference of KOD, RIK
  // and TYP where there is none yet, and the spans that compare a row with it.
  void Prepare();
  // The current row, whose KOD, RIK or TYP bytes differ from the reference: compares values.
  void CompareServiceValues();
  // Adds `amounts` into the current input's sums.
  void Sum(const RowAmounts& amounts) {
    Input& input = inputs_.back();
    bool usual = true;
    for (const RowAmounts::Form form : amounts.form) usual &= form == RowAmounts::Form::kUnits;
    if (usual) {
      std::array<std::int64_t, report::kMoneyColumns.size()> sums;
      for (std::size_t i = 0; i < sums.size(); ++i) {
        usual &= !__builtin_add_overflow(input.units[i], amounts.units[i], &sums[i]);
      }
      if (usual) input.units = sums;
    }
    if (!usual) SumSlowly(amounts);
  }
  // Sum for amounts that are not all counts of units, or whose sums outgrow them.
  void SumSlowly(const RowAmounts& amounts);
  // Sums the ordinary rows of input `input` from its file, where its total row was not its
  // last row. False when the file cannot be read again.
  bool SumFromFile(Input& input) const;
  // The current row's KOD, RIK and TYP, `bytes`, where the first span differs or there are more.
  void CompareSpans(std::string_view bytes);
  // The sum of column `money` of input `input`'s ordinary rows.
  tables::Decimal SumOf(const Input& input, std::size_t money) const;

  std::vector<Input> inputs_;
  bool prepared_ = false;
  // Whether a row has more to do than the usual: the input's first ordinary row prepares the
  // comparisons, the rows of an input that ends with a total row are summed, and KOD, RIK and
  // TYP laid out otherwise than in one run of 8 to 16 bytes are compared in full.
  bool row_slowly_ = false;
  // The bytes compared: usually one span, KOD, RIK and TYP being neighbours.
  Span span_;
  std::vector<Span> more_spans_;
  // Where there is one span of 8 to 16 bytes: its first and last eight bytes, as words.
  bool span_in_two_words_ = false;
  std::size_t span_first_at_ = 0;
  std::size_t span_last_at_ = 0;
  std::uint64_t span_first_word_ = 0;
  std::uint64_t span_last_word_ = 0;
  bool have_reference_ = false;
  std::size_t reference_input_ = 0;
  std::vector<ServiceColumn> reference_;
  // Where the current input has each column of reference_ (-1: nowhere).
  std::vector<int> positions_;
  std::vector<Named> named_;
  // The first wrong numbers, each once, where they first appear; then the others, as often as
  // they start a record.
  std::vector<WrongTin> wrong_tins_;
  std::vector<std::uint64_t> more_wrong_tins_;
  std::uint64_t shown_bits_ = 0;  // bit n: a number of wrong_tins_ has the remainder n by 64
  // The first values left out, and how many there were.
  std::vector<LeftOut> left_out_;
  std::size_t left_out_count_ = 0;
  // The delivery the first input came from, where it is a result the tool delivered.
  std::optional<MergeLedger::Entry> first_input_delivery_;
};

// The ledger of delivered results in the executable's directory `executable_directory`.
std::string LedgerPath(const std::string& executable_directory);

// Raises Refusal when an input of `arguments` (inputs 1..n-1, the period last) is the ledger
// `ledger_path`, by identity, so that a link or another spelling of its path is caught too.
void RefuseLedgerAsInput(const std::vector<std::string>& arguments, const std::string& ledger_path);

// Records in the ledger `ledger_path` the delivery `checks` describe, at the present time. A
// ledger that cannot be written is told on standard error; the delivery stands. Never raises but
// for lack of memory.
// `result` is the file of the result table that was delivered.
void RememberDelivery(const FilingChecks& checks, const std::string& result,
                      const std::string& ledger_path);

}  // namespace merge
