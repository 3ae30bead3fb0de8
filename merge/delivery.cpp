#include "merge/delivery.h"

#include <string>
#include <vector>

#include "log/failure_reason.h"
#include "log/run_log.h"
#include "log/texts.h"
#include "merge/refusal.h"
#include "merge/report_fields.h"
#include "merge/service_row.h"
#include "platform/failure.h"
#include "platform/os.h"
#include "report/layout.h"

namespace merge {
namespace {

bool SameFile(const std::optional<platform::FileStamp>& a,
              const std::optional<platform::FileStamp>& b) {
  return a && b && a->SameFile(*b);
}

// True when `name` is that of one of the installation's log files.
bool IsLogName(const std::string& name) {
  if (name == texts::kLogFileName) return true;
  for (int n = 0; n <= texts::kNumberedLogLimit; ++n) {
    if (name == runlog::NumberedLogName(n)) return true;
  }
  return false;
}

}  // namespace

void PrepareDelivery(const JobContext& job) {
  const std::string& first = job.arguments.at(1);
  const std::optional<platform::FileStamp> first_file = platform::StampOf(first);
  std::vector<std::string> inputs;
  for (std::size_t i = 1; i + 1 < job.arguments.size(); ++i) inputs.push_back(job.arguments[i]);

  if (first_file) {
    const std::string backup = platform::BackupPathForReplacing(first);
    const std::optional<platform::FileStamp> backup_file = platform::StampOf(backup);
    for (std::size_t i = 1; i < inputs.size(); ++i) {
      if (SameFile(platform::StampOf(inputs[i]), backup_file)) {
        throw Refusal(ReasonLine(texts::kRefusedBackupOfFirstInput, inputs[i],
                                 "'" + inputs[i] + "' is the backup of the first input '" + first +
                                     "', which the result replaces"));
      }
    }
    // The fixed log by what it is (a link to it included), a numbered one by its name.
    std::vector<std::string> logs = {job.executable_directory + texts::kLogFileName};
    const std::string name = platform::NameOf(first);
    if (IsLogName(name)) logs.push_back(job.executable_directory + name);
    for (const std::string& log : logs) {
      if (SameFile(platform::StampOf(log), first_file)) {
        throw Refusal(ReasonLine(texts::kRefusedOwnLog, first,
                                 "'" + first + "' is the same file as '" + log + "'"));
      }
    }
  }

  // What killed runs left beside the files this run writes goes before it writes anything; the
  // first input's folder first, so that what is said of it names the files as the user did.
  const std::vector<platform::RecoveredFormer> recovered =
      platform::TidyFolders({first, job.executable_directory + report::kSortedFileName,
                             job.executable_directory + report::kTemplateFileName},
                            inputs);
  bool first_was_delivered = false;
  for (const platform::RecoveredFormer& former : recovered) {
    const bool kept = !former.backup.empty();
    platform::WriteErrorLine(
        runlog::FillText(kept ? texts::kFormerKeptAsBackup : texts::kFormerLeftWaiting,
                         {{"file", former.file},
                          {"former", former.former},
                          {"backup", kept ? former.backup : platform::BackupPathOf(former.file)}}));
    if (SameFile(platform::StampOf(former.file), first_file)) first_was_delivered = true;
  }
  if (first_was_delivered) {
    throw Refusal(ReasonLine(texts::kRefusedInterruptedDelivery, first,
                             "a run killed while it delivered had replaced '" + first + "'"));
  }
}

void AppendTotalRecord(JobContext& job) {
  tables::Table& result = job.data.TableRez;

  job.log.Add(texts::kLogAddingTotal);
  result.Append();
  WriteServiceRowStart(job, std::to_string(job.period_number));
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
    // either untouched or the complete result, never a half-written file; the former file keeps
    // a name of its own beside it until the logs are in place, then becomes the undo of this
    // merge. Two runs delivering to one file, or another program writing it meanwhile, must not
    // lose the other's work: the file is replaced only while its content is still what this run
    // read. From the moment the result takes its place, requests to end the process wait until
    // the logs are in place too: a delivered run cut off without its log would be run again,
    // and every amount of the other inputs added twice.
    platform::ReplaceOptions options;
    options.hold_termination_requests = true;
    job.former = platform::ReplaceFileWithCopy(source, target, first_input_read, options);
    job.delivered = true;
    job.backup = job.former.backup();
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
  // A request to end the run that came while the result was being put in place acts now that
  // the user knows why nothing was delivered; it removes the run's temporary files.
  platform::ReleaseTerminationRequests();
  // The box says what the log says.
  platform::ShowMessageBox(texts::kErrorCaption, texts::kLogNotDelivered,
                           platform::BoxIcon::kError);
}

void FinishDelivery(JobContext& job) {
  if (!job.delivered || job.former.MakeBackup()) return;
  platform::WriteErrorLine(
      runlog::FillText(texts::kFormerFileLeftAside,
                       {{"former", job.former.path()}, {"backup", job.former.backup()}}));
}

}  // namespace merge
