#include "merge/input_pass.h"

#include <string>

#include "log/failure_reason.h"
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
  job.log.Add({texts::kLogRowIdPrefix, tin, texts::kLogRowColumnError, name});
}

// The current row's TIN for the log: the key's, which is the row's text where it is plain ASCII
// (the usual digits), else the row's value decoded (also where the key could not be made whole,
// and may not hold it).
std::string_view RowTin(JobContext& job, std::string* decoded) {
  const KeyLayout& layout = job.work_set->layout();
  const std::string_view tin =
      tables::TrimTrailing(std::string_view(job.key).substr(layout.tin.at, layout.tin.width));
  if (job.key_possible && platform::IsAscii(tin)) return tin;
  *decoded = job.input[Column::kTIN].AsString();
  return *decoded;
}

// True when the record that reads see (the one being appended) has income kind 22, whose
// benefit code is cleared.
bool IsKind22(JobContext& job) {
  const KeyLayout& layout = job.work_set->layout();
  // A whole-number column stores 22 one way only; read as an integer otherwise (22.4 is 22).
  if (layout.whole_kinds) {
    const std::string_view kind = job.data.TableSorted.ReadableBytes().substr(
        layout.income_kind.offset, layout.income_kind.width);
    return tables::SameBytes(kind, layout.kind_22);
  }
  return job.work[Column::kOZN_DOX].AsInteger() == 22;
}

// True where a value that the work table cannot hold must end the job rather than be left out
// of a new record: in a column of the match key (the value decides whose money the row is), and
// an amount (left out, it would be money lost). A logical or a date in a money column is no
// amount.
bool MustBeCarried(std::string_view name, const tables::ColumnPair& column) {
  for (const Column key : report::ColumnsWithRole<report::Role::kKey>()) {
    if (tables::EqualsIgnoringCase(name, report::ColumnName(key))) return true;
  }
  const tables::FieldKind kind = tables::KindOf(column.source().definition());
  if (kind != tables::FieldKind::kNumber && kind != tables::FieldKind::kText) return false;
  for (const Column money : report::kMoneyColumns) {
    if (tables::EqualsIgnoringCase(name, report::ColumnName(money))) return true;
  }
  return false;
}

// A row without a match becomes a new work record: every input column that the work table has
// too is copied by name. A column the work table lacks, or whose value it cannot hold (too long
// or wide, or of a type it does not take), is logged and left blank; but for the values that
// must be carried (MustBeCarried) and a value that cannot be read at all, which end the job
// (tables::ColumnPair::Copy raises).
void AppendNewRecord(JobContext& job) {
  Table& work = job.data.TableSorted;
  const InputPlan& plan = *job.input_plan;
  ++job.AddedCount;
  work.Append();
  const auto log_column = [&](const std::string& name) {
    std::string decoded;
    LogColumnError(job, RowTin(job, &decoded), name);
  };
  plan.new_record().Copy(log_column,
                         [&](const std::string& name, const tables::ColumnPair& column) {
                           if (MustBeCarried(name, column)) column.Copy();
                           log_column(name);
                         });
  // A TIN from a number column is written as the key holds it: its digits zero-filled.
  if (plan.TinFromNumber()) {
    const KeyLayout& layout = job.work_set->layout();
    job.work[Column::kTIN].SetString(std::string(
        tables::TrimTrailing(std::string_view(job.key).substr(layout.tin.at, layout.tin.width))));
  }
  if (IsKind22(job)) {
    tables::Field benefit_code = job.work[Column::kOZN_PILG];
    if (!benefit_code.IsClear()) benefit_code.Clear();
  }
  work.Post();
  job.work_set->AddRecord(work.CurrentRecord(), work.ReadableBytes());
}

// Adds a matching row (`row`, its stored bytes) into work record `record`. The amounts go into
// the work set's sums; an amount that cannot be read, or a sum too large for its work column,
// ends the job: the report would miss money. The record itself is edited only where something
// else in it changes: kinds 1 and 2 merged are 1, and a record without a dismissal date takes the
// row's. Each of those writes is tried on its own, and a failed one beeps and is logged. (A
// record of kind 22 had its benefit code cleared when it was made.)
void AccumulateIntoRecord(JobContext& job, std::string_view row, RecordNumber record) {
  Table& work = job.data.TableSorted;
  WorkSet& work_set = *job.work_set;
  const InputPlan& plan = *job.input_plan;
  const KeyLayout& layout = work_set.layout();
  ++job.EditedCount;
  std::string decoded;
  const std::string_view tin = RowTin(job, &decoded);
  // Logged for most rows of a merge: the fixed parts are encoded once.
  static const runlog::LogText kPrefix(texts::kLogFoundAgainPrefix);
  static const runlog::LogText kSuffix(texts::kLogFoundAgainSuffix);
  job.log.Add(kPrefix, tin, kSuffix);

  const auto column_failed = [&](Column column) {
    platform::Beep();
    LogColumnError(job, tin, report::ColumnName(column));
  };
  plan.Amounts(row, &job.amounts);
  for (std::size_t i = 0; i < report::kMoneyColumns.size(); ++i) {
    if (job.amounts.form[i] == WorkSet::AmountForm::kNone) column_failed(report::kMoneyColumns[i]);
  }
  work_set.Add(record, &job.amounts);

  const bool other_kind = job.input_plan->KindTwo() != work_set.HasKindTwo(record);
  const bool takes_dismissal =
      layout.NoDismissalDate(work_set.KeyOf(record)) && !layout.NoDismissalDate(job.key);
  if (!other_kind && !takes_dismissal) return;
  const auto attempt = [&](Column column, auto&& write) {
    try {
      write();
    } catch (...) {
      column_failed(column);
    }
  };
  work.GoTo(record);
  work.Edit();
  if (other_kind) attempt(Column::kOZN_DOX, [&] { job.work[Column::kOZN_DOX].SetInteger(1); });
  if (takes_dismissal) attempt(Column::kD_ZVILN, [&] { plan.dismissal_date().Copy(); });
  work.Post();
  work_set.Rekey(record, work.ReadableBytes());
}

// The facts of a value of the current row that the work table cannot take (a value that cannot
// be stored, a sum too wide): the user's input file, the row in it, `column` and the row's TIN,
// rather than the work table and its record, which the user never sees.
platform::FailureFacts RowFacts(JobContext& job, const std::string& column) {
  Table& input = job.data.Table1;
  platform::FailureFacts facts(platform::FailureKind::kValueDoesNotFit, input.FilePath(), column,
                               std::int64_t{input.CurrentRecord()} + 1);
  try {
    std::string decoded;
    facts.tin = std::string(RowTin(job, &decoded));
  } catch (...) {
    // A TIN that cannot be read is left out.
  }
  return facts;
}

// Merges the current row, whose stored bytes are `row`. Returns as MergeInputRecord does.
bool MergeRow(JobContext& job, std::string_view row) {
  Table& work = job.data.TableSorted;
  if (!job.input_plan) {
    job.input_plan.emplace(job.data.Table1, job.input, work, job.work, job.work_set->layout());
  }
  job.key_possible = job.input_plan->BuildMatchFilter(row, &job.key);
  std::optional<RecordNumber> match;
  try {
    if (job.key_possible) match = job.work_set->Find(job.key);
  } catch (...) {
    platform::WriteErrorLine(runlog::CurrentFailureReason());
    platform::ShowMessageBox(texts::kFilterErrorCaption, texts::kFilterErrorText,
                             platform::BoxIcon::kError);
    return true;
  }
  if (match) {
    AccumulateIntoRecord(job, row, *match);
  } else {
    AppendNewRecord(job);
  }
  return false;
}

}  // namespace

void MergeInputFile(JobContext& job, const std::string& argument, InputDigest digest) {
  Table& input = job.data.Table1;
  job.log.Add(texts::kLogAddingFrom + std::string("\"") + argument + "\"");
  job.input.Reset();
  job.input_plan.reset();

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

  if (input.RecordCount() > 0) input.First();
  for (std::int64_t row = 0; row < input.RecordCount(); ++row) {
    if (MergeInputRecord(job)) break;
    input.Next();
  }
}

bool MergeInputRecord(JobContext& job) {
  Table& work = job.data.TableSorted;
  // The row's stored bytes, read here once for the columns that are taken as they stand.
  const std::string_view row = job.data.Table1.ReadableBytes();
  const std::int64_t np =
      job.input_plan ? job.input_plan->RowNumber(row) : job.input[Column::kNP].AsInteger();
  if (np > report::kHighestOrdinaryRow) {
    job.log.Add(texts::kLogSkippingRow + std::to_string(np));
    return false;
  }

  if (!job.work_set) job.work_set.emplace(work, job.work);
  job.key_possible = false;
  try {
    return MergeRow(job, row);
  } catch (const tables::TableError& error) {
    if (error.facts().kind != platform::FailureKind::kValueDoesNotFit) throw;
    throw tables::TableError(error.what(), RowFacts(job, error.facts().column));
  }
}

}  // namespace merge
