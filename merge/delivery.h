// The total row that closes the result, and the delivery of the result over the first input.
#pragma once

#include <optional>

#include "merge/job_context.h"
#include "platform/os.h"

namespace merge {

// Appends the total row and closes the result table.
void AppendTotalRecord(JobContext& job);

// Replaces the first input file with the result table file and logs the outcome, but only while
// the first input is still the file of `first_input_read` (the stamp and digest of what the run
// read; no check without one): a file that another program replaced or changed meanwhile is left
// as it is. The former first input is kept as its .BAK (job.backup names it). From the moment the
// result takes its place, requests to end the process are held until the process ends. A failed
// or refused copy is logged, its reason written to standard error, and an error box shown;
// job.delivered stays false then.
void DeliverResult(JobContext& job, const std::optional<platform::FileStamp>& first_input_read);

}  // namespace merge
