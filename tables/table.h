// A dBASE table: our own table component. A table is read into memory when opened, held under an
// operating-system lock while open, and written back to its file when closed if it was changed.
// Navigation follows the index on a text column when one is set, else file order; a filter
// narrows what is visible. Records flagged as deleted are never visible and are written back
// untouched.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"
#include "tables/dbf_format.h"
#include "tables/decimal.h"
#include "tables/filter.h"
#include "tables/record_area.h"
#include "tables/value.h"

namespace tables {

class Table;

// One column of an open table, addressed by position. Reads come from the current record (or
// the record being appended or edited); with no current record every column reads blank.
// Valid while its table stays open.
class Field {
 public:
  const std::string& name() const;
  // The column as the file describes it (type, width, decimals).
  const FieldDef& definition() const;

  // The value as an integer: numbers rounded half away from zero, blank is 0, a logical is 1
  // or 0. Raises TableError for malformed bytes, dates, or values beyond 64 bits.
  std::int64_t AsInteger() const;
  // The value as text: character columns without their trailing blanks, numbers in their
  // shortest decimal form, dates as "dd.mm.yyyy", logicals as "T"/"F"; blank is "".
  // Raises TableError for malformed bytes.
  std::string AsString() const;
  // The value of whatever type the column holds (see DecodeField), for a program that does not
  // know the column's type beforehand. Raises TableError for malformed bytes.
  Value AsValue() const;
  // The value as an exact decimal, with the decimals the field holds; blank is 0, a logical
  // 1 or 0. Raises TableError for malformed bytes, a date, or a number too long to hold
  // exactly.
  Decimal AsDecimal() const;

  // Writes into the record being appended or edited, converted to the column's type; a blank
  // value or an empty text clears the column. Raise TableError when the table is not in append
  // or edit mode, or the value does not convert or fit.
  void SetInteger(std::int64_t value);
  void SetString(const std::string& value);
  // Writes a value of any type, as AsValue reads it (Value::Float for a double).
  void SetValue(const Value& value);
  // A number column gets `value` rounded half away from zero from its exact value to the
  // column's decimals; other columns get its decimal text. Raises as SetValue does.
  void SetDecimal(const Decimal& value);
  // What SetDecimal(Decimal::FromUnits(units, decimals)) does, for `decimals` the column's own:
  // an exact number given as a count of units of the column's decimals (cents of a column with
  // two). A number column writes it on its digits, with no decimal arithmetic.
  void SetUnits(std::int64_t units);
  void Clear();

  // The raw record interface of a column (see Table::ReadableBytes).
  // The bytes this column stores for `value`, into `*stored` (the column's width): what a write
  // of `value` stores, so that a program compares stored bytes (Stored, or the column's place in
  // ReadableBytes) with a value as the table compares values. False when the column cannot hold
  // `value` exactly (too long or wide, more decimals than it has): then no stored value equals
  // it. Raises TableError when `value` does not convert to the column's type at all.
  bool StoredForm(const Value& value, std::string* stored) const;
  // The bytes of this column in the record that reads see (the one being appended or edited,
  // else the current one; "" with none), valid until the table moves, changes or closes.
  // Raises TableError on a closed table.
  std::string_view Stored() const;

 private:
  friend class Table;
  friend class ColumnPair;
  Field(Table* table, int index) : table_(table), index_(index) {}
  Table* table_;
  int index_;
};

class Table {
 public:
  // `component_name` names the table in error messages ("Customers").
  explicit Table(std::string component_name);
  // Closes the table if it is open (dropping a record not posted); never raises.
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Settings, changeable only while the table is closed (raise TableError otherwise).
  // The file is the directory text joined directly with the file name.
  void SetDirectory(const std::string& directory);
  void SetFileName(const std::string& file_name);
  void SetExclusive(bool exclusive);
  // A table that is only read: it opens even where another program keeps others from writing
  // the file, and every change raises.
  void SetReadOnly(bool read_only);
  // Whether opening keeps, in opened_stamp(), the digest of the content read, so that a program
  // can tell later whether anybody changed the file since it was read, even in place with its
  // time put back. Off by default, since it costs a pass over the file.
  void SetKeepDigest(bool keep_digest);
  // The name of a column whose text orders the records ("" for file order). Opening raises
  // when the table has no such column.
  void SetIndexName(const std::string& index_name);

  const std::string& component_name() const { return component_name_; }
  const std::string& directory() const { return directory_; }
  const std::string& file_name() const { return file_name_; }
  std::string FilePath() const { return directory_ + file_name_; }
  const std::string& index_name() const { return index_name_; }
  bool active() const { return file_ != nullptr; }
  // The stamp (identity, size, last-write time) of the file as the last successful Open found
  // it, before reading it; kept after Close.
  const platform::FileStamp& opened_stamp() const { return opened_stamp_; }
  // True when the open table may not be changed: it was set read-only, or its file could only
  // be opened for reading.
  bool read_only() const;

  // Opens the file and moves to the first visible record; nothing when already open. Raises
  // TableError when the file is missing, is held by another program in a conflicting mode, is
  // no valid table, lacks the index column, or the stored filter text does not parse.
  void Open();
  // Drops a record not posted, writes the table back if it changed, releases the file.
  // Raises TableError when writing back fails; the table is closed all the same.
  void Close();
  // Writes the table back to its file now if it changed, and keeps it open and locked; a
  // record being appended or edited is not part of it. Nothing on a closed, unchanged or
  // read-only table. Raises TableError when writing fails; the file then keeps its old content.
  void Flush();

  // Removes every record, keeping the columns. Raises on a closed or read-only table.
  void Empty();

  // The number of visible records (only the matching ones while a filter is on).
  // Raises on a closed table.
  std::int64_t RecordCount();

  // Move to the first / next visible record (index order when an index is set, else file
  // order); Next on the last record stays there. A record being appended or edited is posted
  // first. Raise on a closed table.
  void First();
  void Next();

  // Append starts a blank record; Edit makes the current record changeable; Post stores it.
  // A pending record is posted before Append or Edit starts another; Close drops it.
  // Raise on a closed or read-only table; Edit raises with no current record, Post outside
  // append or edit mode.
  void Append();
  void Edit();
  void Post();
  // Drops the record being appended or edited, leaving the table as it was; nothing when no
  // record is. Raises on a closed table.
  void Cancel();

  // The raw record interface: records by number and their stored bytes, for a program that
  // reads many records and looks at a few columns of each without converting them to values.
  // Where a column lies in the bytes is its definition's offset and width (Field::definition);
  // what its bytes mean, its codec's (tables/field_codec.h); Field::Stored and
  // Field::StoredForm give a column's bytes and those of a value; bytes.h compares and copies
  // such bytes.
  //
  // Record numbers: a record's place in the file, counted from 0. They stay valid while the
  // table is open and not emptied.
  using RecordNumber = std::uint32_t;
  // The stored bytes of the record that column reads see (the one being appended or edited,
  // else the current one; "" with none): its deletion flag, then every column at its offset,
  // valid until the table moves, changes or closes. Raises TableError on a closed table.
  std::string_view ReadableBytes() {
    const char* record = ReadableRecordOrNull("read a record");
    if (record == nullptr) return std::string_view();
    return std::string_view(record, layout_.record_length);
  }
  // The record number of the current record (after Post, the record just posted). Raises on a
  // closed table, while a record is being appended or edited, and with no current record.
  RecordNumber CurrentRecord();
  // Makes `record` the current record, posting a pending one first. Raises on a closed table,
  // for a record that does not exist or is deleted, and while a filter is on.
  void GoTo(RecordNumber record);

  // The filter text. On a closed table it is only stored (parsed at Open). On an open table a
  // changed text is parsed at once, raising TableError when it does not parse; a filter that
  // is on is then applied anew.
  void SetFilter(const std::string& text);
  const std::string& filter() const { return filter_text_; }
  // Switches the filter on or off. On a closed table it is only stored; on an open one it
  // applies or removes the filter and moves to the first visible record, raising TableError
  // when a record cannot be evaluated. An empty filter text filters nothing.
  void SetFiltered(bool filtered);

  // The columns, in file order. Raise on a closed table; FieldAt raises for a bad position,
  // FieldByName (ignoring letter case) when the table has no such column.
  int FieldCount() const;
  std::string FieldName(int position) const;
  // The code page of the table's texts and of its column names, as stored in its file.
  platform::CodePage code_page() const { return layout_.code_page; }
  Field FieldAt(int position);
  Field FieldByName(std::string_view name);
  // The position of a column (ignoring letter case), or -1. Raises on a closed table.
  int FindField(std::string_view name) const;

  // Writes a new, empty table file with these columns (dBASE III, the given code page byte).
  // Raises TableError for invalid columns and platform::OsError when writing fails.
  static void Create(const std::string& path, const std::vector<FieldSpec>& columns,
                     std::uint8_t code_page_byte);

 private:
  friend class Field;
  friend class ColumnPair;
  friend class RecordCopy;
  enum class State { kBrowse, kAppend, kEdit };
  static constexpr std::uint32_t kNoRecord = 0xFFFFFFFFu;
  // Marks a current record that is "the first visible one" but not looked up yet: switching a
  // filter off moves to the first record, and finding it in index order would mean sorting the
  // whole table, although the caller may well move elsewhere (GoTo, another filter) before it
  // reads that record.
  static constexpr std::uint32_t kPendingFirst = 0xFFFFFFFEu;

  // Replaces the file's content with the table as it is now. Raises platform::OsError.
  void WriteBack();
  // Inline, as they are on every column read and write.
  void RequireOpen(const char* operation) const {
    if (!active()) FailNotOpen(operation);
  }
  // Raises the failure of using a closed table; when opening it failed, with that failure
  // nested in it as the cause.
  [[noreturn]] void FailNotOpen(const char* operation) const;
  void OpenFile();
  void RequireClosed(const char* setting) const;
  void RequireWritable(const char* operation) const;
  // Raises TableError naming the table and `what`; the facts name the table's file unless they
  // name another.
  [[noreturn]] void Fail(const std::string& what, platform::FailureFacts facts = {}) const;
  // What a failed conversion of a column was doing: reading it, writing it, or finding the
  // form in which it would hold a value.
  enum class Conversion { kRead, kWrite, kHold };
  // Runs `convert`, the conversion of the column at `position`; a ValueError it raises becomes
  // a TableError naming this table, the column and the record. Defined in table.cpp, its only
  // user.
  template <typename Convert>
  auto Converting(int position, Conversion conversion, Convert&& convert) const;
  [[noreturn]] void FailConversion(int position, Conversion conversion, const char* reason) const;
  void PostPending();
  const char* RecordAt(std::uint32_t record) const;
  char* MutableRecordAt(std::uint32_t record);
  // ReadableRecord of an open table; raises, naming `operation`, on a closed one.
  const char* ReadableRecordOrNull(const char* operation) {
    RequireOpen(operation);
    return ReadableRecord();
  }
  // The bytes that column reads see: the pending record, else the current one, else none.
  const char* ReadableRecord() {
    if (state_ != State::kBrowse) return pending_.data();
    if (current_ < kPendingFirst) {
      return records_.data() + static_cast<std::size_t>(current_) * layout_.record_length;
    }
    return FirstReadableRecord();
  }
  // ReadableRecord where the current record is still to be looked up, or there is none.
  const char* FirstReadableRecord();
  char* WritableRecord(const FieldDef& field) {
    if (active() && state_ != State::kBrowse) return pending_.data();
    FailNotWritable(field);
  }
  [[noreturn]] void FailNotWritable(const FieldDef& field) const;
  bool IsDeleted(std::uint32_t record) const;
  std::string_view KeyOf(const char* record) const;
  void BuildIndex();
  bool IndexOrderBefore(std::uint32_t a, std::uint32_t b) const;
  const std::vector<std::uint32_t>& IndexOrder();
  void InvalidateView();
  const std::vector<std::uint32_t>& View();
  void Relocate();
  // Evaluates the filter on one record.
  bool Examine(std::uint32_t record);
  std::string FieldContext(int position) const;
  platform::FailureFacts FieldFacts(int position, platform::FailureKind kind) const;

  // Settings.
  std::string component_name_;
  std::string directory_;
  std::string file_name_;
  bool exclusive_ = false;
  bool read_only_setting_ = false;
  bool keep_digest_ = false;
  std::string index_name_;
  std::string filter_text_;
  bool filtered_ = false;

  // Open state.
  std::exception_ptr open_failure_;  // why the last Open failed, until the next Open or Close
  std::unique_ptr<platform::LockedFile> file_;
  std::string label_;  // the file path, for messages
  platform::FileStamp opened_stamp_;
  DbfLayout layout_;
  RecordArea records_;
  std::uint32_t record_count_ = 0;  // records in the file, deleted ones included
  std::uint32_t deleted_count_ = 0;
  bool dirty_ = false;
  Filter filter_;
  bool has_filter_ = false;  // a non-empty filter text is parsed into filter_

  // The index: the order of the records by key, made when asked for.
  int index_field_ = -1;
  std::vector<std::uint32_t> index_order_;
  bool index_order_valid_ = false;

  // What navigation sees, built when first needed after a change.
  std::vector<std::uint32_t> view_;
  bool view_valid_ = false;
  std::size_t position_ = 0;  // in view_, meaningful when current_ != kNoRecord
  std::uint32_t current_ = kNoRecord;

  State state_ = State::kBrowse;
  std::string pending_;       // the record being appended or edited
  std::string blank_record_;  // what Append starts from: every column cleared
  // The record that Edit started on: Post stores there even when rebuilding the view (a count
  // under a filter, say) has moved current_ meanwhile.
  std::uint32_t edit_record_ = kNoRecord;
};

}  // namespace tables
