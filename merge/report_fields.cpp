/*
 * Looks up a report column by name and caches it for later calls.
 */
#include "merge/report_fields.h"

namespace merge {

tables::Field ReportFields::LookUp(Column column) {
  std::optional<tables::Field>& field = fields_[static_cast<std::size_t>(column)];
  field = table_.FieldByName(report::ColumnName(column));
  return *field;
}

}  // namespace merge
