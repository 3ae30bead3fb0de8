// The result pass: writes the merged records into the result table in TIN order, numbered from
// 1 and stamped with the period, and sums the money columns.
#pragma once

#include "merge/job_context.h"

namespace merge {

// Copies the work table into the emptied result table and sums its money columns into
// job.totals. The work table holds at most report::kHighestOrdinaryRow records (the job refuses
// more before this pass). Raises Refusal when a total does not fit its column, and the tables'
// failures.
void WriteResultTable(JobContext& job);

}  // namespace merge
