// The total row that closes the result, and the delivery of the result over the first input: what
// is checked and tidied before the run writes anything, the replace itself, and the .BAK made
// last of all, once the run has told that it delivered.
#pragma once

#include <optional>

#include "merge/job_context.h"
#include "platform/os.h"

namespace merge {

// Before the run changes anything: refuses (Refusal) an input that is the first input's .BAK
// (the delivery would replace it) and the installation's own log file as the first input (the log
// would be put in its place after the delivery); then tidies the folders of the first input and
// of the installation after killed runs (platform::TidyFolders), telling on standard error of each
// former first input it made a .BAK. Where that was this run's first input, the killed run had
// delivered into it already: the run is refused, so that its amounts are not added twice.
void PrepareDelivery(const JobContext& job);

// Appends the total row and closes the result table.
void AppendTotalRecord(JobContext& job);

// Replaces the first input file with the result table file and logs the outcome, but only while
// the first input is still the file of `first_input_read` (the stamp and digest of what the run
// read; no check without one): a file that another program replaced or changed meanwhile is left
// as it is. The former first input waits under its name of its own (job.former) until
// FinishDelivery makes it the .BAK (job.backup, named as soon as it is delivered). From the moment
// the result takes its place, requests to end the process are held until the process ends. A failed
// or refused copy is logged, its reason written to standard error, and an error box shown;
// job.delivered stays false then, and a request to end the process that was held meanwhile acts
// once the reason is written.
void DeliverResult(JobContext& job, const std::optional<platform::FileStamp>& first_input_read);

// The last step of a run that delivered, once its logs are in place (or failed) and it has said
// so: makes the former first input its .BAK, or says on standard error where it waits when that
// fails. Until then a run killed at any moment leaves the former file under its name of its own,
// which tells the next run that this one delivered. Nothing when nothing was delivered. Never
// raises but for lack of memory.
void FinishDelivery(JobContext& job);

}  // namespace merge
