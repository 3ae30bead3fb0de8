#include "merge/work_set.h"

#include <algorithm>
#include <cstring>

#include "tables/bytes.h"
#include "tables/table_error.h"
#include "tables/value.h"

namespace merge {
namespace {

KeyLayout::Part PartOf(const tables::Field& field, std::size_t* at) {
  const tables::FieldDef& column = field.definition();
  KeyLayout::Part part;
  part.at = *at;
  part.offset = static_cast<std::size_t>(column.offset);
  part.width = static_cast<std::size_t>(column.width);
  *at += part.width;
  return part;
}

std::string StoredInteger(const tables::Field& kind, std::int64_t value) {
  std::string stored;
  if (!kind.StoredForm(tables::Value::Integer(value), &stored)) stored.clear();
  return stored;
}

std::string_view PartIn(std::string_view record, const KeyLayout::Part& part) {
  return record.substr(part.offset, part.width);
}

// True when a work record's stored bytes hold income kind 2.
bool StoresKindTwo(const KeyLayout& layout, std::string_view record) {
  return !layout.kind_two.empty() &&
         tables::SameBytes(PartIn(record, layout.income_kind), layout.kind_two);
}

}  // namespace

bool UnitsOf(const tables::Decimal& value, std::int64_t* units) {
  std::uint64_t magnitude = 0;
  if (!value.SmallMagnitude(&magnitude) || magnitude > std::uint64_t{1} << 62) return false;
  *units = value.negative() ? -static_cast<std::int64_t>(magnitude)
                            : static_cast<std::int64_t>(magnitude);
  return true;
}

KeyLayout::KeyLayout(ReportFields& work) {
  std::size_t at = 0;
  const tables::Field kind = work[Column::kOZN_DOX];
  income_kind = PartOf(kind, &at);
  benefit_code = PartOf(work[Column::kOZN_PILG], &at);
  hire_date = PartOf(work[Column::kD_PRIYN], &at);
  tin = PartOf(work[Column::kTIN], &at);
  dismissal_date = PartOf(work[Column::kD_ZVILN], &at);
  length = at;
  kind_one = StoredInteger(kind, 1);
  kind_two = StoredInteger(kind, 2);
  kind_22 = StoredInteger(kind, 22);
  whole_kinds = tables::HoldsNumberText(kind.definition()) && kind.definition().decimals == 0;
}

void KeyLayout::Put(const Part& part, std::string_view stored, std::string* key) const {
  if (&part == &tin) {
    PutTin(stored, key);
  } else if (&part == &income_kind) {
    PutKind(stored, key);
  } else {
    PutBytes(part, stored, key);
  }
}

void KeyLayout::KeyOfRecord(std::string_view record, std::string* key) const {
  key->resize(length);
  Put(income_kind, PartIn(record, income_kind), key);
  Put(benefit_code, PartIn(record, benefit_code), key);
  Put(hire_date, PartIn(record, hire_date), key);
  Put(tin, PartIn(record, tin), key);
  const std::string_view dismissal = PartIn(record, dismissal_date);
  // A record without a dismissal date takes a row's; blanks and control characters are none.
  if (tables::AllBlankOrControl(dismissal)) {
    std::memset(key->data() + dismissal_date.at, ' ', dismissal_date.width);
  } else {
    Put(dismissal_date, dismissal, key);
  }
}

bool KeyLayout::NoDismissalDate(std::string_view key) const {
  return tables::AllBlanks(key.data() + dismissal_date.at, dismissal_date.width);
}

WorkSet::WorkSet(tables::Table& work, ReportFields& fields)
    : work_(work), fields_(fields), layout_(fields) {
  for (std::size_t i = 0; i < report::kMoneyColumns.size(); ++i) {
    const int position = work.FindField(report::ColumnName(report::kMoneyColumns[i]));
    if (position < 0) continue;
    const tables::FieldDef& column = work.FieldAt(position).definition();
    money_[i].emplace(Money{static_cast<std::size_t>(column.offset),
                            static_cast<std::size_t>(column.width),
                            tables::StoredUnits(column.width, column.decimals), column.decimals});
  }
  slots_.resize(1024);
  probe_.resize(layout_.length);
  units_at_ = (layout_.length + 1 + 7) / 8 * 8;
  stride_ = units_at_ + 8 * report::kMoneyColumns.size();
}

std::uint64_t WorkSet::Hash(std::string_view key) {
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

RecordNumber WorkSet::HeadOf(std::string_view key) const {
  return slots_[SlotOf(key, Hash(key))].head;
}

std::optional<RecordNumber> WorkSet::Find(const std::string& key) {
  RecordNumber found = HeadOf(key);
  if (!layout_.NoDismissalDate(key)) {
    // Records without a dismissal date take the row too; the first of either comes first.
    probe_.assign(key);
    std::memset(probe_.data() + layout_.dismissal_date.at, ' ', layout_.dismissal_date.width);
    const RecordNumber undated = HeadOf(probe_);
    if (undated < found) found = undated;
  }
  if (found == kNone) return std::nullopt;
  return found;
}

void WorkSet::FindAll(const std::string& key, std::vector<RecordNumber>* records) {
  records->clear();
  for (RecordNumber r = HeadOf(key); r != kNone; r = next_[r]) records->push_back(r);
  if (!layout_.NoDismissalDate(key)) {
    probe_.assign(key);
    std::memset(probe_.data() + layout_.dismissal_date.at, ' ', layout_.dismissal_date.width);
    for (RecordNumber r = HeadOf(probe_); r != kNone; r = next_[r]) records->push_back(r);
  }
  std::sort(records->begin(), records->end());
}

void WorkSet::Link(RecordNumber record) {
  const std::string_view key = KeyOf(record);
  const std::uint64_t hash = Hash(key);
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
  std::size_t at = SlotOf(key, Hash(key));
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
    const std::size_t home = Hash(KeyOf(slots_[next].head)) & mask;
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
    slots_[SlotOf(KeyOf(slot.head), Hash(KeyOf(slot.head)))] = slot;
  }
}

void WorkSet::TakeAmounts(RecordNumber record, std::string_view stored) {
  for (std::size_t i = 0; i < money_.size(); ++i) {
    if (!money_[i]) continue;
    const Money& money = *money_[i];
    const char* field = stored.data() + money.offset;
    std::int64_t units = 0;
    // A sum the table wrote reads on its digits, a blank one as 0; anything else through its
    // value, from the record just posted, which is the current one.
    if (!money.units.Read(field, &units) && !tables::AllBlanks(field, money.width) &&
        !merge::UnitsOf(fields_[report::kMoneyColumns[i]].AsDecimal().Rounded(money.decimals),
                        &units)) {
      throw tables::TableError("the sum of column '" +
                               std::string(report::ColumnName(report::kMoneyColumns[i])) +
                               "' of the work table is too large to add to");
    }
    SetUnitsOf(record, i, units);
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

void WorkSet::AddRecord(RecordNumber record, std::string_view stored) {
  Reserve(std::size_t{record} + 1);
  TakeAmounts(record, stored);
  std::string key;
  layout_.KeyOfRecord(stored, &key);
  std::memcpy(EntryOf(record), key.data(), layout_.length);
  *FlagsOf(record) = StoresKindTwo(layout_, stored) ? kKindTwo : 0;
  Link(record);
}

void WorkSet::Rekey(RecordNumber record, std::string_view stored) {
  std::string key;
  layout_.KeyOfRecord(stored, &key);
  std::uint8_t* flags = FlagsOf(record);
  *flags = static_cast<std::uint8_t>((*flags & ~kKindTwo) |
                                     (StoresKindTwo(layout_, stored) ? kKindTwo : 0));
  if (tables::SameBytes(key, KeyOf(record))) return;
  Unlink(record);
  std::memcpy(EntryOf(record), key.data(), layout_.length);
  Link(record);
}

void WorkSet::Add(RecordNumber record, Amounts* amounts) {
  if (amounts->any_exact) CountExact(record, amounts);
  std::array<std::int64_t, report::kMoneyColumns.size()> added{};
  std::uint8_t changed = 0;
  for (std::size_t i = 0; i < added.size(); ++i) {
    added[i] = UnitsOf(record, i);
    if (amounts->form[i] == AmountForm::kNone || !money_[i]) continue;
    const std::int64_t sum = added[i] + amounts->units[i];
    if (!money_[i]->units.Fits(sum)) {
      FailSum(record, i, tables::Decimal::FromUnits(sum, money_[i]->decimals));
    }
    added[i] = sum;
    changed = static_cast<std::uint8_t>(changed | 1u << i);
  }
  for (std::size_t i = 0; i < added.size(); ++i) SetUnitsOf(record, i, added[i]);
  *FlagsOf(record) = static_cast<std::uint8_t>(*FlagsOf(record) | changed);
}

void WorkSet::CountExact(RecordNumber record, Amounts* amounts) {
  for (std::size_t i = 0; i < money_.size(); ++i) {
    if (amounts->form[i] != AmountForm::kExact) continue;
    amounts->form[i] = AmountForm::kUnits;
    if (!money_[i]) continue;
    // What the amount adds is what the sum becomes, rounded to the column's decimals, less what
    // it was: a whole count of units.
    const std::int64_t before = UnitsOf(record, i);
    const int decimals = money_[i]->decimals;
    const tables::Decimal sum = tables::Decimal::FromUnits(before, decimals) + amounts->exact[i];
    std::int64_t after = 0;
    if (!merge::UnitsOf(sum.Rounded(decimals), &after)) FailSum(record, i, sum);
    amounts->units[i] = after - before;
  }
  amounts->any_exact = false;
}

void WorkSet::FailSum(RecordNumber record, std::size_t money, const tables::Decimal& sum) {
  // The run ends. The work table gets the sums merged so far, and the table itself says why
  // this one does not fit, naming the column and the record.
  WriteInto();
  work_.GoTo(record);
  work_.Edit();
  fields_[report::kMoneyColumns[money]].SetDecimal(sum);
  work_.Cancel();
  throw tables::TableError("the sum of column '" +
                           std::string(report::ColumnName(report::kMoneyColumns[money])) +
                           "' does not fit its width");
}

void WorkSet::WriteInto() {
  work_.Cancel();
  for (std::size_t record = 0; record < count_; ++record) {
    const auto number = static_cast<RecordNumber>(record);
    std::uint8_t* flags = FlagsOf(number);
    const std::uint8_t changed = static_cast<std::uint8_t>(*flags & ~kKindTwo);
    if (changed == 0) continue;
    work_.GoTo(number);
    work_.Edit();
    for (std::size_t i = 0; i < money_.size(); ++i) {
      if ((changed & (1u << i)) != 0) {
        fields_[report::kMoneyColumns[i]].SetUnits(UnitsOf(number, i));
      }
    }
    work_.Post();
    *flags = static_cast<std::uint8_t>(*flags & kKindTwo);
  }
}

}  // namespace merge
