#include "merge/result_pass.h"

#include <array>
#include <optional>
#include <string>

#include "log/failure_reason.h"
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

// A count of units beyond which the next amount might overflow it.
constexpr std::int64_t kSettleAt = std::int64_t{1} << 61;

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
  // Each money column of the result as it stores its amounts, and the amounts read so: summed
  // as counts of units, and moved into the exact totals before a count could overflow.
  std::array<std::optional<tables::StoredUnits>, report::kMoneyColumns.size()> money;
  std::array<std::int64_t, report::kMoneyColumns.size()> units_sum{};
  const auto settle = [&](std::size_t i) {
    job.totals[i] += tables::Decimal::FromUnits(
        units_sum[i], job.result[report::kMoneyColumns[i]].definition().decimals);
    units_sum[i] = 0;
  };
  for (std::size_t i = 0; i < money.size(); ++i) {
    const tables::FieldDef& column = job.result[report::kMoneyColumns[i]].definition();
    if (tables::HoldsNumberText(column)) money[i].emplace(column.width, column.decimals);
  }
  for (std::int64_t row = 0; row < work.RecordCount(); ++row) {
    result.Append();
    if (!columns) columns.emplace(result, work, result);
    columns->Copy(
        // A column's name is bytes of the result table's header, in its code page.
        [&](const std::string& name) {
          job.log.Add(texts::kLogResultColumnError +
                      platform::DecodeToUtf8(name, result.code_page()));
        });
    // The sums come from the new result record as stored, so that the total row equals the
    // rows above it to the cent, and a money column the work table lacks adds 0.
    for (std::size_t i = 0; i < report::kMoneyColumns.size(); ++i) {
      const tables::Field amount = job.result[report::kMoneyColumns[i]];
      std::int64_t units = 0;
      if (money[i] && money[i]->Read(amount.Stored().data(), &units)) {
        // Amounts of at most 18 digits: two of them add up without overflow.
        if (units_sum[i] > kSettleAt || units_sum[i] < -kSettleAt) settle(i);
        units_sum[i] += units;
      } else {
        job.totals[i] += amount.AsDecimal();
      }
    }
    job.result[Column::kNP].SetInteger(row + 1);
    job.result[Column::kPERIOD].SetInteger(job.PeriodNumber);
    result.Post();
    work.Next();
  }
  for (std::size_t i = 0; i < money.size(); ++i) settle(i);
  RefuseTotalsThatDoNotFit(job);
}

}  // namespace merge
