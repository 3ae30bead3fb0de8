#include "merge/input_pass.h"

#include <array>
#include <optional>
#include <string>

#include "log/failure_reason.h"
#include "log/fill_text.h"
#include "log/texts.h"
#include "merge/input_plan.h"
#include "merge/work_set.h"
#include "platform/codepage.h"
#include "platform/failure.h"
#include "platform/os.h"
#include "report/layout.h"
#include "tables/bytes.h"
#include "tables/field_codec.h"
#include "tables/table_error.h"

namespace merge {
namespace {

using tables::Table;

void LogColumnError(JobContext& job, std::string_view tin, std::string_view column) {
  // A column's name is bytes of the input's header, in the input's code page, as its texts are.
  const std::string name = platform::DecodeToUtf8(column, job.data.Table1.code_page());
  job.log.Add(
      runlog::FillText(texts::kLogRowColumnError, {{"tin", std::string(tin)}, {"column", name}}));
}

// True where a value that the work table cannot hold must end the job rather than be left out
// of a new record: in a column of the match key (the value decides whose money the row is). (An
// amount never gets here: the work set writes it, and one that does not fit ends the job.)
bool MustBeCarried(std::string_view name) {
  for (const Column key : report::ColumnsWithRole<report::Role::kKey>()) {
    if (tables::EqualsIgnoringCase(name, report::ColumnName(key))) return true;
  }
  return false;
}

// The current input file as the pass reads it: its plan, made at the first ordinary row, and the
// row being merged.
struct InputFile {
  std::optional<InputPlan> plan;
  InputRow row;
};

// A row without a match becomes a new work record: every input column that the work table has
// too is copied by name, and the work set takes the amounts. A column the work table lacks, or
// whose value it cannot hold (too long or wide, or of a type it does not take), is logged and
// left blank; but for a key column's value and a value that cannot be read at all, which end the
// job (tables::ColumnPair::Copy raises), as does an amount too wide for its column.
void AppendNewRecord(JobContext& job, const InputFile& file) {
  Table& work = job.data.TableSorted;
  const InputPlan& plan = *file.plan;
  const MatchRule& rule = job.work_set->rule();
  ++job.added_count;
  // The key holds the TIN as the work table stores it; a row that no record can take is not
  // checked.
  if (file.row.matchable) {
    job.checks.NewRecord(std::string_view(file.row.key).substr(rule.tin().at, rule.tin().width));
  }
  work.Append();
  const auto log_column = [&](const std::string& name) {
    std::string decoded;
    LogColumnError(job, plan.Tin(file.row, &decoded), name);
  };
  plan.new_record().Copy(
      log_column, [&](const std::string& name, const tables::ColumnPair& column) {
        if (MustBeCarried(name)) column.Copy();
        log_column(name);
        job.checks.ValueLeftOut(platform::DecodeToUtf8(name, job.data.Table1.code_page()));
      });
  // A TIN from a number column is written as the key holds it: its digits zero-filled.
  if (plan.TinFromNumber()) {
    const MatchRule::Part& tin = rule.tin();
    job.work[Column::kTIN].SetString(std::string(
        tables::TrimTrailing(std::string_view(file.row.key).substr(tin.at, tin.width))));
  }
  if (rule.ClearsBenefitCode(work.ReadableBytes())) job.work[Column::kOZN_PILG].Clear();
  job.work_set->AddRecord(file.row.amounts);
}

// Adds a matching row into work record `record`. The amounts go into the work set's sums; a sum
// too large for its work column ends the job: the report would miss money. The record itself is
// edited only where the match rule changes it (kinds 1 and 2 merged, a dismissal date taken).
// Each of those writes is tried on its own, and a failed one beeps and is logged.
void AccumulateIntoRecord(JobContext& job, const InputFile& file, RecordNumber record) {
  Table& work = job.data.TableSorted;
  WorkSet& work_set = *job.work_set;
  const InputPlan& plan = *file.plan;
  const InputRow& row = file.row;
  ++job.edited_count;
  std::string decoded;
  const std::string_view tin = plan.Tin(row, &decoded);
  // Logged for most rows of a merge: the text is split and encoded once.
  static const runlog::LogPattern kFoundAgain(texts::kLogFoundAgain, "tin");
  job.log.Add(kFoundAgain, tin);

  const auto column_failed = [&](Column column) {
    platform::Beep();
    LogColumnError(job, tin, report::ColumnName(column));
  };
  for (std::size_t i = 0; i < report::kMoneyColumns.size(); ++i) {
    if (row.amounts.form[i] == RowAmounts::Form::kNone) column_failed(report::kMoneyColumns[i]);
  }
  work_set.AddAmounts(record, row.amounts);

  const MatchRule::Taking taking =
      work_set.rule().TakeIn(row.key, row.mark, work_set.KeyOf(record), work_set.MarkOf(record));
  if (!taking.kind_becomes_merged && !taking.takes_dismissal_date) return;
  const auto attempt = [&](Column column, auto&& write) {
    try {
      write();
    } catch (...) {
      column_failed(column);
    }
  };
  work.GoTo(record);
  work.Edit();
  if (taking.kind_becomes_merged) {
    attempt(Column::kOZN_DOX,
            [&] { job.work[Column::kOZN_DOX].SetInteger(MatchRule::kMergedKind); });
  }
  if (taking.takes_dismissal_date) attempt(Column::kD_ZVILN, [&] { plan.dismissal_date().Copy(); });
  work.Post();
  work_set.Rekey(record, work.ReadableBytes());
}

// The facts of a value of the current row that cannot be read or that the work table cannot take
// (a value that cannot be stored, a sum too wide): the user's input file, the row in it, `column`
// and the row's TIN, rather than the work table and its record, which the user never sees.
platform::FailureFacts RowFacts(JobContext& job, const InputFile& file, platform::FailureKind kind,
                                const std::string& column) {
  Table& input = job.data.Table1;
  platform::FailureFacts facts(kind, input.FilePath(), column,
                               std::int64_t{input.CurrentRecord()} + 1);
  try {
    std::string decoded;
    facts.tin = std::string(file.plan->Tin(file.row, &decoded));
  } catch (...) {
    // A TIN that cannot be read is left out.
  }
  return facts;
}

// Merges the current row, whose stored bytes are `bytes`, read into `file.row`: into the first
// work record its key finds, or as a new one.
void MergeRow(JobContext& job, InputFile& file, std::string_view bytes) {
  Table& work = job.data.TableSorted;
  if (!file.plan) {
    file.plan.emplace(job.data.Table1, job.input, work, job.work, job.work_set->rule());
  }
  file.plan->Read(bytes, &file.row);
  std::optional<RecordNumber> match;
  if (file.row.matchable) match = job.work_set->Find(file.row.key, file.row.key_hash);
  if (match) {
    AccumulateIntoRecord(job, file, *match);
  } else {
    AppendNewRecord(job, file);
  }
}

// Hands the current input's total row to the checks: its money columns as exact values, none
// where a column is missing or cannot be read.
void TakeTotalRow(JobContext& job) {
  std::array<std::optional<tables::Decimal>, report::kMoneyColumns.size()> amounts;
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    try {
      amounts[i] = job.input[report::kMoneyColumns[i]].AsDecimal();
    } catch (const tables::TableError&) {
      // Not compared.
    }
  }
  job.checks.TotalRow(amounts);
}

// True when the current input's last row is a total row (NP 99999), or cannot be looked at.
// Leaves the input on no particular row.
bool EndsWithTotalRow(JobContext& job) {
  Table& input = job.data.Table1;
  if (!input.active()) return false;
  const std::int64_t count = input.RecordCount();
  if (count == 0) return false;
  try {
    // Without deleted records, the last visible record is the last in the file.
    input.GoTo(static_cast<RecordNumber>(count - 1));
    return job.input[Column::kNP].AsInteger() == report::kTotalRowNumber;
  } catch (const tables::TableError&) {
    return true;
  }
}

// Merges the current input row.
void MergeInputRecord(JobContext& job, InputFile& file) {
  Table& work = job.data.TableSorted;
  // The row's stored bytes, read here once for the columns that are taken as they stand.
  const std::string_view bytes = job.data.Table1.ReadableBytes();
  const std::int64_t np =
      file.plan ? file.plan->RowNumber(bytes) : job.input[Column::kNP].AsInteger();
  if (np > report::kHighestOrdinaryRow) {
    job.log.Add(runlog::FillText(texts::kLogSkippingRow, {{"np", std::to_string(np)}}));
    if (np == report::kTotalRowNumber) TakeTotalRow(job);
    return;
  }

  if (!job.work_set) job.work_set.emplace(work, job.work);
  file.row.matchable = false;
  try {
    MergeRow(job, file, bytes);
  } catch (const tables::TableError& error) {
    // A value of the row that cannot be read, or that the work table cannot take, is told as
    // the row's whatever became of it: its file, record, column and TIN.
    const platform::FailureFacts& facts = error.facts();
    const bool unreadable = facts.kind == platform::FailureKind::kUnreadableValue &&
                            facts.file == job.data.Table1.FilePath();
    if (!file.plan || (!unreadable && facts.kind != platform::FailureKind::kValueDoesNotFit)) {
      throw;
    }
    throw tables::TableError(error.what(), RowFacts(job, file, facts.kind, facts.column));
  }
  job.checks.TakeRow(bytes, file.row);
}

}  // namespace

void MergeInputFile(JobContext& job, const std::string& argument, InputDigest digest) {
  Table& input = job.data.Table1;
  job.log.Add(runlog::FillText(texts::kLogAddingFrom, {{"file", argument}}));
  job.input.Reset();

  // The directory part ends at the last backslash or colon, as Windows paths are written; a
  // name without either (forward slashes included) is taken relative to the current directory.
  const std::size_t split = argument.find_last_of("\\:");
  const std::string directory = split == std::string::npos ? "" : argument.substr(0, split + 1);
  const std::string file_name = split == std::string::npos ? argument : argument.substr(split + 1);
  try {
    input.Close();
    input.SetDirectory(directory);
    input.SetFileName(file_name);
    input.SetKeepDigest(digest == InputDigest::kKeep);
    input.Open();
  } catch (...) {
    platform::WriteErrorLine(runlog::CurrentFailureReason());
    platform::ShowMessageBox(texts::kErrorCaption, texts::kCannotOpenInput,
                             platform::BoxIcon::kNone);
  }

  std::array<int, report::kMoneyColumns.size()> work_decimals{};
  for (std::size_t i = 0; i < work_decimals.size(); ++i) {
    try {
      work_decimals[i] = job.work[report::kMoneyColumns[i]].definition().decimals;
    } catch (const tables::TableError&) {
      // The rows then hold no amount of the column.
    }
  }
  job.checks.StartInput(argument, input, work_decimals, EndsWithTotalRow(job));

  InputFile file;
  // Every ordinary row merged either adds a work record or edits one.
  const std::int64_t merged_before = job.added_count + job.edited_count;
  if (input.RecordCount() > 0) input.First();
  for (std::int64_t row = 0; row < input.RecordCount(); ++row) {
    MergeInputRecord(job, file);
    input.Next();
  }
  job.checks.EndInput(job.added_count + job.edited_count - merged_before);
}

}  // namespace merge
