#include "merge/input_columns.h"

#include "tables/table_error.h"

namespace merge {

InputColumns::InputColumns(tables::Table& input_table, ReportFields& input,
                           tables::Table& work_table, ReportFields& work)
    : keys(input, work), new_record(input_table, input_table, work_table) {
  try {
    row_number.emplace(input[Column::kNP], work[Column::kNP]);
  } catch (const tables::TableError&) {
    // Then the row number is read through its value.
  }
  for (std::size_t i = 0; i < report::kMoneyColumns.size(); ++i) {
    const Column column = report::kMoneyColumns[i];
    try {
      money[i].emplace(input[column], work[column]);
    } catch (const tables::TableError&) {
      // The rows of this file then cannot add that column: each says so in the log.
    }
  }
}

}  // namespace merge
