// How the current input file's columns meet the work table's, worked out at its first row: the
// input pass merges every row of the file through them.
#pragma once

#include <array>
#include <optional>

#include "merge/match_filter.h"
#include "merge/report_fields.h"
#include "report/layout.h"
#include "tables/column_moves.h"
#include "tables/table.h"

namespace merge {

struct InputColumns {
  // `input` and `work` are the report columns of `input_table` and `work_table`. Raises
  // tables::TableError when either table lacks a key column.
  InputColumns(tables::Table& input_table, ReportFields& input, tables::Table& work_table,
               ReportFields& work);

  KeyColumns keys;
  // The row number paired with the work table's, for reading it on its digits; none where the
  // work table lacks it.
  std::optional<tables::ColumnPair> row_number;
  // Each money column, in the order of report::kMoneyColumns, paired with the work table's;
  // none where either table lacks it.
  std::array<std::optional<tables::ColumnPair>, report::kMoneyColumns.size()> money;
  // Every input column that the work table has too, for a row that becomes a new work record.
  tables::RecordCopy new_record;
};

}  // namespace merge
