#include "tables/column_moves.h"

#include "tables/table_error.h"

namespace tables {

ColumnPair::ColumnPair(const Field& source, const Field& target)
    : source_(source),
      target_(target),
      from_(&DefinitionInOpenTable(source, "read a column")),
      to_(&DefinitionInOpenTable(target, "write a column")),
      target_page_(target.table_->code_page()),
      alike_(SameColumnLayout(*from_, *to_)),
      same_code_page_(source.table_->code_page() == target.table_->code_page()),
      add_on_digits_(HoldsNumberText(*from_) && HoldsNumberText(*to_) &&
                     from_->decimals == to_->decimals),
      from_units_(from_->width, from_->decimals) {}

const FieldDef& ColumnPair::DefinitionInOpenTable(const Field& field, const char* operation) {
  field.table_->RequireOpen(operation);
  return field.definition();
}

void ColumnPair::Copy() const { Carry(false); }

bool ColumnPair::CopyIfHeld() const { return Carry(true); }

bool ColumnPair::Carry(bool keep_going_if_not_held) const {
  const char* source_record = source_.table_->ReadableRecordOrNull("read a column");
  char* record = target_.table_->WritableRecord(*to_);
  if (source_record == nullptr) {
    ClearField(*to_, record);
    return true;
  }
  // Most columns are copied between tables of one layout; where the stored bytes
  // are already what writing the value would produce, copying them is the same write.
  if (CopyAsStored(source_record, record)) return true;
  try {
    ConvertField(*to_, record, target_.table_->code_page(), *from_, source_record,
                 source_.table_->code_page());
  } catch (const NotHeldError& error) {
    if (!keep_going_if_not_held) FailCopy(error.what());
    // A write that failed half way must not leave part of the value behind.
    ClearField(*to_, record);
    return false;
  } catch (const ValueError& error) {
    FailCopy(error.what());
  }
  return true;
}

void ColumnPair::FailCopy(const char* reason) const {
  // The value comes from the source: its file, column and record say which one it is.
  const Table& from = *source_.table_;
  const Table& to = *target_.table_;
  from.Fail(from.FieldContext(source_.index_) + " cannot be carried into " + to.component_name_ +
                " '" + to.FilePath() + "' column '" + to_->name + "': " + reason,
            from.FieldFacts(source_.index_, platform::FailureKind::kValueDoesNotFit));
}

RecordCopy::RecordCopy(Table& names_from, Table& source, Table& target)
    : source_(&source), target_(&target) {
  const int count = names_from.FieldCount();
  columns_.reserve(static_cast<std::size_t>(count));
  // A system column keeps its own table's bookkeeping: it is not copied, and another table
  // lacking it is nothing to report.
  const auto is_system = [](Table& table, int at) {
    return at >= 0 && CodecOf(table.FieldAt(at).definition()).system_column();
  };
  for (int i = 0; i < count; ++i) {
    Column column;
    column.name = names_from.FieldName(i);
    const int from = source.FindField(column.name);
    const int to = target.FindField(column.name);
    if (is_system(source, from) || is_system(target, to)) continue;
    if (from >= 0 && to >= 0) {
      column.pair.emplace(source.FieldAt(from), target.FieldAt(to));
      if (first_target_ == nullptr) first_target_ = &column.pair->target().definition();
    }
    columns_.push_back(std::move(column));
  }
}

void RecordCopy::Leave(std::string_view name) {
  for (Column& column : columns_) {
    if (column.pair && EqualsIgnoringCase(column.name, name)) column.left = true;
  }
}

}  // namespace tables
