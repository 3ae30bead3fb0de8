#include "merge/extra_records.h"

#include <string>

#include "log/texts.h"
#include "merge/refusal.h"
#include "merge/report_fields.h"
#include "merge/service_row.h"
#include "platform/ini_file.h"
#include "platform/os.h"
#include "report/layout.h"

namespace merge {

void AppendExtraRecords(JobContext& job) {
  tables::Table& result = job.data.TableRez;

  job.log.Add(texts::kLogCheckingIni);
  const std::string settings_path = job.executable_directory + texts::kSettingsFileName;
  // A named pipe would keep the run waiting for a writer for ever, and a directory would pass
  // for a missing file: settings must come from a plain file or from nowhere.
  if (platform::KindOf(settings_path) == platform::FileKind::kOther) {
    throw Refusal(ReasonLine(texts::kRefusedIniNotAFile, settings_path,
                             "'" + settings_path + "' is not a regular file"));
  }
  const platform::IniFile settings(settings_path);
  const std::int32_t count = settings.ReadInteger(texts::kIniMainSection, texts::kIniAddCount, 0);
  job.log.Add(texts::kLogExtraCountPrefix + std::to_string(count) + texts::kLogExtraCountSuffix);

  // NP numbers at most 99,999 rows: the merged rows, the extra rows and the total row must fit.
  // A count beyond that is refused before any row is added, rather than growing the result
  // until memory or disk run out.
  const std::int64_t merged = result.RecordCount();
  if (count > 0 && merged + count + 1 > report::kTotalRowNumber) {
    throw Refusal(ReasonLine(
        texts::kRefusedAddCountPrefix + std::to_string(count) + texts::kRefusedAddCountSuffix,
        settings_path,
        "AddCount=" + std::to_string(count) + " extra rows with " + std::to_string(merged) +
            " merged rows and the total row exceed the " + std::to_string(report::kTotalRowNumber) +
            " rows that NP can number"));
  }

  const std::string period = std::to_string(job.PeriodNumber);
  for (std::int32_t n = 1; n <= count; ++n) {
    const std::string section = texts::kIniAddSectionPrefix + std::to_string(n);
    const std::int32_t np =
        settings.ReadInteger(section, report::ColumnName(Column::kNP),
                             static_cast<std::int32_t>(report::kDefaultExtraRowNumber));
    const std::string tin =
        settings.ReadString(section, report::ColumnName(Column::kTIN), texts::kIniDefaultTin);
    const std::int32_t amount =
        settings.ReadInteger(section, report::ColumnName(Column::kS_DOX), texts::kIniDefaultAmount);

    result.Append();
    WriteServiceRowStart(job, period);
    job.result[Column::kTIN].SetString(tin);
    job.result[Column::kNP].SetInteger(np);
    // The paid income is the settings' amount; the other money columns are 0.
    for (const Column column : report::kMoneyColumns) {
      job.result[column].SetInteger(column == Column::kS_DOX ? amount : 0);
    }
    result.Post();
    job.log.Add(texts::kLogExtraAdded + std::to_string(np));
  }
}

}  // namespace merge
