#include "merge/extra_records.h"

#include <string>

#include "log/failure_reason.h"
#include "log/fill_text.h"
#include "log/texts.h"
#include "merge/refusal.h"
#include "merge/report_fields.h"
#include "merge/service_row.h"
#include "platform/failure.h"
#include "platform/ini_file.h"
#include "platform/os.h"
#include "report/layout.h"

namespace merge {
namespace {

// Tells what of the settings file could not be read: the run goes on with the defaults, and the
// user must learn why the rows asked for are missing.
void WarnAboutFile(const platform::IniFile& settings, const std::string& path) {
  for (const platform::IniProblem& problem : settings.problems()) {
    switch (problem.kind) {
      case platform::IniProblem::Kind::kUtf16:
        platform::WriteErrorLine(runlog::FillText(texts::settings::kUtf16, {{"file", path}}));
        break;
      case platform::IniProblem::Kind::kUnclosedHeader:
        platform::WriteErrorLine(
            runlog::FillText(texts::settings::kUnclosedHeader,
                             {{"file", path},
                              {"line", std::to_string(problem.line)},
                              {"text", problem.text},
                              {"np", std::to_string(report::kDefaultExtraRowNumber)},
                              {"tin", texts::kIniDefaultTin},
                              {"amount", std::to_string(texts::kIniDefaultAmount)}}));
        break;
    }
  }
}

// One setting of a section, named for the user's messages.
struct Setting {
  const platform::IniFile& settings;
  const std::string& path;
  std::string section;

  // The integer of `key`, or `fallback`; a value present that is not an integer is told.
  std::int32_t Integer(const std::string& key, std::int32_t fallback) const {
    std::string rejected;
    const std::int32_t value = settings.ReadInteger(section, key, fallback, &rejected);
    if (!rejected.empty()) {
      platform::WriteErrorLine(
          runlog::FillText(texts::settings::kNotAnInteger, {{"file", path},
                                                            {"section", section},
                                                            {"key", key},
                                                            {"text", rejected},
                                                            {"value", std::to_string(value)}}));
    }
    return value;
  }

  // Runs `write`, which puts the value `text` of `key` into the result's `column`. A value the
  // column does not take ends the run, naming the setting: the result table it was meant for
  // is the tool's own and tells the user nothing. Other failures go as they are.
  template <typename Write>
  void WriteInto(Column column, const std::string& key, const std::string& text,
                 Write&& write) const {
    try {
      write();
    } catch (const platform::Failure& error) {
      if (error.facts().kind != platform::FailureKind::kValueDoesNotFit) throw;
      throw Refusal(
          runlog::FillText(texts::settings::kDoesNotFit, {{"file", path},
                                                          {"section", section},
                                                          {"key", key},
                                                          {"text", text},
                                                          {"column", report::ColumnName(column)}}) +
          "\n" + error.what());
    }
  }
};

}  // namespace

void AppendExtraRecords(JobContext& job) {
  tables::Table& result = job.data.TableRez;

  job.log.Add(texts::kLogCheckingIni);
  const std::string settings_path = job.executable_directory + texts::kSettingsFileName;
  // A named pipe would keep the run waiting for a writer for ever, and a directory would pass
  // for a missing file: settings must come from a plain file or from nowhere.
  if (platform::FileKindOf(settings_path) == platform::FileKind::kOther) {
    throw Refusal(ReasonLine(texts::kRefusedIniNotAFile, settings_path,
                             "'" + settings_path + "' is not a regular file"));
  }
  const platform::IniFile settings(settings_path);
  WarnAboutFile(settings, settings_path);
  const std::int32_t count =
      Setting{settings, settings_path, texts::kIniMainSection}.Integer(texts::kIniAddCount, 0);
  job.log.Add(runlog::FillText(texts::kLogExtraCount, {{"count", std::to_string(count)}}));

  // NP numbers at most 99,999 rows: the merged rows, the extra rows and the total row must fit.
  // A count beyond that is refused before any row is added, rather than growing the result
  // until memory or disk run out.
  const std::int64_t merged = result.RecordCount();
  if (count > 0 && merged + count + 1 > report::kTotalRowNumber) {
    throw Refusal(ReasonLine(
        texts::kRefusedAddCount, settings_path,
        "AddCount=" + std::to_string(count) + " extra rows with " + std::to_string(merged) +
            " merged rows and the total row exceed the " + std::to_string(report::kTotalRowNumber) +
            " rows that NP can number",
        {{"count", std::to_string(count)}, {"limit", std::to_string(report::kTotalRowNumber)}}));
  }

  const std::string period = std::to_string(job.period_number);
  for (std::int32_t n = 1; n <= count; ++n) {
    const Setting setting{settings, settings_path,
                          runlog::FillText(texts::kIniAddSection, {{"number", std::to_string(n)}})};
    const std::string np_key = report::ColumnName(Column::kNP);
    const std::string tin_key = report::ColumnName(Column::kTIN);
    const std::string amount_key = report::ColumnName(Column::kS_DOX);
    const std::int32_t np =
        setting.Integer(np_key, static_cast<std::int32_t>(report::kDefaultExtraRowNumber));
    const std::string tin = settings.ReadString(setting.section, tin_key, texts::kIniDefaultTin);
    const std::int32_t amount = setting.Integer(amount_key, texts::kIniDefaultAmount);

    result.Append();
    WriteServiceRowStart(job, period);
    setting.WriteInto(Column::kTIN, tin_key, tin, [&] { job.result[Column::kTIN].SetString(tin); });
    setting.WriteInto(Column::kNP, np_key, std::to_string(np),
                      [&] { job.result[Column::kNP].SetInteger(np); });
    // The paid income is the settings' amount; the other money columns are 0.
    for (const Column column : report::kMoneyColumns) {
      if (column == Column::kS_DOX) {
        setting.WriteInto(column, amount_key, std::to_string(amount),
                          [&] { job.result[column].SetInteger(amount); });
      } else {
        job.result[column].SetInteger(0);
      }
    }
    result.Post();
    job.log.Add(runlog::FillText(texts::kLogExtraAdded, {{"np", std::to_string(np)}}));
  }
}

}  // namespace merge
