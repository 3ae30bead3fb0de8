// The money of the work records that rows are merged into, held while the input pass runs.
//
// A merged row adds its amounts into its work record. Reading each sum's digits from the record
// and writing them back for every row would cost as much as the rest of the merge. So where an
// amount is stored as a table writes numbers, the record's sum is kept here as a count of units
// and written into the work table once, when the input pass ends (WriteInto). Until then the work
// table holds the sum from before, and nothing reads it. Where an amount cannot be added so (it
// is stored in another form, or the sum would not fit the column), the sum goes back into the
// record first and the table adds the amount, failing as it does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "merge/report_fields.h"
#include "report/layout.h"
#include "tables/bytes.h"
#include "tables/column_moves.h"
#include "tables/table.h"

namespace merge {

class MergedSums {
 public:
  // Adds the current input row's amount of money column `money` (its place in
  // report::kMoneyColumns) into work record `record`, the work table's current record; `pair`
  // joins the input's column to the work table's, and `row` holds the input's current record
  // (tables::Table::ReadableBytes). Where the table has to add it, `edit` is
  // called first to put the record in edit mode. Raises tables::TableError as
  // tables::ColumnPair::Add does.
  template <typename Edit>
  void Add(tables::Table::RecordNumber record, std::size_t money, const tables::ColumnPair& pair,
           std::string_view row, Edit&& edit) {
    if (record >= records_.size()) records_.resize(std::size_t{record} + 1);
    Sums& sums = records_[record];
    const auto held = static_cast<std::uint8_t>(1u << money);
    std::int64_t amount = 0;
    if (pair.SourceUnits(row, &amount)) {
      if ((sums.held & held) == 0 && pair.TargetUnits(&sums.units[money])) sums.held |= held;
      if ((sums.held & held) != 0) {
        const std::int64_t sum = sums.units[money] + amount;
        if (pair.TargetHolds(sum)) {
          sums.units[money] = sum;
          return;
        }
      }
    }
    edit();
    if ((sums.held & held) != 0) {
      tables::Field target = pair.target();
      target.SetUnits(sums.units[money]);
      sums.held = static_cast<std::uint8_t>(sums.held & ~held);
    }
    pair.Add();
  }

  // Starts loading the sums of work record `record` from memory, for an Add a little later.
  void Prefetch(tables::Table::RecordNumber record) const {
    if (record < records_.size()) tables::Prefetch(&records_[record]);
  }

  // Writes every sum held into its work record (`fields` are the work table's report columns),
  // and holds none after. Raises tables::TableError when the work table cannot take them.
  void WriteInto(tables::Table& work, ReportFields& fields);

 private:
  static_assert(report::kMoneyColumns.size() <= 8, "one bit per money column");
  struct Sums {
    std::array<std::int64_t, report::kMoneyColumns.size()> units{};
    std::uint8_t held = 0;  // a bit per money column whose sum is kept in `units`
  };

  std::vector<Sums> records_;  // by work record number
};

}  // namespace merge
