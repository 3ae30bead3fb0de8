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
  whole_kinds = kind.definition().type == 'N' && kind.definition().decimals == 0;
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
  for (RecordNumber r = HeadOf(key); r != kNone; r = records_[r].next) records->push_back(r);
  if (!layout_.NoDismissalDate(key)) {
    probe_.assign(key);
    std::memset(probe_.data() + layout_.dismissal_date.at, ' ', layout_.dismissal_date.width);
    for (RecordNumber r = HeadOf(probe_); r != kNone; r = records_[r].next) records->push_back(r);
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
    records_[record].next = kNone;
    if (++used_ * 2 > slots_.size()) Grow();
    return;
  }
  // Records mostly join a key after those already under it; a record that changed its key may
  // come before some.
  RecordNumber* link = &slot.head;
  while (*link != kNone && *link < record) link = &records_[*link].next;
  records_[record].next = *link;
  *link = record;
}

void WorkSet::Unlink(RecordNumber record) {
  const std::string_view key = KeyOf(record);
  std::size_t at = SlotOf(key, Hash(key));
  RecordNumber* link = &slots_[at].head;
  while (*link != record) link = &records_[*link].next;
  *link = records_[record].next;
  records_[record].next = kNone;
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

void WorkSet::TakeAmounts(Record* record, std::string_view stored) const {
  for (std::size_t i = 0; i < money_.size(); ++i) {
    if (!money_[i]) continue;
    const Money& money = *money_[i];
    const char* field = stored.data() + money.offset;
    std::int64_t units = 0;
    // A sum the table wrote reads on its digits, a blank one as 0; anything else through its
    // value, from the record just posted, which is the current one.
    if (!money.units.Read(field, &units) && !tables::AllBlanks(field, money.width) &&
        !UnitsOf(fields_[report::kMoneyColumns[i]].AsDecimal().Rounded(money.decimals), &units)) {
      throw tables::TableError("the sum of column '" +
                               std::string(report::ColumnName(report::kMoneyColumns[i])) +
                               "' of the work table is too large to add to");
    }
    record->units[i] = units;
  }
}

void WorkSet::AddRecord(RecordNumber record, std::string_view stored) {
  if (record >= records_.size()) {
    records_.resize(std::size_t{record} + 1);
    keys_.resize(records_.size() * layout_.length);
  }
  Record& added = records_[record];
  added = Record();
  TakeAmounts(&added, stored);
  added.kind_two = !layout_.kind_two.empty() &&
                   tables::SameBytes(PartIn(stored, layout_.income_kind), layout_.kind_two);
  std::string key;
  layout_.KeyOfRecord(stored, &key);
  std::memcpy(keys_.data() + std::size_t{record} * layout_.length, key.data(), layout_.length);
  Link(record);
}

void WorkSet::Rekey(RecordNumber record, std::string_view stored) {
  std::string key;
  layout_.KeyOfRecord(stored, &key);
  records_[record].kind_two =
      !layout_.kind_two.empty() &&
      tables::SameBytes(PartIn(stored, layout_.income_kind), layout_.kind_two);
  if (tables::SameBytes(key, KeyOf(record))) return;
  Unlink(record);
  std::memcpy(keys_.data() + std::size_t{record} * layout_.length, key.data(), layout_.length);
  Link(record);
}

void WorkSet::Add(RecordNumber record, const Amounts& amounts) {
  Record& sums = records_[record];
  std::array<std::int64_t, report::kMoneyColumns.size()> added = sums.units;
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    if (!amounts[i] || !money_[i]) continue;
    const std::int64_t sum = added[i] + *amounts[i];
    if (!money_[i]->units.Fits(sum)) {
      // The run ends. The work table gets the sums merged so far, and the table itself says
      // why this one does not fit, naming the column and the record.
      WriteInto();
      work_.GoTo(record);
      work_.Edit();
      fields_[report::kMoneyColumns[i]].SetDecimal(
          tables::Decimal::FromUnits(added[i], money_[i]->decimals) +
          tables::Decimal::FromUnits(*amounts[i], money_[i]->decimals));
      work_.Cancel();
      throw tables::TableError("the sum of column '" +
                               std::string(report::ColumnName(report::kMoneyColumns[i])) +
                               "' does not fit its width");
    }
    added[i] = sum;
  }
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    if (amounts[i] && money_[i]) sums.changed = static_cast<std::uint8_t>(sums.changed | 1u << i);
  }
  sums.units = added;
}

void WorkSet::WriteInto() {
  work_.Cancel();
  for (std::size_t record = 0; record < records_.size(); ++record) {
    Record& sums = records_[record];
    if (sums.changed == 0) continue;
    work_.GoTo(static_cast<RecordNumber>(record));
    work_.Edit();
    for (std::size_t i = 0; i < money_.size(); ++i) {
      if ((sums.changed & (1u << i)) != 0) {
        fields_[report::kMoneyColumns[i]].SetUnits(sums.units[i]);
      }
    }
    work_.Post();
    sums.changed = 0;
  }
}

}  // namespace merge
