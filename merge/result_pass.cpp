#include "merge/result_pass.h"

#include <array>
#include <optional>
#include <string>

#include "log/texts.h"
#include "merge/report_fields.h"
#include "report/layout.h"
#include "tables/column_moves.h"

namespace merge {

void WriteResultTable(JobContext& job) {
  tables::Table& work = job.data.TableSorted;
  tables::Table& result = job.data.TableRez;

  result.SetDirectory(job.executable_directory);
  result.Open();
  result.Empty();

  work.First();
  job.totals = ResultTotals();
  std::optional<tables::RecordCopy> columns;
  for (std::int64_t row = 0; row < work.RecordCount(); ++row) {
    result.Append();
    if (!columns) columns.emplace(result, work, result);
    columns->Copy(
        [&](const std::string& name) { job.log.Add(texts::kLogResultColumnError + name); });
    // The sums come from the new result record as stored, so that the total row equals the
    // rows above it to the cent, and a money column the work table lacks adds 0.
    for (std::size_t i = 0; i < report::kMoneyColumns.size(); ++i) {
      const tables::Field amount = job.result[report::kMoneyColumns[i]];
      std::int64_t units = 0;
      if (amount.AsUnits(&units)) {
        job.totals[i] += tables::Decimal::FromUnits(units, amount.definition().decimals);
      } else {
        job.totals[i] += amount.AsDecimal();
      }
    }
    job.result[Column::kNP].SetInteger(row + 1);
    job.result[Column::kPERIOD].SetInteger(job.PeriodNumber);
    result.Post();
    work.Next();
  }
}

}  // namespace merge
