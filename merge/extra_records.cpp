#include "merge/extra_records.h"

#include <string>

#include "log/texts.h"
#include "merge/report_fields.h"
#include "merge/service_row.h"
#include "platform/ini_file.h"
#include "report/layout.h"

namespace merge {

void AppendExtraRecords(JobContext& job) {
  tables::Table& result = job.data.TableRez;

  job.log.Add(texts::kLogCheckingIni);
  const platform::IniFile settings(job.executable_directory + texts::kSettingsFileName);
  const std::int32_t count = settings.ReadInteger(texts::kIniMainSection, texts::kIniAddCount, 0);
  job.log.Add(texts::kLogExtraCountPrefix + std::to_string(count) + texts::kLogExtraCountSuffix);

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
