// What the extra rows and the total row have in common: the columns taken from the last merged
// record and the period stamp.
#pragma once

#include <string>

#include "merge/job_context.h"

namespace merge {

// Writes into the result record being appended the text of the service-copy columns (year,
// agent code, report type) of the work table's current record, blank when it has none, and
// `period` into PERIOD. Raises tables::TableError when a column is missing or does not take
// the value.
void WriteServiceRowStart(JobContext& job, const std::string& period);

}  // namespace merge
