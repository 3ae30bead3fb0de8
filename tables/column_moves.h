// Moving values between the columns of two open tables record after record: the columns are
// matched, and how each pair stores its values compared, once, so that each record costs only
// the look at its bytes.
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

  // Writes the source's value in its current record into the target's record being appended or
  // edited, converted to the target's type (see ConvertField): where both columns store the
  // value alike the bytes are copied, and numbers travel as exact decimals. Raises TableError
  // naming the source's file, column and record, and the target table and column, when the
  // value cannot be read or does not convert or fit, or the target is not in append or edit
  // mode.
  void Copy() const;
  // What Copy does, but for a value that the target cannot hold (too long or wide, or of a
  // type it does not take): then the target column is cleared and the result is false. Raises
  // as Copy does when the source's value cannot be read.
  bool CopyIfHeld() const;
  // The stored form of the source's value in the target (what Field::StoredForm gives for it)
  // where it is the source column's own bytes in `source_record` (a record of the source table
  // as Table::ReadableBytes gives it): both columns store values alike and those bytes are what
  // writing their value stores. Then `*stored` is set to them; false where the caller has to go
  // through the value.
  bool StoredFormIn(std::string_view source_record, std::string_view* stored) const {
    if (!alike_ || source_record.empty()) return false;
    const char* raw = source_record.data() + from_->offset;
    if (!IsStoredForm(*to_, raw, same_code_page_, target_page_)) return false;
    *stored = std::string_view(raw, static_cast<std::size_t>(from_->width));
    return true;
  }

  // The source's value in `source_record` (as for StoredFormIn) as a count of units of the
  // target's decimals, read on its digits: where both are number columns at the same decimals
  // and the source holds its value as a table writes it. False otherwise.
  bool UnitsIn(std::string_view source_record, std::int64_t* units) const {
    return add_on_digits_ && !source_record.empty() &&
           from_units_.Read(source_record.data() + from_->offset, units);
  }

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
  // Copy, and CopyIfHeld where `keep_going_if_not_held`.
  bool Carry(bool keep_going_if_not_held) const;
  [[noreturn]] void FailCopy(const char* reason) const;

  Field source_;
  Field target_;
  const FieldDef* from_;
  const FieldDef* to_;
  platform::CodePage target_page_;
  bool alike_;           // the same type, width and decimals
  bool same_code_page_;  // the two tables' text is in one code page
  // Both are number columns at the same decimals: the source's units are the target's.
  bool add_on_digits_;
  StoredUnits from_units_;
};

// The columns of one open table copied into the same-named columns of another, record after
// record. Valid while both tables stay open.
class RecordCopy {
 public:
  // For each column of `names_from` (either `source` or `target`), in file order, but for its
  // system columns (Visual FoxPro's `_NullFlags`): the column of that name in `source` and in
  // `target`, where both have one. Raises TableError when a table is not open.
  RecordCopy(Table& names_from, Table& source, Table& target);

  // Leaves the column named `name` (ignoring letter case) out of Copy, where both tables have
  // it: the caller writes its value another way. Nothing when there is no such pair.
  void Leave(std::string_view name);

  // Writes every column that both tables have from the current source record into the target
  // record being appended or edited, in file order. A column that one of the tables lacks is
  // left as it is and reported to `on_missing` with its name. Raises as ColumnPair::Copy does:
  // a value that cannot be read or does not fit is never left out silently.
  template <typename OnMissing>
  void Copy(OnMissing&& on_missing) const {
    Copy(on_missing, [](const std::string&, const ColumnPair& pair) { pair.Copy(); });
  }
  // The same, but a value that the target column cannot hold (ColumnPair::CopyIfHeld) leaves
  // that column blank and is reported to `on_not_held` with the column's name and pair, which
  // may raise (ColumnPair::Copy raises the failure) or go on. A value that cannot be read
  // still raises.
  template <typename OnMissing, typename OnNotHeld>
  void Copy(OnMissing&& on_missing, OnNotHeld&& on_not_held) const {
    const char* source_record = source_->ReadableRecordOrNull("read a column");
    char* record = first_target_ ? target_->WritableRecord(*first_target_) : nullptr;
    for (const Column& column : columns_) {
      if (column.left) continue;
      if (!column.pair) {
        on_missing(column.name);
      } else if (source_record == nullptr || !column.pair->CopyAsStored(source_record, record)) {
        if (!column.pair->CopyIfHeld()) on_not_held(column.name, *column.pair);
      }
    }
  }

 private:
  struct Column {
    std::string name;
    std::optional<ColumnPair> pair;  // none where a table lacks the column
    bool left = false;               // written by the caller (Leave)
  };
  Table* source_;
  Table* target_;
  std::vector<Column> columns_;
  const FieldDef* first_target_ = nullptr;  // of the first column both tables have
};

}  // namespace tables
