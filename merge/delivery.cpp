#include "merge/delivery.h"

#include <string>

#include "log/texts.h"
#include "merge/refusal.h"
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

void DeliverResult(JobContext& job, const std::optional<platform::FileStamp>& first_input_read) {
  const tables::Table& result = job.data.TableRez;
  const std::string source = result.directory() + result.file_name();
  const std::string& target = job.arguments.at(1);
  platform::StopHereForTests("delivery");
  std::string reason;
  try {
    // The copy goes beside the target and is renamed over it, so the first input is either
    // untouched or the complete result, never a half-written file. Two runs delivering to one
    // file, or another program writing it meanwhile, must not lose the other's work: the file is
    // replaced only while it is still the one this run read.
    platform::ReplaceFileWithCopy(source, target, first_input_read);
    job.delivered = true;
  } catch (const platform::FileChangedError& error) {
    reason = ReasonLine(texts::kRefusedChangedFirstInput, target, error.what());
  } catch (...) {
    reason = ReasonLine(texts::kDeliveryFailed, target, platform::CurrentFailureMessage());
  }
  if (job.delivered) {
    job.log.Add(texts::kLogDelivered);
    return;
  }
  job.log.Add(texts::kLogNotDelivered);
  platform::WriteErrorLine(reason);
  // The box says what the log says.
  platform::ShowMessageBox(texts::kErrorCaption, texts::kLogNotDelivered,
                           platform::BoxIcon::kError);
}

}  // namespace merge
