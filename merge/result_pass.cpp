#include "merge/result_pass.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "log/failure_reason.h"
#include "log/fill_text.h"
#include "log/texts.h"
#include "merge/refusal.h"
#include "merge/report_fields.h"
#include "platform/codepage.h"
#include "report/layout.h"
#include "tables/column_moves.h"
#include "tables/field_codec.h"
#include "tables/value.h"

namespace merge {
namespace {

// The widest money column whose amounts are added up as counts of units: a count read from a
// column has no more digits than the column has bytes, so the counts of every row the pass may
// copy add up within 64 bits. A wider column (a changed installation) is added up as decimals.
constexpr int kWidestCountedColumn = 13;
static_assert(std::int64_t{10'000'000'000'000} * report::kHighestOrdinaryRow <
                  std::numeric_limits<std::int64_t>::max(),
              "the counts of a report's rows add up within 64 bits");

// Every row fits its columns, but their total may not: the run ends before any row is added
// after them, naming the column, the total and the report's width. The result table it would
// have gone into is the tool's own and tells the user nothing.
void RefuseTotalsThatDoNotFit(JobContext& job) {
  std::string stored;
  for (std::size_t i = 0; i < report::kMoneyColumns.size(); ++i) {
    const tables::Field column = job.result[report::kMoneyColumns[i]];
    const std::string sum = job.totals[i].Text();
    if (column.StoredForm(tables::Value::Text(sum), &stored)) continue;
    const std::string name = report::ColumnName(report::kMoneyColumns[i]);
    const std::string width = std::to_string(column.definition().width);
    throw Refusal(runlog::FillText(texts::reasons::kTotalDoesNotFit,
                                   {{"column", name}, {"sum", sum}, {"width", width}}) +
                  "\nthe total " + sum + " of column '" + name + "' does not fit its " + width +
                  " characters in the report");
  }
}

}  // namespace

void WriteResultTable(JobContext& job) {
  tables::Table& work = job.data.TableSorted;
  tables::Table& result = job.data.TableRez;

  result.SetDirectory(job.executable_directory);
  result.Open();
  result.Empty();

  work.First();
  job.totals = ResultTotals();
  std::optional<tables::RecordCopy> columns;
  // Each money column of the result as it stores its amounts, where they are added up as counts
  // of units, and the sums of those counts, moved into the exact totals at the end.
  std::array<std::optional<tables::StoredUnits>, report::kMoneyColumns.size()> money;
  std::array<std::int64_t, report::kMoneyColumns.size()> units_sum{};
  for (std::size_t i = 0; i < money.size(); ++i) {
    const tables::FieldDef& column = job.result[report::kMoneyColumns[i]].definition();
    if (tables::HoldsNumberText(column) && column.width <= kWidestCountedColumn) {
      money[i].emplace(column.width, column.decimals);
    }
  }
  for (std::int64_t row = 0; row < work.RecordCount(); ++row) {
    result.Append();
    if (!columns) columns.emplace(result, work, result);
    columns->Copy(
        // A column's name is bytes of the result table's header, in its code page.
        [&](const std::string& name) {
          job.log.Add(
              runlog::FillText(texts::kLogResultColumnError,
                               {{"column", platform::DecodeToUtf8(name, result.code_page())}}));
        });
    // The sums come from the new result record as stored, so that the total row equals the
    // rows above it to the cent, and a money column the work table lacks adds 0.
    for (std::size_t i = 0; i < report::kMoneyColumns.size(); ++i) {
      const tables::Field amount = job.result[report::kMoneyColumns[i]];
      std::int64_t units = 0;
      if (money[i] && money[i]->Read(amount.Stored().data(), &units)) {
        units_sum[i] += units;
      } else {
        job.totals[i] += amount.AsDecimal();
      }
    }
    job.result[Column::kNP].SetInteger(row + 1);
    job.result[Column::kPERIOD].SetInteger(job.period_number);
    result.Post();
    work.Next();
  }
  for (std::size_t i = 0; i < money.size(); ++i) {
    job.totals[i] += tables::Decimal::FromUnits(
        units_sum[i], job.result[report::kMoneyColumns[i]].definition().decimals);
  }
  RefuseTotalsThatDoNotFit(job);
}

}  // namespace merge
