#include "merge/delivery.h"

#include <string>

#include "log/failure_reason.h"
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
    // The copy goes beside the target and takes its place in one step, so the first input is
    // either untouched or the complete result, never a half-written file; the former file stays
    // beside it as the undo of this merge. Two runs delivering to one file, or another program
    // writing it meanwhile, must not lose the other's work: the file is replaced only while its
    // content is still what this run read. From the moment the result takes its place, requests
    // to end the process wait until the logs are in place too: a delivered run cut off without
    // its log would be run again, and every amount of the other inputs added twice.
    platform::ReplaceOptions options;
    options.hold_termination_requests = true;
    const platform::ReplaceOutcome outcome =
        platform::ReplaceFileWithCopy(source, target, first_input_read, options);
    job.backup = outcome.backup;
    job.delivered = true;
    if (!outcome.left_aside.empty()) {
      platform::WriteErrorLine(ReasonLine(texts::kFormerFileLeftAside, outcome.left_aside));
    }
  } catch (...) {
    // The cause in the user's words (read-only, held by another program, changed meanwhile, the
    // .BAK not made); where none is known, what failed, with the system's words after it.
    reason = runlog::CurrentFailureReason(ReasonLine(texts::kDeliveryFailed, target));
  }
  if (job.delivered) {
    platform::StopHereForTests("delivered");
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
