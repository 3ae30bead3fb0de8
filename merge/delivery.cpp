#include "merge/delivery.h"

#include <string>

#include "log/texts.h"
#include "merge/report_fields.h"
#include "merge/service_row.h"
#include "platform/failure.h"
#include "platform/os.h"
#include "report/layout.h"

namespace merge {

void AppendTotalRecord(JobContext& job) {
  tables::Table& result = job.data.TableRez;

  job.log.Add(texts::kLogAddingTotal);
  result.Append();
  WriteServiceRowStart(job, std::to_string(job.PeriodNumber));
  job.result[Column::kTIN].SetString(report::kTotalRowTin);
  job.result[Column::kNP].SetInteger(report::kTotalRowNumber);
  for (std::size_t i = 0; i < report::kMoneyColumns.size(); ++i) {
    job.result[report::kMoneyColumns[i]].SetDecimal(job.totals[i]);
  }
  result.Post();
  result.Close();
}

void DeliverResult(JobContext& job) {
  const tables::Table& result = job.data.TableRez;
  const std::string source = result.directory() + result.file_name();
  const std::string& target = job.arguments.at(1);
  try {
    // The copy goes beside the target and is renamed over it, so the first input is either
    // untouched or the complete result, never a half-written file.
    platform::ReplaceFileWithCopy(source, target);
    job.delivered = true;
    job.log.Add(texts::kLogDelivered);
  } catch (...) {
    job.log.Add(texts::kLogNotDelivered);
    platform::WriteErrorLine(platform::CurrentFailureMessage());
  }
}

}  // namespace merge
