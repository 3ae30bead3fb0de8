/*
 * Opens a table file, keeps all its records in memory and writes them back whole on Flush or
 * Close. OpenFile reads the file's bytes, parses the layout and adopts the bytes as the record
 * area. Appends and edits work on a pending copy of one record, and Post copies it into the area.
 * Navigation uses a view: the numbers of the visible records, in file order or key order,
 * optionally filtered, built lazily and invalidated by changes. current_ is a record number or one
 * of the sentinels kPendingFirst and kNoRecord. Field objects read and write the current or
 * pending record through the table and turn codec ValueErrors into TableErrors with context.
 */
#include "tables/table.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "tables/bytes.h"
#include "tables/column_moves.h"
#include "tables/field_codec.h"
#include "tables/table_error.h"

namespace tables {

// ---------------------------------------------------------------------------------------------
// Field

template <typename Convert>
auto Table::Converting(int position, Conversion conversion, Convert&& convert) const {
  // FailConversion throws on every path, so the only value ever returned is convert's own, and the
  // return type is deduced from it.
  try {
    return convert();
  } catch (const ValueError& error) {
    FailConversion(position, conversion, error.what());
  }
}

const FieldDef& Field::definition() const {
  return table_->layout_.fields[static_cast<std::size_t>(index_)];
}

const std::string& Field::name() const { return definition().name; }

Value Field::AsValue() const {
  const char* record = table_->ReadableRecordOrNull("read a column");
  // With no record to read, the field reads as an empty Value instead of failing.
  if (record == nullptr) return Value();
  return table_->Converting(index_, Table::Conversion::kRead,
                            [&] { return DecodeField(definition(), record, table_->code_page()); });
}

std::string Field::AsString() const {
  const char* record = table_->ReadableRecordOrNull("read a column");
  if (record == nullptr) return std::string();
  return table_->Converting(index_, Table::Conversion::kRead,
                            [&] { return ReadText(definition(), record, table_->code_page()); });
}

std::int64_t Field::AsInteger() const {
  const char* record = table_->ReadableRecordOrNull("read a column");
  if (record == nullptr) return 0;
  return table_->Converting(index_, Table::Conversion::kRead,
                            [&] { return ReadInteger(definition(), record); });
}

Decimal Field::AsDecimal() const {
  const char* record = table_->ReadableRecordOrNull("read a column");
  if (record == nullptr) return Decimal();
  // A stored decimal that ReadDecimal yields no value for reads as a default Decimal, not as an
  // error.
  return table_->Converting(index_, Table::Conversion::kRead,
                            [&] { return ReadDecimal(definition(), record).value_or(Decimal()); });
}

void Field::SetValue(const Value& value) {
  const FieldDef& field = definition();
  char* record = table_->WritableRecord(field);
  table_->Converting(index_, Table::Conversion::kWrite,
                     [&] { EncodeField(field, value, record, table_->code_page()); });
}

// Returns false when the value cannot be stored exactly; a value the codec rejects outright throws
// with the kHold message instead.
bool Field::StoredForm(const Value& value, std::string* stored) const {
  const FieldDef& field = definition();
  // The codec writes a field at its offset in a record; the scratch record is just that long.
  stored->assign(static_cast<std::size_t>(field.offset + field.width), ' ');
  const bool exact = table_->Converting(index_, Table::Conversion::kHold, [&] {
    return EncodeFieldExactly(field, value, stored->data(), table_->code_page());
  });
  if (!exact) return false;
  // Example: offset 10 and width 5 give a 15-byte scratch record, the codec writes bytes 10 to 14,
  // and erasing the first 10 leaves exactly the 5 stored bytes.
  stored->erase(0, static_cast<std::size_t>(field.offset));
  return true;
}

// The raw column bytes, padding included, exactly width bytes long; empty when there is no record
// to read.
std::string_view Field::Stored() const {
  const FieldDef& field = definition();
  const char* record = table_->ReadableRecordOrNull("read a column");
  if (record == nullptr) return std::string_view();
  return std::string_view(record + field.offset, static_cast<std::size_t>(field.width));
}

void Field::SetDecimal(const Decimal& value) {
  const FieldDef& field = definition();
  char* record = table_->WritableRecord(field);
  table_->Converting(index_, Table::Conversion::kWrite, [&] {
    CodecOf(field).WriteDecimal(field, value, record + field.offset, table_->code_page());
  });
}

void Field::SetUnits(std::int64_t units) {
  const FieldDef& field = definition();
  // The codec may write the scaled units directly; when it returns false, the value goes through a
  // Decimal with the column's decimal places.
  if (CodecOf(field).WriteUnits(field, units, table_->WritableRecord(field) + field.offset)) {
    return;
  }
  SetDecimal(Decimal::FromUnits(units, field.decimals));
}

void Field::SetInteger(std::int64_t value) {
  const FieldDef& field = definition();
  // Whole numbers (counters, codes) are written straight: no Value round trip.
  char* record = table_->WritableRecord(field);
  table_->Converting(index_, Table::Conversion::kWrite, [&] {
    CodecOf(field).WriteInteger(field, value, record + field.offset, table_->code_page());
  });
}

void Field::SetString(const std::string& value) { SetValue(Value::Text(value)); }

void Field::Clear() {
  const FieldDef& field = definition();
  ClearField(field, table_->WritableRecord(field));
}

// ---------------------------------------------------------------------------------------------
// Table: settings and lifetime

Table::Table(std::string component_name) : component_name_(std::move(component_name)) {}

Table::~Table() {
  try {
    Close();
  } catch (...) {
    // A destructor must not throw; Close has released the file already.
  }
}

void Table::RequireClosed(const char* setting) const {
  // Every setter below refuses an open table, so directory, name, sharing, index and digest hold
  // for the whole time the file is open.
  if (active()) Fail(std::string("cannot change the ") + setting + " of an open table");
}

void Table::SetDirectory(const std::string& directory) {
  RequireClosed("directory");
  directory_ = directory;
}

void Table::SetFileName(const std::string& file_name) {
  RequireClosed("file name");
  file_name_ = file_name;
}

void Table::SetExclusive(bool exclusive) {
  RequireClosed("exclusive setting");
  exclusive_ = exclusive;
}

void Table::SetReadOnly(bool read_only) {
  RequireClosed("read-only setting");
  read_only_setting_ = read_only;
}

void Table::SetIndexName(const std::string& index_name) {
  RequireClosed("index");
  index_name_ = index_name;
}

void Table::SetKeepDigest(bool keep_digest) {
  RequireClosed("digest setting");
  keep_digest_ = keep_digest;
}

// False when no file is open, whatever the setting says.
bool Table::read_only() const { return file_ && (read_only_setting_ || file_->read_only()); }

void Table::Fail(const std::string& what, platform::FailureFacts facts) const {
  if (facts.file.empty()) facts.file = FilePath();
  throw TableError(component_name_ + " '" + FilePath() + "': " + what, std::move(facts));
}

void Table::FailNotOpen(const char* operation) const {
  const TableError error(
      component_name_ + " '" + FilePath() + "': cannot " + operation + ": the table is not open",
      {platform::FailureKind::kNotOpen, FilePath()});
  // When an earlier Open failed, the "not open" error is thrown with that failure nested inside
  // it, so the real cause can be retrieved with std::rethrow_if_nested.
  if (!open_failure_) throw error;
  // The table is closed because opening it failed: that failure is the cause the user needs.
  try {
    std::rethrow_exception(open_failure_);
  } catch (...) {
    std::throw_with_nested(error);
  }
}

void Table::RequireWritable(const char* operation) const {
  RequireOpen(operation);
  if (read_only()) {
    Fail(std::string("cannot ") + operation + ": the file is read-only",
         {platform::FailureKind::kFileReadOnly});
  }
}

platform::FailureFacts Table::FieldFacts(int position, platform::FailureKind kind) const {
  platform::FailureFacts facts{kind, FilePath(),
                               layout_.fields[static_cast<std::size_t>(position)].name};
  // Record numbers are 1-based for people. While browsing, only a real current record is reported,
  // meaning one below the sentinels.
  if (state_ == State::kEdit) {
    facts.record = edit_record_ + 1;
  } else if (state_ == State::kBrowse && current_ < kPendingFirst) {
    facts.record = current_ + 1;
  }
  return facts;
}

std::string Table::FieldContext(int position) const {
  std::string context = "column '" + layout_.fields[static_cast<std::size_t>(position)].name + "'";
  if (state_ == State::kAppend) {
    context += " of the record being appended";
  } else if (state_ == State::kEdit) {
    context += " of record " + std::to_string(edit_record_ + 1);
  } else if (current_ < kPendingFirst) {
    context += " of record " + std::to_string(current_ + 1);
  }
  return context;
}

void Table::FailConversion(int position, Conversion conversion, const char* reason) const {
  // Each Fail throws, so the kRead case never falls into kWrite; only kHold reaches the final Fail
  // after the switch.
  switch (conversion) {
    case Conversion::kRead:
      Fail(FieldContext(position) + ": " + reason,
           FieldFacts(position, platform::FailureKind::kUnreadableValue));
    case Conversion::kWrite:
      Fail("cannot write " + FieldContext(position) + ": " + reason,
           FieldFacts(position, platform::FailureKind::kValueDoesNotFit));
    case Conversion::kHold:
      break;
  }
  Fail("column '" + layout_.fields[static_cast<std::size_t>(position)].name +
           "' cannot hold the value: " + reason,
       FieldFacts(position, platform::FailureKind::kValueDoesNotFit));
}

void Table::Open() {
  // The failure is kept so that FailNotOpen can nest it; a successful Open leaves it cleared.
  open_failure_ = nullptr;
  try {
    OpenFile();
  } catch (...) {
    open_failure_ = std::current_exception();
    throw;
  }
}

void Table::OpenFile() {
  if (active()) return;
  const std::string path = FilePath();
  std::unique_ptr<platform::LockedFile> file;
  platform::FileBytes bytes;
  DbfImage image;
  std::size_t records_offset = 0;
  std::size_t records_size = 0;
  // Every step that can fail writes only locals, or layout_ for a table that stays closed. The
  // members that mark the table open are set only from file_ on, so a failed open leaves it
  // closed.
  try {
    using Sharing = platform::LockedFile::Sharing;
    // Exclusive wins over read-only; otherwise a read-only table shares the file for reading and a
    // writable one shares it fully.
    file = std::make_unique<platform::LockedFile>(
        path, exclusive_ ? Sharing::kExclusive
                         : (read_only_setting_ ? Sharing::kReading : Sharing::kShared));
    bytes = file->ReadAllBytes(keep_digest_ ? platform::LockedFile::Digest::kKeep
                                            : platform::LockedFile::Digest::kNone);
    // The file's own bytes become the record area: a large table is not copied again.
    image = ParseDbfInPlace(bytes.view(), path);
    const std::string_view records = RecordsOf(image, bytes.view());
    // The records view points into bytes, so its distance from the start of the block is the
    // offset that RecordArea::Adopt needs.
    records_offset = static_cast<std::size_t>(records.data() - bytes.data.get());
    records_size = records.size();
  } catch (const platform::OsError& error) {
    // The system's failure is about this table's file even where it did not name it.
    platform::FailureFacts facts = error.facts();
    if (facts.file.empty()) facts.file = path;
    throw TableError(component_name_ + ": " + error.what(), std::move(facts));
  } catch (const TableError& error) {
    // Whatever the reader refuses in a file's bytes makes the file no table that can be used.
    platform::FailureFacts facts = error.facts();
    // Only failures without a kind are labelled "not a table"; any kind the parser already set is
    // kept.
    if (facts.kind == platform::FailureKind::kUnknown)
      facts.kind = platform::FailureKind::kNotATable;
    throw TableError(error.what(), std::move(facts));
  }
  int index_field = -1;
  if (!index_name_.empty()) {
    // The loop does not stop at a match, so when names repeat ignoring case, the last such column
    // becomes the key.
    for (std::size_t i = 0; i < image.layout.fields.size(); ++i) {
      if (EqualsIgnoringCase(image.layout.fields[i].name, index_name_)) {
        index_field = static_cast<int>(i);
      }
    }
    if (index_field < 0) Fail("the index '" + index_name_ + "' needs a column of that name");
  }
  // The filter refers to the columns where the table keeps them; a closed table's layout is
  // nobody's concern, so a text that fails to parse here leaves nothing amiss.
  layout_ = std::move(image.layout);
  // The template for Append: every byte is a blank, then each column is written in its cleared
  // form.
  blank_record_.assign(layout_.record_length, ' ');
  for (const FieldDef& field : layout_.fields) ClearField(field, blank_record_.data());
  Filter filter;
  if (!filter_text_.empty())
    filter = Filter::Parse(filter_text_, layout_.fields, layout_.code_page, path);

  file_ = std::move(file);
  opened_stamp_ = file_->stamp();
  label_ = path;
  records_.Adopt(std::move(bytes), records_offset, records_size);
  record_count_ = image.record_count;
  deleted_count_ = image.deleted_count;
  dirty_ = false;
  filter_ = std::move(filter);
  has_filter_ = !filter_text_.empty();
  index_field_ = index_field;
  state_ = State::kBrowse;
  pending_.clear();
  BuildIndex();
  InvalidateView();
  // The first record is looked up only when navigation or a read first needs it, so opening never
  // builds the view.
  current_ = kPendingFirst;
}

void Table::Close() {
  open_failure_ = nullptr;
  if (!active()) return;
  // A pending append or edit is dropped, not posted.
  state_ = State::kBrowse;
  pending_.clear();
  std::string failure;
  platform::FailureFacts failure_facts;
  // Only OsError from the write-back is caught. It is reported after the file and memory are
  // released, so the table ends closed either way.
  if (dirty_ && !read_only()) {
    try {
      WriteBack();
    } catch (const platform::OsError& error) {
      failure = error.what();
      failure_facts = error.facts();
    }
  }
  file_.reset();
  records_.Release();
  index_order_.clear();
  index_order_valid_ = false;
  view_.clear();
  view_valid_ = false;
  current_ = kNoRecord;
  dirty_ = false;
  if (!failure.empty()) Fail("the table could not be written back: " + failure, failure_facts);
}

void Table::Flush() {
  if (!active() || !dirty_ || read_only()) return;
  try {
    WriteBack();
  } catch (const platform::OsError& error) {
    Fail(std::string("the table could not be written back: ") + error.what(), error.facts());
  }
  // Reached only on success, since Fail throws; a failed write leaves the table dirty so a later
  // Flush or Close tries again.
  dirty_ = false;
}

void Table::WriteBack() {
  // In pieces: a large table is not copied into one buffer to be written.
  const std::string header = SerializeHeader(layout_, record_count_, platform::Now());
  const char end_mark = kEndOfFileMark;
  file_->ReplaceContents({header, records_.view(), std::string_view(&end_mark, 1)});
}

void Table::Create(const std::string& path, const std::vector<FieldSpec>& columns,
                   std::uint8_t code_page_byte) {
  const DbfLayout layout = NewLayout(columns, code_page_byte);
  // Writes a header with zero records and no data; the table is not opened.
  platform::WriteWholeFile(path, SerializeDbf(layout, 0, std::string_view(), platform::Now()));
}

// ---------------------------------------------------------------------------------------------
// Records and the index

const char* Table::RecordAt(std::uint32_t record) const {
  return records_.data() + static_cast<std::size_t>(record) * layout_.record_length;
}

char* Table::MutableRecordAt(std::uint32_t record) {
  return records_.data() + static_cast<std::size_t>(record) * layout_.record_length;
}

// The first byte of each record is its deletion flag.
bool Table::IsDeleted(std::uint32_t record) const { return RecordAt(record)[0] == kDeletedFlag; }

std::string_view Table::KeyOf(const char* record) const {
  const FieldDef& field = layout_.fields[static_cast<std::size_t>(index_field_)];
  return StoredText(field, record);
}

void Table::BuildIndex() {
  // The key order is only marked stale here; IndexOrder sorts it when a view first needs it.
  index_order_.clear();
  index_order_valid_ = false;
}

bool Table::IndexOrderBefore(std::uint32_t a, std::uint32_t b) const {
  const int order = KeyOf(RecordAt(a)).compare(KeyOf(RecordAt(b)));
  // The same order as the sort in IndexOrder, key bytes first and record number for ties, so
  // Relocate can binary-search the view with it.
  return order < 0 || (order == 0 && a < b);
}

const std::vector<std::uint32_t>& Table::IndexOrder() {
  if (!index_order_valid_) {
    // The keys are taken out once, not twice per comparison, with their first eight bytes as a
    // number that compares as the bytes do: most comparisons end there.
    struct Keyed {
      std::uint64_t head;
      std::string_view key;
      std::uint32_t record;
    };
    std::vector<Keyed> keyed;
    // Deleted records are skipped, so the live count is exactly what is needed.
    keyed.reserve(record_count_ - deleted_count_);
    for (std::uint32_t r = 0; r < record_count_; ++r) {
      if (IsDeleted(r)) continue;
      const std::string_view key = KeyOf(RecordAt(r));
      std::uint64_t head = 0;
      for (std::size_t i = 0; i < 8; ++i) {
        // Big-endian with zero padding. Example: key "AB" gives 0x4142000000000000, so comparing
        // heads compares the first eight bytes as the key comparison does.
        head = (head << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
      }
      keyed.push_back({head, key, r});
    }
    // Byte order of the key text: the same order for every code page, and what a person
    // expects for codes made of digits; ties in record order.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      if (a.head != b.head) return a.head < b.head;
      // Equal heads mean equal first eight bytes, so only then is the full text compared.
      const int order = a.key.compare(b.key);
      return order < 0 || (order == 0 && a.record < b.record);
    });
    index_order_.clear();
    index_order_.reserve(keyed.size());
    for (const Keyed& entry : keyed) index_order_.push_back(entry.record);
    index_order_valid_ = true;
  }
  return index_order_;
}

// ---------------------------------------------------------------------------------------------
// What navigation sees

void Table::InvalidateView() {
  view_valid_ = false;
  view_.clear();
}

bool Table::Examine(std::uint32_t record) {
  try {
    return filter_.Matches(RecordAt(record));
  } catch (const ValueError& error) {
    Fail("record " + std::to_string(record + 1) + " cannot be checked against the filter \"" +
         filter_text_ + "\": " + error.what());
  }
}

const std::vector<std::uint32_t>& Table::View() {
  if (view_valid_) return view_;
  // The filter applies only when it is both switched on and non-empty.
  const bool filtering = filtered_ && has_filter_;
  std::vector<std::uint32_t> base;
  if (index_field_ >= 0) {
    // The key order is copied, so a filter can build view_ without disturbing the cached order.
    base = IndexOrder();
  } else {
    base.reserve(record_count_ - deleted_count_);
    for (std::uint32_t r = 0; r < record_count_; ++r) {
      if (!IsDeleted(r)) base.push_back(r);
    }
  }
  if (filtering) {
    view_.clear();
    for (std::uint32_t r : base) {
      if (Examine(r)) view_.push_back(r);
    }
  } else {
    view_ = std::move(base);
  }
  view_valid_ = true;
  // Every rebuild finds the current record again, so position_ always matches view_.
  Relocate();
  return view_;
}

// After the view was rebuilt, finds the current record in it again. The view is sorted (by
// record number, or by key then record number), so a binary search finds the record or, when
// it is no longer visible, the record that follows it.
void Table::Relocate() {
  if (current_ == kPendingFirst) {
    position_ = 0;
    current_ = view_.empty() ? kNoRecord : view_[0];
    return;
  }
  if (current_ == kNoRecord) {
    position_ = 0;
    return;
  }
  // lower_bound returns the target itself when it is visible, or else the first visible record
  // ordered after it.
  const std::uint32_t target = current_;
  auto at = index_field_ >= 0 ? std::lower_bound(view_.begin(), view_.end(), target,
                                                 [this](std::uint32_t a, std::uint32_t b) {
                                                   return IndexOrderBefore(a, b);
                                                 })
                              : std::lower_bound(view_.begin(), view_.end(), target);
  if (view_.empty()) {
    current_ = kNoRecord;
    position_ = 0;
    return;
  }
  // Example: in file order with view [2, 5, 9], current record 7 moves to 9, and current record 12
  // moves to the last entry, 9.
  if (at == view_.end()) --at;
  position_ = static_cast<std::size_t>(at - view_.begin());
  current_ = *at;
}

const char* Table::FirstReadableRecord() {
  // Resolves a pending first record by building the view; the result is null when nothing is
  // visible.
  if (current_ == kPendingFirst) View();
  if (current_ == kNoRecord) return nullptr;
  return RecordAt(current_);
}

void Table::FailNotWritable(const FieldDef& field) const {
  RequireOpen("write a column");
  Fail("cannot write column '" + field.name + "': no record is being appended or edited");
}

// ---------------------------------------------------------------------------------------------
// Operations

void Table::Empty() {
  // Drops any pending record and keeps the area's memory; the file changes only on Flush or Close.
  RequireWritable("empty the table");
  state_ = State::kBrowse;
  pending_.clear();
  records_.Clear();
  record_count_ = 0;
  deleted_count_ = 0;
  index_order_.clear();
  index_order_valid_ = false;
  InvalidateView();
  current_ = kNoRecord;
  dirty_ = true;
}

std::int64_t Table::RecordCount() {
  RequireOpen("count the records");
  // With a filter on, the count is the size of the view, which may build it and evaluate every
  // record.
  if (filtered_ && has_filter_) return static_cast<std::int64_t>(View().size());
  return static_cast<std::int64_t>(record_count_ - deleted_count_);
}

void Table::PostPending() {
  // Any pending append or edit is posted before navigation, so moving away never loses it
  // silently.
  if (state_ != State::kBrowse) Post();
}

void Table::First() {
  RequireOpen("move to the first record");
  PostPending();
  current_ = kPendingFirst;
  // When the view is not built yet, current_ stays pending and View resolves it later.
  if (view_valid_) Relocate();
}

void Table::Next() {
  RequireOpen("move to the next record");
  PostPending();
  View();
  if (current_ == kNoRecord) return;
  // At the last visible record Next stays there; there is no end-of-table state here.
  if (position_ + 1 < view_.size()) current_ = view_[++position_];
}

void Table::Append() {
  RequireWritable("append a record");
  PostPending();
  // The new record lives only in pending_ until Post appends it to the area.
  pending_ = blank_record_;
  state_ = State::kAppend;
}

void Table::Edit() {
  RequireWritable("edit a record");
  // A second Edit keeps the changes already pending instead of reloading the record.
  if (state_ == State::kEdit) return;
  PostPending();
  if (current_ == kPendingFirst) View();
  if (current_ == kNoRecord) Fail("cannot edit: there is no current record");
  // edit_record_ remembers which record Post must overwrite.
  pending_.assign(RecordAt(current_), layout_.record_length);
  edit_record_ = current_;
  state_ = State::kEdit;
}

void Table::Cancel() {
  RequireOpen("cancel a record");
  // Cancel needs no write access, and neither the area nor the view changes.
  state_ = State::kBrowse;
  pending_.clear();
  edit_record_ = kNoRecord;
}

Table::RecordNumber Table::CurrentRecord() {
  RequireOpen("tell the current record");
  if (state_ != State::kBrowse) Fail("cannot tell the current record while one is pending");
  if (current_ == kPendingFirst) View();
  if (current_ == kNoRecord) Fail("there is no current record");
  return current_;
}

void Table::Post() {
  RequireOpen("post a record");
  if (state_ == State::kBrowse) Fail("cannot post: no record is being appended or edited");
  // Checked after the state, so posting with nothing pending reports that first.
  RequireWritable("post a record");
  const bool filtering = filtered_ && has_filter_;
  if (state_ == State::kAppend) {
    if (record_count_ == 0xFFFFFFFEu) Fail("cannot append: the table is full");
    // Appending may move the records to a larger block, which invalidates any pointer from
    // RecordAt or MutableRecordAt.
    records_.Append(pending_);
    const std::uint32_t record = record_count_++;
    if (index_field_ >= 0) index_order_valid_ = false;
    // Only in file order without a filter is the new record's place known: the end of the view.
    if (view_valid_ && !filtering && index_field_ < 0) {
      // File order without a filter: the new record simply comes last.
      view_.push_back(record);
      position_ = view_.size() - 1;
    } else {
      InvalidateView();
    }
    current_ = record;
  } else {
    char* stored = MutableRecordAt(edit_record_);
    if (index_field_ >= 0) {
      const FieldDef& key_field = layout_.fields[static_cast<std::size_t>(index_field_)];
      // The key column is compared as stored first: an edit seldom changes the key.
      if (SameBytes(std::string_view(stored + key_field.offset,
                                     static_cast<std::size_t>(key_field.width)),
                    std::string_view(pending_.data() + key_field.offset,
                                     static_cast<std::size_t>(key_field.width)))) {
        std::memcpy(stored, pending_.data(), layout_.record_length);
      } else {
        const std::string old_key(KeyOf(stored));
        std::memcpy(stored, pending_.data(), layout_.record_length);
        // Raw bytes can differ while the key read through KeyOf stays equal; only a real change of
        // key invalidates the order and the view.
        if (KeyOf(stored) != old_key) {
          index_order_valid_ = false;
          InvalidateView();
        }
      }
    } else {
      std::memcpy(stored, pending_.data(), layout_.record_length);
    }
    // An edit can move a record into or out of the filter, so the view is rebuilt.
    if (filtering) InvalidateView();
  }
  state_ = State::kBrowse;
  pending_.clear();
  dirty_ = true;
}

void Table::GoTo(RecordNumber record) {
  RequireOpen("move to a record");
  PostPending();
  // Existence is checked before the filter, so a bad number is reported even with a filter on; the
  // message counts from 1.
  if (record >= record_count_ || IsDeleted(record)) {
    Fail("cannot move to record " + std::to_string(record + 1) + ": there is no such record");
  }
  if (filtered_ && has_filter_) Fail("cannot move to a record while a filter is on");
  // The view finds its place again when navigation next needs it.
  current_ = record;
  if (view_valid_) Relocate();
}

void Table::SetFilter(const std::string& text) {
  if (!active()) {
    // While closed the text is only stored; OpenFile parses it.
    filter_text_ = text;
    return;
  }
  if (text == filter_text_) return;
  // A text that fails to parse leaves the filter as it was.
  Filter parsed;
  if (!text.empty()) parsed = Filter::Parse(text, layout_.fields, layout_.code_page, label_);
  filter_ = std::move(parsed);
  filter_text_ = text;
  has_filter_ = !text.empty();
  // Reapplying resets to the first record and evaluates the new filter at once.
  if (filtered_) SetFiltered(true);
}

void Table::SetFiltered(bool filtered) {
  if (!active()) {
    filtered_ = filtered;
    return;
  }
  // Posting comes before the switch, so a pending record is judged under the old setting.
  PostPending();
  filtered_ = filtered;
  InvalidateView();
  current_ = kPendingFirst;
  // A filter is applied at once, so that a record it cannot evaluate fails here, where the
  // caller switched it on; without a filter the first record is looked up when first needed.
  if (filtered_ && has_filter_) View();
}

// ---------------------------------------------------------------------------------------------
// Columns

int Table::FieldCount() const {
  RequireOpen("list the columns");
  return static_cast<int>(layout_.fields.size());
}

std::string Table::FieldName(int position) const {
  RequireOpen("list the columns");
  if (position < 0 || position >= FieldCount()) {
    Fail("there is no column at position " + std::to_string(position));
  }
  return layout_.fields[static_cast<std::size_t>(position)].name;
}

int Table::FindField(std::string_view name) const {
  RequireOpen("look up a column");
  for (std::size_t i = 0; i < layout_.fields.size(); ++i) {
    if (EqualsIgnoringCase(layout_.fields[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

Field Table::FieldAt(int position) {
  // FieldName throws for a position out of range, so a Field is never built for a missing column.
  FieldName(position);  // validates
  return Field(this, position);
}

Field Table::FieldByName(std::string_view name) {
  const int position = FindField(name);
  if (position < 0) {
    Fail("the table has no column '" + std::string(name) + "'",
         {platform::FailureKind::kMissingColumn, FilePath(), std::string(name)});
  }
  return Field(this, position);
}

}  // namespace tables
