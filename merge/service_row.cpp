/*
 * Copies the service columns as text from the work record, then stamps PERIOD with the given
 * period.
 */
#include "merge/service_row.h"

#include "report/layout.h"

namespace merge {

void WriteServiceRowStart(JobContext& job, const std::string& period) {
  for (const Column column : report::kServiceCopyColumns) {
    job.result[column].SetString(job.work[column].AsString());
  }
  job.result[Column::kPERIOD].SetString(period);
}

}  // namespace merge
