// What one run of the merge job works with: the table set, the run log, the command line, and
// the job-wide values that live exactly as long as the job.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "log/run_log.h"
#include "merge/filing_checks.h"
#include "merge/report_fields.h"
#include "merge/work_set.h"
#include "platform/os.h"
#include "report/table_set.h"
#include "tables/decimal.h"

namespace merge {

// The sums of the money columns over the merged rows, for the total row: one exact sum per
// money column of the report, in the order of report::kMoneyColumns.
using ResultTotals = std::array<tables::Decimal, report::kMoneyColumns.size()>;

struct JobContext {
  JobContext(report::TDataModule1& data_module, runlog::RunLog& run_log,
             const std::vector<std::string>& args, std::string directory)
      : data(data_module),
        log(run_log),
        arguments(args),
        executable_directory(std::move(directory)),
        input(data_module.Table1),
        work(data_module.TableSorted),
        result(data_module.TableRez) {}

  report::TDataModule1& data;
  runlog::RunLog& log;
  // The process arguments, argument 0 being the program: inputs are 1..n-1, the period n.
  const std::vector<std::string>& arguments;
  // Where the installed tables, the settings file and the log files live; ends in a separator.
  std::string executable_directory;

  // The period of the report, the last argument, stamped on every row of the result.
  std::int32_t period_number = 0;
  // The input rows that became work records of their own, and those added into a record found
  // again.
  std::int64_t added_count = 0;
  std::int64_t edited_count = 0;
  ResultTotals totals;
  bool delivered = false;
  // The first input as it was before the run, once delivered: waiting under its name of its own
  // until the logs are in place, then made its .BAK, which `backup` names.
  platform::FormerFile former;
  std::string backup;

  // The report columns of the three tables; those of the input table are forgotten when it is
  // bound to the next file.
  ReportFields input;
  ReportFields work;
  ReportFields result;
  // The merge state of the input pass: made at the first row, written into the work table
  // when the pass ends or fails.
  std::optional<WorkSet> work_set;
  // What the rows told of mistakes a tax office would reject, and of reports merged twice.
  FilingChecks checks;
};

}  // namespace merge
