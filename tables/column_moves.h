// Moving values between the columns of two open tables record after record, as the merge does
// for every row: the columns are matched, and how each pair stores its values compared, once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/bytes.h"
#include "tables/field_codec.h"
#include "tables/table.h"

namespace tables {

// A column of one open table and a column of another (or of the same), prepared for moving
// values from the first into the second record after record: whether the two store values
// alike, and how each stores its numbers, is worked out once, so that each move only looks at
// the bytes of the value. Valid while both tables stay open.
class ColumnPair {
 public:
  // Raises TableError when a table is not open.
  ColumnPair(const Field& source, const Field& target);

  const Field& source() const { return source_; }
  const Field& target() const { return target_; }

  // What target().SetFrom(source()) does.
  void Copy() const;
  // Adds the source's value to the target's, as target().SetDecimal(target().AsDecimal() +
  // source().AsDecimal()) does; where both hold numbers in the form a table writes, on their
  // digits. Raises as those do.
  void Add() const;
  // The source column's bytes as they stand in `source_record`, a record of the source table
  // as Table::ReadableBytes or StoredRecord give it; "" for none.
  std::string_view SourceBytes(std::string_view source_record) const {
    if (source_record.empty()) return std::string_view();
    return source_record.substr(static_cast<std::size_t>(from_->offset),
                                static_cast<std::size_t>(from_->width));
  }

  // The stored form of the source's value in the target (what Field::StoredForm gives for it),
  // where both columns store values alike and the source bytes are in stored form: `*stored` is
  // set to the source's bytes, valid until its table moves, changes or closes. False where the
  // caller has to go through the value. Raises TableError when the source table is not open.
  // Inline: the merge asks it for key columns of its rows.
  bool StoredFormOf(std::string_view* stored) const {
    const char* record = source_.table_->ReadableRecordOrNull("read a column");
    if (record == nullptr || !alike_) return false;
    const char* raw = record + from_->offset;
    if (!IsStoredForm(*to_, raw, same_code_page_, target_page_)) return false;
    *stored = std::string_view(raw, static_cast<std::size_t>(from_->width));
    return true;
  }

  // True when source bytes equal to bytes that a table wrote into the target column are in
  // stored form themselves (StoredFormOf takes them as they stand): the two store values alike,
  // and every value the target holds has one shape that passes the check, as dates and numbers
  // of up to 15 digits do. Text may hold bytes that a write keeps but the check refuses.
  bool EqualBytesAreStoredForm() const { return equal_bytes_are_stored_form_; }

  // True when source text without its trailing padding is the target's stored form of it
  // without padding, whatever the bytes, wherever the target can hold that text at all: both
  // are text columns of one width in one code page, where reading and writing give every byte
  // back but the one byte a code page may leave unassigned, which no write stores.
  bool TextStandsAsStored() const { return text_stands_as_stored_; }

  // For callers that add amounts up outside the tables. The source's value in `source_record`
  // (as for SourceBytes) as a count of units of the target's decimals, where Add would add it on
  // the digits: both are number columns at the same decimals and the source holds its value as
  // a table writes it. False otherwise.
  bool SourceUnits(std::string_view source_record, std::int64_t* units) const {
    return add_on_digits_ && !source_record.empty() &&
           from_units_.Read(source_record.data() + from_->offset, units);
  }
  // The same for the target's value, in the record that its reads see.
  bool TargetUnits(std::int64_t* units) const {
    const char* record = target_.table_->ReadableRecordOrNull("read a column");
    return record != nullptr && add_on_digits_ && to_units_.Read(record + to_->offset, units);
  }
  // True when the target column holds `units` of its decimals; Add fails for a sum it does not.
  bool TargetHolds(std::int64_t units) const { return to_units_.Fits(units); }

 private:
  friend class RecordCopy;

  // Copies the column's bytes from `source_record` into `record` where they are already what
  // writing their value would store; false, changing nothing, otherwise.
  bool CopyAsStored(const char* source_record, char* record) const {
    const char* raw = source_record + from_->offset;
    if (!alike_ || !IsStoredForm(*to_, raw, same_code_page_, target_page_)) return false;
    CopyBytes(record + to_->offset, raw, static_cast<std::size_t>(to_->width));
    return true;
  }
  static const FieldDef& DefinitionInOpenTable(const Field& field, const char* operation);
  [[noreturn]] void FailCopy(const char* reason) const;
  void AddAsDecimals() const;

  Field source_;
  Field target_;
  const FieldDef* from_;
  const FieldDef* to_;
  platform::CodePage target_page_;
  bool alike_;           // the same type, width and decimals
  bool same_code_page_;  // the two tables' text is in one code page
  // Both are number columns at the same decimals, whose sums can be made on the digits.
  bool add_on_digits_;
  StoredUnits from_units_;
  StoredUnits to_units_;
  bool equal_bytes_are_stored_form_;
  bool text_stands_as_stored_;
};

// The columns of one open table copied into the same-named columns of another, record after
// record. Valid while both tables stay open.
class RecordCopy {
 public:
  // For each column of `names_from` (either `source` or `target`), in file order: the column of
  // that name in `source` and in `target`, where both have one. Raises TableError when a table
  // is not open.
  RecordCopy(Table& names_from, Table& source, Table& target);

  // Writes every column that both tables have from the current source record into the target
  // record being appended or edited, in file order. A column that one of the tables lacks is
  // left as it is and reported to `on_missing` with its name. Raises as ColumnPair::Copy does:
  // a value that cannot be read or does not fit is never left out silently.
  template <typename OnMissing>
  void Copy(OnMissing&& on_missing) const {
    const char* source_record = source_->ReadableRecordOrNull("read a column");
    char* record = first_target_ ? target_->WritableRecord(*first_target_) : nullptr;
    for (const Column& column : columns_) {
      if (!column.pair) {
        on_missing(column.name);
      } else if (source_record == nullptr || !column.pair->CopyAsStored(source_record, record)) {
        column.pair->Copy();
      }
    }
  }

 private:
  struct Column {
    std::string name;
    std::optional<ColumnPair> pair;  // none where a table lacks the column
  };
  Table* source_;
  Table* target_;
  std::vector<Column> columns_;
  const FieldDef* first_target_ = nullptr;  // of the first column both tables have
};

}  // namespace tables
