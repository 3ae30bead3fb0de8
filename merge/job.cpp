#include "merge/job.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "log/failure_reason.h"
#include "log/fill_text.h"
#include "log/texts.h"
#include "merge/delivery.h"
#include "merge/extra_records.h"
#include "merge/input_pass.h"
#include "merge/job_context.h"
#include "merge/refusal.h"
#include "merge/result_pass.h"
#include "platform/failure.h"
#include "platform/int_conversion.h"
#include "platform/os.h"
#include "report/layout.h"

namespace merge {
namespace {

// Refuses, before anything is changed, inputs that would do harm: the installation's own work
// or result table (emptying the work table would empty that input, and the result pass would
// overwrite it), and a file given twice, under two names or one (its amounts would be added
// twice). Files are compared by identity, so a link or another spelling of a path is caught too.
// A file that cannot be examined is left to fail where it is opened.
void RefuseHarmfulInputs(const JobContext& job) {
  std::vector<std::pair<std::string, platform::FileStamp>> own;
  for (const char* name : {report::kSortedFileName, report::kTemplateFileName}) {
    const std::string path = job.executable_directory + name;
    if (const std::optional<platform::FileStamp> stamp = platform::StampOf(path)) {
      own.emplace_back(path, *stamp);
    }
  }
  std::vector<std::pair<std::string, platform::FileStamp>> inputs;
  for (std::size_t i = 1; i + 1 < job.arguments.size(); ++i) {
    const std::string& input = job.arguments[i];
    const std::optional<platform::FileStamp> stamp = platform::StampOf(input);
    if (!stamp) continue;
    for (const auto& [path, table] : own) {
      if (stamp->SameFile(table)) {
        throw Refusal(ReasonLine(texts::kRefusedOwnTable, input,
                                 "'" + input + "' is the same file as '" + path + "'"));
      }
    }
    for (const auto& [earlier, seen] : inputs) {
      if (stamp->SameFile(seen)) {
        throw Refusal(ReasonLine(texts::kRefusedSameFileTwice, input,
                                 "'" + input + "' is the same file as '" + earlier + "'",
                                 {{"earlier", earlier}}));
      }
    }
    inputs.emplace_back(input, *stamp);
  }
}

// The time stamp line: "dd.mm.yyyy  hh:nn:ss".
std::string TimeStampLine(const platform::LocalTime& time) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d  %02d:%02d:%02d", time.day, time.month,
                time.year, time.hour, time.minute, time.second);
  return buffer;
}

}  // namespace

bool MergeReports(report::TDataModule1& data, runlog::RunLog& log,
                  const std::vector<std::string>& arguments) {
  JobContext job{data, log, arguments, platform::ExecutableDirectory()};

  log.Clear();
  log.Add(TimeStampLine(platform::Now()));

  runlog::EnterStep(texts::steps::kStarting);
  RefuseHarmfulInputs(job);
  RefuseLedgerAsInput(arguments, LedgerPath(job.executable_directory));
  PrepareDelivery(job);
  const std::string& first_input = arguments.at(1);
  // The log goes to its temporary files as the run goes, so that a log that cannot be written
  // fails the run before the delivery, never after it.
  log.StartFiles(job.executable_directory);

  runlog::EnterStep(texts::steps::kWorkTable, job.executable_directory + report::kSortedFileName);
  try {
    data.TableSorted.SetDirectory(job.executable_directory);
    data.TableSorted.Open();
    data.TableSorted.Empty();
  } catch (...) {
    platform::WriteErrorLine(runlog::CurrentFailureReason());
    platform::ShowMessageBox(texts::kErrorCaption, texts::kCannotOpenSorted,
                             platform::BoxIcon::kNone);
  }
  log.Add(texts::kLogWorkTableCleared);

  job.added_count = 0;
  job.edited_count = 0;
  try {
    job.period_number = platform::StrToInt(arguments.back());
  } catch (const platform::ConversionError& error) {
    // Reports dropped onto the program arrive without the period: the last one stands there.
    if (platform::StampOf(arguments.back())) {
      throw Refusal(runlog::FillText(texts::kPeriodMissing, {{"file", arguments.back()},
                                                             {"guide", texts::kGuideFileName}}) +
                    "\nthe period number (the last argument) is missing: '" + arguments.back() +
                    "' is a file");
    }
    throw platform::ConversionError(
        std::string("the period number (the last argument): ") + error.what(),
        {platform::FailureKind::kBadPeriod});
  }

  // The delivery replaces the first input only if it is still the file read here.
  std::optional<platform::FileStamp> first_input_read;
  try {
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
      runlog::EnterStep(texts::steps::kReadingInput, arguments[i]);
      MergeInputFile(job, arguments[i], i == 1 ? InputDigest::kKeep : InputDigest::kNone);
      if (i == 1 && data.Table1.active()) first_input_read = data.Table1.opened_stamp();
    }
  } catch (...) {
    // Whatever the run changed stays changed: the work table gets the sums merged so far.
    if (job.work_set) {
      try {
        job.work_set->WriteSums();
      } catch (...) {
        // The failure that ended the pass is the one to tell.
      }
    }
    throw;
  }
  if (job.work_set) job.work_set->WriteSums();
  // The work table holds everything now: the work set's memory goes back before the result is
  // made.
  job.work_set.reset();

  data.Table1.Close();
  job.checks.RefuseRepeats(MergeLedger::Read(LedgerPath(job.executable_directory)),
                           first_input_read);
  log.Add(runlog::FillText(texts::kLogAddedCount, {{"count", std::to_string(job.added_count)}}));
  log.Add(runlog::FillText(texts::kLogEditedCount, {{"count", std::to_string(job.edited_count)}}));
  log.Add(texts::kLogWritingSorted);

  // The work table goes to disk now, while the first input is still untouched: a disk that
  // cannot take it ends the run here rather than unnoticed when the table is closed at exit.
  data.TableSorted.Flush();
  // A run that could not open the work table (another run holds it, site A) ends here, before
  // the result pass empties the result table that the other run may be about to deliver.
  const std::int64_t merged = data.TableSorted.RecordCount();
  // Rows numbered above 99,990 would be taken for service rows and skipped when the delivered
  // report is merged again: their money would be lost without a word.
  if (merged > report::kHighestOrdinaryRow) {
    throw Refusal(runlog::FillText(texts::kTooManyRows,
                                   {{"count", std::to_string(merged)},
                                    {"limit", std::to_string(report::kHighestOrdinaryRow)}}));
  }

  job.checks.WriteWarnings(job.executable_directory + texts::kLogFileName);

  runlog::EnterStep(texts::steps::kResult, job.executable_directory + report::kTemplateFileName);
  WriteResultTable(job);
  AppendExtraRecords(job);
  AppendTotalRecord(job);
  log.ReserveClosingLines();
  runlog::EnterStep(texts::steps::kDelivery, first_input);
  DeliverResult(job, first_input_read);
  if (job.delivered) {
    RememberDelivery(job.checks, job.executable_directory + report::kTemplateFileName,
                     LedgerPath(job.executable_directory));
  }
  runlog::EnterStep(texts::steps::kLogs, job.executable_directory + texts::kLogFileName);
  // The numbered log takes the first free name. Two runs cannot pick the same one: only a run
  // holding the work table gets here, and the work table stays locked until its process ends.
  try {
    runlog::SaveRunLog(log, job.executable_directory);
  } catch (...) {
    // Only the rename of a file could still fail here. The delivery stands; a failed run would
    // make the user merge the same report a second time.
    if (job.delivered) platform::WriteErrorLine(texts::kLogNotWrittenAfterDelivery);
    platform::WriteErrorLine(runlog::CurrentFailureReason());
    FinishDelivery(job);
    return job.delivered;
  }
  // Run from a batch file, a merge that went well would otherwise leave no trace on the screen.
  if (job.delivered) {
    platform::WriteErrorLine(runlog::DeliveredLine(
        first_input, job.added_count, job.edited_count,
        job.backup.empty() ? std::nullopt : std::optional<std::string>(job.backup)));
  }
  FinishDelivery(job);
  return job.delivered;
}

}  // namespace merge
