#include "merge/work_set.h"

#include <algorithm>
#include <cstring>

#include "tables/bytes.h"
#include "tables/table_error.h"

namespace merge {
namespace {

// The count of units of `value`, which has the decimals of a column, into `*units`; false when
// it is too large for a count that another one can be added to.
bool SmallUnits(const tables::Decimal& value, std::int64_t* units) {
  std::uint64_t magnitude = 0;
  if (!value.SmallMagnitude(&magnitude) || magnitude > std::uint64_t{1} << 62) return false;
  *units = value.negative() ? -static_cast<std::int64_t>(magnitude)
                            : static_cast<std::int64_t>(magnitude);
  return true;
}

}  // namespace

bool UnitsAt(const tables::Decimal& value, int decimals, std::int64_t* units) {
  try {
    const tables::Decimal at = value.Rounded(decimals);
    // Rounding to the column's decimals must drop nothing but zeros.
    if (value.scale() > decimals && at.Rounded(value.scale()) != value) return false;
    return SmallUnits(at, units);
  } catch (const tables::ValueError&) {
    return false;  // too many digits to pad to the decimals: no count either
  }
}

WorkSet::WorkSet(tables::Table& work, ReportFields& fields)
    : work_(work), fields_(fields), rule_(fields) {
  for (std::size_t i = 0; i < kMoneyCount; ++i) {
    const int position = work.FindField(report::ColumnName(report::kMoneyColumns[i]));
    if (position < 0) continue;
    const tables::FieldDef& column = work.FieldAt(position).definition();
    money_[i].emplace(Money{tables::StoredUnits(column.width, column.decimals), column.decimals});
  }
  slots_.resize(1024);
  probe_.resize(rule_.key_length());
  units_at_ = (rule_.key_length() + 1 + 7) / 8 * 8;
  stride_ = units_at_ + 8 * kMoneyCount;
}

std::uint64_t WorkSet::KeyHash(std::string_view key) {
  // Eight bytes at a time, each word mixed in by a multiplication.
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ key.size();
  const char* p = key.data();
  std::size_t left = key.size();
  for (; left >= 8; p += 8, left -= 8) {
    hash = (hash ^ tables::LoadWord64(p)) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, p, left);
  hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return hash ^ (hash >> 29);
}

std::size_t WorkSet::SlotOf(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.head == kNone) return at;
    if (slot.hash == tag && tables::SameBytes(KeyOf(slot.head), key)) return at;
  }
}

RecordNumber WorkSet::HeadOf(std::string_view key, std::uint64_t hash) const {
  return slots_[SlotOf(key, hash)].head;
}

std::optional<RecordNumber> WorkSet::Find(std::string_view key, std::uint64_t key_hash) {
  RecordNumber found = HeadOf(key, key_hash);
  // Records of the other key take the row too; the first of either comes first.
  if (rule_.UndatedKey(key, &probe_)) found = std::min(found, HeadOf(probe_));
  if (found == kNone) return std::nullopt;
  return found;
}

void WorkSet::FindAll(std::string_view key, std::vector<RecordNumber>* records) {
  records->clear();
  for (RecordNumber r = HeadOf(key); r != kNone; r = next_[r]) records->push_back(r);
  if (rule_.UndatedKey(key, &probe_)) {
    for (RecordNumber r = HeadOf(probe_); r != kNone; r = next_[r]) records->push_back(r);
  }
  std::sort(records->begin(), records->end());
}

void WorkSet::Link(RecordNumber record) {
  const std::string_view key = KeyOf(record);
  const std::uint64_t hash = KeyHash(key);
  Slot& slot = slots_[SlotOf(key, hash)];
  if (slot.head == kNone) {
    slot.hash = static_cast<std::uint32_t>(hash >> 32);
    slot.head = record;
    next_[record] = kNone;
    if (++used_ * 2 > slots_.size()) Grow();
    return;
  }
  // Records mostly join a key after those already under it; a record that changed its key may
  // come before some.
  RecordNumber* link = &slot.head;
  while (*link != kNone && *link < record) link = &next_[*link];
  next_[record] = *link;
  *link = record;
}

void WorkSet::Unlink(RecordNumber record) {
  const std::string_view key = KeyOf(record);
  std::size_t at = SlotOf(key, KeyHash(key));
  RecordNumber* link = &slots_[at].head;
  while (*link != record) link = &next_[*link];
  *link = next_[record];
  next_[record] = kNone;
  if (slots_[at].head != kNone) return;
  // The key has no records left: its slot is emptied, and the slots after it that would have
  // gone here move up, so that linear probing finds them.
  --used_;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t next = (at + 1) & mask; slots_[next].head != kNone; next = (next + 1) & mask) {
    const std::size_t home = KeyHash(KeyOf(slots_[next].head)) & mask;
    // The slot at `next` may move to `at` when its home is not between them (cyclically).
    if (((next - home) & mask) >= ((next - at) & mask)) {
      slots_[at] = slots_[next];
      slots_[next] = Slot();
      at = next;
    }
  }
}

void WorkSet::Grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  for (const Slot& slot : old) {
    if (slot.head == kNone) continue;
    slots_[SlotOf(KeyOf(slot.head), KeyHash(KeyOf(slot.head)))] = slot;
  }
}

void WorkSet::Reserve(std::size_t count) {
  if (count > capacity_) {
    // Entries start at a cache line, 64 bytes; the block grows twofold, copied a few times.
    const std::size_t capacity = std::max<std::size_t>({count, 2 * capacity_, 1024});
    std::unique_ptr<char[]> block(new char[capacity * stride_ + 64]);
    const auto address = reinterpret_cast<std::uintptr_t>(block.get());
    char* base = block.get() + ((64 - address % 64) % 64);
    if (count_ > 0) std::memcpy(base, base_, count_ * stride_);
    block_ = std::move(block);
    base_ = base;
    capacity_ = capacity;
    next_.resize(capacity, kNone);
  }
  if (count > count_) {
    std::memset(EntryOf(static_cast<RecordNumber>(count_)), 0, (count - count_) * stride_);
    count_ = count;
  }
}

RecordNumber WorkSet::AddRecord(const RowAmounts& amounts) {
  using Form = RowAmounts::Form;
  // The amounts are written with every other sum, once, when the pass ends (the record mostly
  // takes more rows before). One that does not fit its column is written now, into the record
  // not yet posted, so that the table says why and no record is left behind.
  std::array<std::int64_t, kMoneyCount> units{};
  std::uint8_t flags = 0;
  FineSums fine;
  for (std::size_t i = 0; i < kMoneyCount; ++i) {
    if (!money_[i] || amounts.form[i] == Form::kNone || amounts.form[i] == Form::kBlank) continue;
    const int decimals = money_[i]->decimals;
    bool fits = false;
    if (amounts.form[i] == Form::kUnits) {
      units[i] = amounts.units[i];
      fits = money_[i]->units.Fits(units[i]);
    } else {
      fits = UnitsAt(amounts.exact[i].Rounded(decimals), decimals, &units[i]) &&
             money_[i]->units.Fits(units[i]);
      fine[i] = amounts.exact[i];
      flags |= kFine;
    }
    if (!fits) {
      fields_[report::kMoneyColumns[i]].SetDecimal(
          amounts.form[i] == Form::kUnits ? tables::Decimal::FromUnits(units[i], decimals)
                                          : amounts.exact[i]);
      FailLongSum(i);  // only where the table took it after all
    }
    flags = static_cast<std::uint8_t>(flags | 1u << i);
  }
  work_.Post();
  const RecordNumber record = work_.CurrentRecord();
  const std::string_view stored = work_.ReadableBytes();
  Reserve(std::size_t{record} + 1);
  rule_.KeyOfRecord(stored, &key_);
  std::memcpy(EntryOf(record), key_.data(), rule_.key_length());
  flags = static_cast<std::uint8_t>(flags | rule_.MarkOfRecord(stored) << kRuleMarkShift);
  for (std::size_t i = 0; i < kMoneyCount; ++i) SetSumUnits(record, i, units[i]);
  if ((flags & kFine) != 0) fine_[record] = fine;
  *FlagsOf(record) = flags;
  Link(record);
  return record;
}

void WorkSet::Rekey(RecordNumber record, std::string_view stored) {
  rule_.KeyOfRecord(stored, &key_);
  std::uint8_t* flags = FlagsOf(record);
  *flags = static_cast<std::uint8_t>((*flags & ~kRuleMark) | rule_.MarkOfRecord(stored)
                                                                 << kRuleMarkShift);
  if (tables::SameBytes(key_, KeyOf(record))) return;
  Unlink(record);
  std::memcpy(EntryOf(record), key_.data(), rule_.key_length());
  Link(record);
}

void WorkSet::AddAmounts(RecordNumber record, const RowAmounts& amounts) {
  using Form = RowAmounts::Form;
  if (amounts.any_exact || (*FlagsOf(record) & kFine) != 0) {
    AddFinely(record, amounts);
    return;
  }
  // The usual amounts: counts of the columns' units added to the counts of the sums.
  std::array<std::int64_t, kMoneyCount> sums;
  std::uint8_t changed = 0;
  for (std::size_t i = 0; i < kMoneyCount; ++i) {
    sums[i] = SumUnits(record, i);
    if (amounts.form[i] == Form::kNone || !money_[i]) continue;
    changed = static_cast<std::uint8_t>(changed | 1u << i);
    if (amounts.form[i] == Form::kBlank) continue;
    const std::int64_t sum = sums[i] + amounts.units[i];
    if (!money_[i]->units.Fits(sum)) {
      FailSum(record, i, tables::Decimal::FromUnits(sum, money_[i]->decimals));
    }
    sums[i] = sum;
  }
  // Nothing is kept of a row whose sum failed: the sums change only now.
  for (std::size_t i = 0; i < kMoneyCount; ++i) SetSumUnits(record, i, sums[i]);
  *FlagsOf(record) = static_cast<std::uint8_t>(*FlagsOf(record) | changed);
}

void WorkSet::AddFinely(RecordNumber record, const RowAmounts& amounts) {
  using Form = RowAmounts::Form;
  std::array<std::int64_t, kMoneyCount> sums;
  std::uint8_t changed = 0;
  FineSums& fine = fine_[record];
  FineSums fine_after = fine;
  for (std::size_t i = 0; i < kMoneyCount; ++i) {
    sums[i] = SumUnits(record, i);
    if (amounts.form[i] == Form::kNone || !money_[i]) continue;
    changed = static_cast<std::uint8_t>(changed | 1u << i);
    if (!fine[i] && amounts.form[i] != Form::kExact) {
      if (amounts.form[i] == Form::kBlank) continue;
      const std::int64_t sum = sums[i] + amounts.units[i];
      if (!money_[i]->units.Fits(sum)) {
        FailSum(record, i, tables::Decimal::FromUnits(sum, money_[i]->decimals));
      }
      sums[i] = sum;
      continue;
    }
    // A sum with finer digits than its column is held exactly, and rounded only when written.
    const int decimals = money_[i]->decimals;
    tables::Decimal sum = fine[i] ? *fine[i] : tables::Decimal::FromUnits(sums[i], decimals);
    const tables::Decimal amount = amounts.form[i] == Form::kExact ? amounts.exact[i]
                                   : amounts.form[i] == Form::kUnits
                                       ? tables::Decimal::FromUnits(amounts.units[i], decimals)
                                       : tables::Decimal();
    AddExact(record, i, amount, &sum, &sums[i]);
    fine_after[i] = sum;
  }
  for (std::size_t i = 0; i < kMoneyCount; ++i) SetSumUnits(record, i, sums[i]);
  fine = fine_after;
  *FlagsOf(record) = static_cast<std::uint8_t>(*FlagsOf(record) | changed | kFine);
}

void WorkSet::AddExact(RecordNumber record, std::size_t money, const tables::Decimal& amount,
                       tables::Decimal* sum, std::int64_t* units) {
  const int decimals = money_[money]->decimals;
  tables::Decimal rounded;
  try {
    *sum += amount;
    rounded = sum->Rounded(decimals);
  } catch (const tables::ValueError&) {
    FailLongSum(money);
  }
  if (!UnitsAt(rounded, decimals, units) || !money_[money]->units.Fits(*units)) {
    FailSum(record, money, rounded);
  }
}

void WorkSet::FailSum(RecordNumber record, std::size_t money, const tables::Decimal& sum) {
  // The run ends. The work table gets the sums merged so far, and the table itself says why
  // this one does not fit, naming the column and the record.
  WriteSums();
  work_.GoTo(record);
  work_.Edit();
  fields_[report::kMoneyColumns[money]].SetDecimal(sum);
  work_.Cancel();
  throw tables::TableError("the sum " + sum.Text() + " of column '" +
                               std::string(report::ColumnName(report::kMoneyColumns[money])) +
                               "' does not fit its width",
                           {platform::FailureKind::kValueDoesNotFit, work_.FilePath(),
                            report::ColumnName(report::kMoneyColumns[money])});
}

void WorkSet::FailLongSum(std::size_t money) {
  WriteSums();
  const char* name = report::ColumnName(report::kMoneyColumns[money]);
  throw tables::TableError(
      std::string("a sum of column '") + name + "' is too large to be added up exactly",
      {platform::FailureKind::kValueDoesNotFit, work_.FilePath(), name});
}

void WorkSet::WriteSums() {
  work_.Cancel();
  for (std::size_t record = 0; record < count_; ++record) {
    const auto number = static_cast<RecordNumber>(record);
    std::uint8_t* flags = FlagsOf(number);
    const std::uint8_t changed = static_cast<std::uint8_t>(*flags & kChangedBits);
    if (changed == 0) continue;
    work_.GoTo(number);
    work_.Edit();
    for (std::size_t i = 0; i < kMoneyCount; ++i) {
      if ((changed & (1u << i)) != 0) {
        fields_[report::kMoneyColumns[i]].SetUnits(SumUnits(number, i));
      }
    }
    work_.Post();
    *flags = static_cast<std::uint8_t>(*flags & ~kChangedBits);
  }
}

}  // namespace merge
