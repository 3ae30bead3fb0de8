// The report columns of one table as Fields, looked up by name once and then reused for every
// row: the merge touches a dozen columns per input row, a million rows a run.
#pragma once

#include <array>
#include <optional>

#include "report/layout.h"
#include "tables/table.h"

namespace merge {

using report::Column;

class ReportFields {
 public:
  explicit ReportFields(tables::Table& table) : table_(table) {}

  // The column, looked up by name on first use. Raises tables::TableError when the table is
  // closed or has no such column (then the lookup is tried again next time).
  tables::Field operator[](Column column) {
    const std::optional<tables::Field>& field = fields_[static_cast<std::size_t>(column)];
    return field ? *field : LookUp(column);
  }

  // Forgets the columns; call when the table is bound to another file.
  void Reset() { fields_.fill(std::nullopt); }

 private:
  tables::Field LookUp(Column column);

  tables::Table& table_;
  std::array<std::optional<tables::Field>, report::kColumnCount> fields_;
};

}  // namespace merge
