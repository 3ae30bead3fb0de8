#include "merge/result_pass.h"

#include <array>
#include <optional>
#include <string>

#include "log/texts.h"
#include "merge/report_fields.h"
#include "platform/codepage.h"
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
  // The money columns of the work table paired with the result table's, for reading the
  // amounts of each new result record as stored.
  std::array<std::optional<tables::ColumnPair>, report::kMoneyColumns.size()> money;
  for (std::int64_t row = 0; row < work.RecordCount(); ++row) {
    result.Append();
    if (!columns) {
      columns.emplace(result, work, result);
      for (std::size_t i = 0; i < money.size(); ++i) {
        const char* name = report::ColumnName(report::kMoneyColumns[i]);
        const int from = work.FindField(name);
        const int to = result.FindField(name);
        if (from >= 0 && to >= 0) money[i].emplace(work.FieldAt(from), result.FieldAt(to));
      }
    }
    columns->Copy(
        // A column's name is bytes of the result table's header, in its code page.
        [&](const std::string& name) {
          job.log.Add(texts::kLogResultColumnError +
                      platform::DecodeToUtf8(name, result.code_page()));
        });
    // The sums come from the new result record as stored, so that the total row equals the
    // rows above it to the cent, and a money column the work table lacks adds 0.
    for (std::size_t i = 0; i < report::kMoneyColumns.size(); ++i) {
      std::int64_t units = 0;
      if (money[i] && money[i]->TargetUnits(&units)) {
        job.totals[i] +=
            tables::Decimal::FromUnits(units, money[i]->target().definition().decimals);
      } else {
        job.totals[i] += job.result[report::kMoneyColumns[i]].AsDecimal();
      }
    }
    job.result[Column::kNP].SetInteger(row + 1);
    job.result[Column::kPERIOD].SetInteger(job.PeriodNumber);
    result.Post();
    work.Next();
  }
}

}  // namespace merge
