/*
 * Writes the held unit counts into their work records, one edit per record holding any, then drops
 * every sum.
 */
#include "merge/merged_sums.h"

namespace merge {

void MergedSums::WriteInto(tables::Table& work, ReportFields& fields) {
  for (std::size_t record = 0; record < records_.size(); ++record) {
    const Sums& sums = records_[record];
    if (sums.held == 0) continue;
    work.GoTo(static_cast<tables::Table::RecordNumber>(record));
    work.Edit();
    for (std::size_t money = 0; money < report::kMoneyColumns.size(); ++money) {
      if ((sums.held & (1u << money)) != 0) {
        fields[report::kMoneyColumns[money]].SetUnits(sums.units[money]);
      }
    }
    work.Post();
  }
  records_.clear();
}

}  // namespace merge
