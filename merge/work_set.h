// The merge state of the input pass: which work records exist under which match key, and the
// merged sums of their money columns, each held here as one exact count of units (the only home
// of a sum until the pass ends). The work table keeps every other byte of the records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/report_fields.h"
#include "report/layout.h"
#include "tables/bytes.h"
#include "tables/decimal.h"
#include "tables/field_codec.h"
#include "tables/table.h"

namespace merge {

using RecordNumber = tables::Table::RecordNumber;

// `value`, which has the decimals of a column, as a count of units of them into `*units`; false
// when it is too large for a count that another one can be added to.
bool UnitsOf(const tables::Decimal& value, std::int64_t* units);

// Where each part of a match key lies in a key's bytes and in a work record's stored bytes. A
// key holds its parts as the work table stores them, one after another: the income kind (2
// stored as 1, since the two count as one), the benefit code, the hire date, the TIN (without
// trailing blanks and NULs, padded with blanks) and last the dismissal date (blanks for none).
// Two rows that the match rule takes as the same payment record have equal keys, but for the
// dismissal rule: a record without a dismissal date also takes a row that has one.
class KeyLayout {
 public:
  // Raises tables::TableError when the work table lacks one of the key columns.
  explicit KeyLayout(ReportFields& work);

  struct Part {
    std::size_t at = 0;      // in a key
    std::size_t offset = 0;  // in a work record's stored bytes
    std::size_t width = 0;
  };
  Part income_kind;
  Part benefit_code;
  Part hire_date;
  Part tin;
  Part dismissal_date;
  std::size_t length = 0;
  // Income kinds 1, 2 and 22 as the work table stores them ("" where it cannot hold them).
  std::string kind_one;
  std::string kind_two;
  std::string kind_22;
  // True when the income kind column holds whole numbers (N with no decimals): each of them is
  // stored one way only.
  bool whole_kinds = false;

  // The key of a work record from its stored bytes, into `*key` (length bytes).
  void KeyOfRecord(std::string_view record, std::string* key) const;
  // Puts `stored`, the bytes of a part as the work table stores them, into `*key` where the
  // part goes; the TIN and the income kind as the key holds them.
  void Put(const Part& part, std::string_view stored, std::string* key) const;
  // Put for each kind of part, inline: they run for every row.
  void PutBytes(const Part& part, std::string_view stored, std::string* key) const {
    tables::CopyBytes(key->data() + part.at, stored.data(), part.width);
  }
  void PutTin(std::string_view stored, std::string* key) const {
    // A text compares without its padding.
    std::size_t end = stored.size();
    while (end > 0 && (stored[end - 1] == ' ' || stored[end - 1] == '\0')) --end;
    char* out = key->data() + tin.at;
    tables::CopyBytes(out, stored.data(), end);
    for (std::size_t i = end; i < tin.width; ++i) out[i] = ' ';
  }
  // Returns true for kind 2, which goes in as 1.
  bool PutKind(std::string_view stored, std::string* key) const {
    const bool two = !kind_two.empty() && !kind_one.empty() && tables::SameBytes(stored, kind_two);
    PutBytes(income_kind, two ? std::string_view(kind_one) : stored, key);
    return two;
  }
  // True when the dismissal date in `key` is blank.
  bool NoDismissalDate(std::string_view key) const;
};

class WorkSet {
 public:
  // `work` is the work table (open, emptied) and `fields` its report columns. Raises
  // tables::TableError when the work table lacks a key column.
  WorkSet(tables::Table& work, ReportFields& fields);

  const KeyLayout& layout() const { return layout_; }

  // The first work record, in the work table's order, that takes a row whose key is `key`
  // (made as KeyLayout describes): the records with the same key and, when the row has a
  // dismissal date, those without one. Nothing when there is none.
  std::optional<RecordNumber> Find(const std::string& key);
  // Every work record that takes such a row, in the work table's order, into `*records`.
  void FindAll(const std::string& key, std::vector<RecordNumber>* records);

  // Takes in work record `record`, just posted, whose stored bytes are `stored`: its key into
  // the index, its amounts as the counts its sums start from.
  void AddRecord(RecordNumber record, std::string_view stored);
  // Moves work record `record` to its key in `stored`, its bytes after an edit that changed a
  // key part (a dismissal date taken in, a benefit code cleared).
  void Rekey(RecordNumber record, std::string_view stored);
  // True when work record `record` stores income kind 2, where a row of kind 1 makes it 1.
  bool HasKindTwo(RecordNumber record) const { return (*FlagsOf(record) & kKindTwo) != 0; }
  // The key that work record `record` is found under.
  std::string_view KeyOf(RecordNumber record) const {
    return std::string_view(EntryOf(record), layout_.length);
  }

  // One row's amount of each money column (in the order of report::kMoneyColumns): none where
  // the row has no amount for it; mostly a count of units of the work column's decimals; for an
  // amount stored in another form, its exact value, rounded to the column's decimals only
  // together with the sum it makes, as a sum written into the table is rounded.
  enum class AmountForm : std::uint8_t { kNone, kUnits, kExact };
  struct Amounts {
    std::array<AmountForm, report::kMoneyColumns.size()> form{};
    std::array<std::int64_t, report::kMoneyColumns.size()> units{};
    std::array<tables::Decimal, report::kMoneyColumns.size()> exact{};
    bool any_exact = false;  // true when one of them is kExact
  };
  // Adds `amounts` into the sums of work record `record`: all of them, or none when one of the
  // sums would not fit its column. Then every sum is written into the work table first and the
  // table raises the tables::TableError of writing the sum that does not fit, naming the column
  // and the record.
  // Each exact amount is first made the count of units it adds (and left so in `*amounts`).
  void Add(RecordNumber record, Amounts* amounts);

  // Writes every sum that rows changed into its work record, once, and holds none after. Called
  // when the input pass ends, and when it fails: the work table then holds the sums merged so
  // far. A record being appended or edited is dropped first. Raises tables::TableError when the
  // work table cannot take a sum.
  void WriteInto();

 private:
  static constexpr RecordNumber kNone = 0xFFFFFFFFu;
  static_assert(report::kMoneyColumns.size() <= 7, "one bit per money column and one more");
  // The flags of a record: a bit per money column whose sum rows changed, and this one.
  static constexpr std::uint8_t kKindTwo = 0x80;
  // A place of the index: the first record of a key, and the key's hash. Empty when head is
  // kNone.
  struct Slot {
    std::uint32_t hash = 0;
    RecordNumber head = kNone;
  };

  static std::uint64_t Hash(std::string_view key);
  // The slot of `key`, or the empty slot where it would go.
  std::size_t SlotOf(std::string_view key, std::uint64_t hash) const;
  RecordNumber HeadOf(std::string_view key) const;
  void Link(RecordNumber record);
  void Unlink(RecordNumber record);
  void Grow();
  // Ends the run on `sum`, the sum of money column `money` of `record` that does not fit its
  // column: writes the sums merged so far into the work table, and raises the table's
  // tables::TableError of writing `sum`, or one of its own.
  [[noreturn]] void FailSum(RecordNumber record, std::size_t money, const tables::Decimal& sum);
  // Turns each exact amount of `*amounts` into the count of units it adds to `record`'s sum.
  void CountExact(RecordNumber record, Amounts* amounts);
  // Reads the money of `stored` into the counts of `record`.
  void TakeAmounts(RecordNumber record, std::string_view stored);

  // Each record's state is one entry of stride_ bytes, by record number: its key, a byte of
  // flags, then the counts of its sums. With the report's key an entry is one cache line, so
  // that a row's lookup and the sums it adds to cost one fetch from memory.
  char* EntryOf(RecordNumber record) const { return base_ + std::size_t{record} * stride_; }
  std::uint8_t* FlagsOf(RecordNumber record) const {
    return reinterpret_cast<std::uint8_t*>(EntryOf(record) + layout_.length);
  }
  std::int64_t UnitsOf(RecordNumber record, std::size_t money) const {
    std::int64_t units;
    std::memcpy(&units, EntryOf(record) + units_at_ + 8 * money, sizeof units);
    return units;
  }
  void SetUnitsOf(RecordNumber record, std::size_t money, std::int64_t units) {
    std::memcpy(EntryOf(record) + units_at_ + 8 * money, &units, sizeof units);
  }
  // Makes room for the entries of records 0 to `count` - 1, the new ones cleared.
  void Reserve(std::size_t count);

  tables::Table& work_;
  ReportFields& fields_;
  KeyLayout layout_;
  // Each money column of the work table, where it has one: where it lies and how it stores its
  // values as units.
  struct Money {
    std::size_t offset = 0;
    std::size_t width = 0;
    tables::StoredUnits units;
    int decimals = 0;
  };
  std::array<std::optional<Money>, report::kMoneyColumns.size()> money_;

  std::size_t units_at_ = 0;  // where the counts lie in an entry
  std::size_t stride_ = 0;
  std::unique_ptr<char[]> block_;
  char* base_ = nullptr;  // the first entry, at the start of a cache line in block_
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
  std::vector<RecordNumber> next_;  // the next record with the same key, in the table's order
  std::vector<Slot> slots_;         // open addressing, linear probing; size a power of two
  std::size_t used_ = 0;
  std::string probe_;  // a key's bytes with a blank dismissal date, for Find
};

}  // namespace merge
