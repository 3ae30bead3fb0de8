#include "app/entry.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "log/failure_reason.h"
#include "log/run_log.h"
#include "log/texts.h"
#include "merge/job.h"
#include "platform/os.h"
#include "report/table_set.h"

namespace app {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

void ShowUsage() {
  platform::WriteStandardOutputText(std::string(texts::kBanner) + "\r\n");
  platform::ShowMessageBox(texts::kUsageCaption, texts::kUsageText,
                           platform::BoxIcon::kInformation);
}

}  // namespace

int RunEntry(int argc, char** argv) {
  platform::InitCommandLine(argc, argv);
  const std::string command_line = platform::RawCommandLine();
  const std::vector<std::string> arguments = platform::Arguments();
  if (command_line.find('?') != std::string::npos || arguments.size() < 3) {
    ShowUsage();
    return kExitSuccess;
  }

  platform::RaisePriority();
  platform::IgnoreFileSizeSignal();
  // A run ended by Ctrl+C or a signal before its delivery leaves none of its temporary files
  // (which may be as large as the reports) behind.
  platform::HandleTerminationRequests();
  auto data = std::make_unique<report::TDataModule1>();
  auto log = std::make_unique<runlog::RunLog>();
  int status = kExitSuccess;
  try {
    // A result that could not be delivered is a failed run for whoever called the tool.
    if (!merge::MergeReports(*data, *log, arguments)) status = kExitFailure;
  } catch (...) {
    // The reason goes out before the box: a console opened for the run stays open only while
    // the box waits, and the user should read why while deciding what to do. A failure that
    // only follows from one already told (an input that could not be opened, then counted)
    // adds nothing the user can act on.
    const std::exception_ptr failure = std::current_exception();
    if (!runlog::FollowsReportedFailure(failure))
      platform::WriteErrorLine(runlog::FailureReason(failure));
    platform::ShowMessageBox(texts::kEntryErrorCaption, command_line, platform::BoxIcon::kError);
    status = kExitFailure;
  }
  log.reset();
  data.reset();
  return status;
}

}  // namespace app
