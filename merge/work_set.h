// The merge state of the input pass: which work records exist under which match key, and the
// merged sums of their money columns, each held here exactly (the only home of a sum until the
// pass ends). The work table keeps every other byte of the records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "merge/match_rule.h"
#include "merge/report_fields.h"
#include "report/layout.h"
#include "tables/decimal.h"
#include "tables/field_codec.h"
#include "tables/table.h"

namespace merge {

using RecordNumber = tables::Table::RecordNumber;

// `value` as a count of units of `decimals` decimals into `*units`, where it has no finer digit
// and the count is small enough to add another one to; false otherwise.
bool UnitsAt(const tables::Decimal& value, int decimals, std::int64_t* units);

// One row's amount of each money column (in the order of report::kMoneyColumns), read once for
// whatever becomes of the row.
struct RowAmounts {
  enum class Form : std::uint8_t {
    kNone,   // the row has no amount for the column (the input or the work table lacks it)
    kBlank,  // blank: a new record leaves the column blank, a sum adds 0
    kUnits,  // a count of units of the work column's decimals
    kExact,  // an exact value with finer digits than the work column holds
  };
  std::array<Form, report::kMoneyColumns.size()> form{};
  std::array<std::int64_t, report::kMoneyColumns.size()> units{};
  std::array<tables::Decimal, report::kMoneyColumns.size()> exact{};
  bool any_exact = false;  // one of them is kExact
};

class WorkSet {
 public:
  // `work` is the work table (open, emptied) and `fields` its report columns. Raises
  // tables::TableError when the work table lacks a key column.
  WorkSet(tables::Table& work, ReportFields& fields);

  const MatchRule& rule() const { return rule_; }

  // The hash of match key `key` that the work set's index goes by. A caller that needs a hash of
  // a row's key for a purpose of its own takes this one, so that a key is hashed once.
  static std::uint64_t KeyHash(std::string_view key);

  // The first work record, in the work table's order, that takes a row whose key is `key`
  // (see MatchRule), whose KeyHash is `key_hash`. Nothing when there is none.
  std::optional<RecordNumber> Find(std::string_view key, std::uint64_t key_hash);
  std::optional<RecordNumber> Find(std::string_view key) { return Find(key, KeyHash(key)); }
  // Every work record that takes such a row, in the work table's order, into `*records`.
  void FindAll(std::string_view key, std::vector<RecordNumber>* records);

  // Posts the work record being appended and takes it in: its key into the index, `amounts` as
  // the exact sums it starts from, which its money columns get (rounded half away from zero to
  // their decimals) with every other sum. Returns its record number. Raises tables::TableError
  // when an amount does not fit its column; the record is then not posted.
  RecordNumber AddRecord(const RowAmounts& amounts);
  // Moves work record `record` to its key in `stored`, its bytes after an edit that changed a
  // key part (a dismissal date taken in, income kind 2 made 1).
  void Rekey(RecordNumber record, std::string_view stored);
  // The key that work record `record` is found under, and its mark (MatchRule::Mark).
  std::string_view KeyOf(RecordNumber record) const {
    return std::string_view(EntryOf(record), rule_.key_length());
  }
  MatchRule::Mark MarkOf(RecordNumber record) const {
    return static_cast<MatchRule::Mark>(*FlagsOf(record) >> kRuleMarkShift);
  }

  // Adds `amounts` into the sums of work record `record`: all of them, or none when one of the
  // sums, rounded to its column's decimals, would not fit the column. Then every sum is written
  // into the work table first, and tables::TableError is raised naming the column (the table's
  // own failure of writing that sum).
  void AddAmounts(RecordNumber record, const RowAmounts& amounts);

  // Writes every sum that rows changed into its work record, once, rounded half away from zero
  // to its column's decimals; none is left to write after, and later rows add to the sums as
  // written. Called when the input pass ends, and when it fails: the work table then holds the
  // sums merged so far. A record being appended or edited is dropped first. Raises
  // tables::TableError when the work table cannot take a sum.
  void WriteSums();

 private:
  static constexpr RecordNumber kNone = 0xFFFFFFFFu;
  static constexpr std::size_t kMoneyCount = report::kMoneyColumns.size();
  static_assert(kMoneyCount <= 6, "one bit per money column and two more");
  // The flags of a record: a bit per money column whose sum rows changed, and these two.
  static constexpr std::uint8_t kFine = 0x40;  // a sum of it has finer digits (fine_)
  // The match rule's mark, in the top bit.
  static constexpr int kRuleMarkShift = 7;
  static constexpr std::uint8_t kRuleMark = 1u << kRuleMarkShift;
  static_assert(MatchRule::kKindTwo == 1, "the match rule's mark is one bit");
  static constexpr std::uint8_t kChangedBits = (1u << kMoneyCount) - 1;
  // A place of the index: the first record of a key, and the key's hash. Empty when head is
  // kNone.
  struct Slot {
    std::uint32_t hash = 0;
    RecordNumber head = kNone;
  };
  // The exact sums of a record whose amounts had finer digits than their columns: set for
  // those columns only.
  using FineSums = std::array<std::optional<tables::Decimal>, kMoneyCount>;

  // The slot of `key`, or the empty slot where it would go.
  std::size_t SlotOf(std::string_view key, std::uint64_t hash) const;
  RecordNumber HeadOf(std::string_view key, std::uint64_t hash) const;
  RecordNumber HeadOf(std::string_view key) const { return HeadOf(key, KeyHash(key)); }
  void Link(RecordNumber record);
  void Unlink(RecordNumber record);
  void Grow();
  // AddAmounts for a row with an amount of finer digits than its column, or a record holding such a
  // sum.
  void AddFinely(RecordNumber record, const RowAmounts& amounts);
  // Adds `amount` (exact) to `sum` (exact) for money column `money` of `record`: the new exact
  // sum into `*sum`, and its count of units rounded to the column's decimals into `*units`.
  // Ends the run as FailSum does when that does not fit.
  void AddExact(RecordNumber record, std::size_t money, const tables::Decimal& amount,
                tables::Decimal* sum, std::int64_t* units);
  // Ends the run on `sum`, the sum of money column `money` of `record` that does not fit its
  // column: writes the sums merged so far into the work table, and raises the table's
  // tables::TableError of writing `sum`, or one of its own.
  [[noreturn]] void FailSum(RecordNumber record, std::size_t money, const tables::Decimal& sum);
  // The same for a sum too large to be added up exactly at all (its count of units beyond 64
  // bits, or its digits beyond 38).
  [[noreturn]] void FailLongSum(std::size_t money);

  // Each record's state is one entry of stride_ bytes, by record number: its key, a byte of
  // flags, then the counts of its sums, each rounded to its column's decimals. With the
  // report's key an entry is one cache line, so that a row's lookup and the sums it adds to
  // cost one fetch from memory.
  char* EntryOf(RecordNumber record) const { return base_ + std::size_t{record} * stride_; }
  std::uint8_t* FlagsOf(RecordNumber record) const {
    return reinterpret_cast<std::uint8_t*>(EntryOf(record) + rule_.key_length());
  }
  std::int64_t SumUnits(RecordNumber record, std::size_t money) const {
    std::int64_t units;
    std::memcpy(&units, EntryOf(record) + units_at_ + 8 * money, sizeof units);
    return units;
  }
  void SetSumUnits(RecordNumber record, std::size_t money, std::int64_t units) {
    std::memcpy(EntryOf(record) + units_at_ + 8 * money, &units, sizeof units);
  }
  // Makes room for the entries of records 0 to `count` - 1, the new ones cleared.
  void Reserve(std::size_t count);

  tables::Table& work_;
  ReportFields& fields_;
  MatchRule rule_;
  // Each money column of the work table, where it has one: how it stores its values as units.
  struct Money {
    tables::StoredUnits units;
    int decimals = 0;
  };
  std::array<std::optional<Money>, kMoneyCount> money_;

  std::size_t units_at_ = 0;  // where the counts lie in an entry
  std::size_t stride_ = 0;
  std::unique_ptr<char[]> block_;
  char* base_ = nullptr;  // the first entry, at the start of a cache line in block_
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
  std::vector<RecordNumber> next_;  // the next record with the same key, in the table's order
  std::vector<Slot> slots_;         // open addressing, linear probing; size a power of two
  std::size_t used_ = 0;
  // The exact sums of the records flagged kFine; few, so kept apart.
  std::unordered_map<RecordNumber, FineSums> fine_;
  std::string probe_;  // a key with a blank dismissal date, for Find
  std::string key_;    // a record's key being made
};

}  // namespace merge
