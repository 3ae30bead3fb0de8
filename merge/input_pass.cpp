#include "merge/input_pass.h"

#include <string>

#include "log/failure_reason.h"
#include "log/texts.h"
#include "merge/match_filter.h"
#include "platform/codepage.h"
#include "platform/os.h"
#include "report/layout.h"
#include "tables/bytes.h"
#include "tables/field_codec.h"
#include "tables/table_error.h"

namespace merge {
namespace {

using tables::Table;

// A row's amount that the work record cannot take. Raised through the guard of the accumulation,
// which lets every other failure go with a beep.
class LostAmount : public tables::TableError {
 public:
  using tables::TableError::TableError;
};

void LogColumnError(JobContext& job, std::string_view tin, std::string_view column) {
  // A column's name is bytes of the input's header, in the input's code page, as its texts are.
  const std::string name = platform::DecodeToUtf8(column, job.data.Table1.code_page());
  job.log.Add({texts::kLogRowIdPrefix, tin, texts::kLogRowColumnError, name});
}

// The current row's TIN as text: as stored where it is plain ASCII (the usual digits), without
// a copy; else decoded into `*decoded`.
std::string_view RowTin(JobContext& job, std::string* decoded) {
  const tables::Field tin = job.input[Column::kTIN];
  std::string_view text;
  if (tin.AsAsciiText(&text)) return text;
  *decoded = tin.AsString();
  return *decoded;
}

// A row without a match becomes a new work record: every input column that the work table has
// too is copied by name; a column the work table lacks is logged and left out. A value that
// cannot be carried over ends the job (tables::RecordCopy::Copy).
void AppendNewRecord(JobContext& job) {
  Table& work = job.data.TableSorted;
  ++job.AddedCount;
  work.Append();
  job.input_columns->new_record.Copy([&](const std::string& name) {
    std::string decoded;
    LogColumnError(job, RowTin(job, &decoded), name);
  });
}

// True when the work record's dismissal date (`current`, as stored) is blank, so that it takes
// the row's, and taking it changes the record: both are blank for most rows. A stored date is
// blank exactly when it is all blanks; a text column, when it holds nothing but blanks and
// control characters.
bool TakesDismissalDate(const tables::ColumnPair& dismissal, std::string_view current) {
  if (!tables::AllBlankOrControl(current)) return false;
  std::string_view incoming;
  return !(dismissal.StoredFormOf(&incoming) && tables::SameBytes(incoming, current));
}

// Adds a matching row (`row`, its stored bytes) into the work record, the current one. Each write
// is tried on its own: one column that fails must not cost the tax amounts of the columns after it.
// An amount that cannot be read, or a sum too large for its work column, ends the job instead: the
// report would miss money. The record is put in edit mode only where something in it changes: for
// most rows only the amounts, which job.sums holds until the input pass ends.
void AccumulateIntoRecord(JobContext& job, std::string_view row,
                          tables::Table::RecordNumber record) {
  Table& work = job.data.TableSorted;
  const MatchColumns& columns = *job.match_columns;
  const InputColumns& input_columns = *job.input_columns;
  // The record holds the row's kind or its pair: 1 and 2 merged are 1.
  const std::string_view stored = work.StoredRecord(record);
  const bool other_kind =
      !tables::SameBytes(columns.income_kind.In(stored), job.match_filter.income_kind);
  const tables::ColumnPair& dismissal = input_columns.keys.dismissal_date;
  const bool takes_dismissal = TakesDismissalDate(dismissal, columns.dismissal_date.In(stored));
  ++job.EditedCount;
  // The key holds the row's TIN as the work table stores it, without its trailing padding:
  // plain ASCII there (the usual digits) is the row's own text.
  std::string decoded;
  const std::string_view tin =
      platform::IsAscii(job.match_filter.tin) ? job.match_filter.tin : RowTin(job, &decoded);
  // Logged for most rows of a merge: the fixed parts are encoded once.
  static const runlog::LogText kPrefix(texts::kLogFoundAgainPrefix);
  static const runlog::LogText kSuffix(texts::kLogFoundAgainSuffix);
  job.log.Add(kPrefix, tin, kSuffix);
  if (other_kind || takes_dismissal) work.Edit();

  const auto column_failed = [&](Column column) {
    platform::Beep();
    LogColumnError(job, tin, report::ColumnName(column));
  };
  const auto attempt = [&](Column column, auto&& write) {
    try {
      write();
    } catch (const LostAmount&) {
      throw;
    } catch (...) {
      column_failed(column);
    }
  };
  if (other_kind) attempt(Column::kOZN_DOX, [&] { job.work[Column::kOZN_DOX].SetInteger(1); });
  for (std::size_t i = 0; i < report::kMoneyColumns.size(); ++i) {
    const std::optional<tables::ColumnPair>& money = input_columns.money[i];
    if (!money) {
      column_failed(report::kMoneyColumns[i]);
      continue;
    }
    attempt(report::kMoneyColumns[i], [&] {
      try {
        job.sums.Add(record, i, *money, row, [&] { work.Edit(); });
      } catch (const tables::TableError& error) {
        throw LostAmount(error.what(), error.facts());
      }
    });
  }
  if (takes_dismissal) attempt(Column::kD_ZVILN, [&] { dismissal.Copy(); });
}

// True when the work record being posted has income kind 22, whose benefit code is cleared.
bool IsKind22(JobContext& job) {
  // A whole-number column stores 22 one way only; read as an integer otherwise (22.4 is 22).
  const MatchColumns& columns = *job.match_columns;
  if (columns.whole_kinds) {
    return tables::SameBytes(columns.income_kind.In(job.data.TableSorted.ReadableBytes()),
                             columns.kind_22);
  }
  return job.work[Column::kOZN_DOX].AsInteger() == 22;
}

// The row number of the row whose stored bytes are `row`: on its digits once the file's first
// row has set up its columns, else through its value.
std::int64_t RowNumber(JobContext& job, std::string_view row) {
  std::int64_t np = 0;
  const std::optional<InputColumns>& columns = job.input_columns;
  if (columns && columns->row_number && columns->row_number->SourceUnits(row, &np)) return np;
  return job.input[Column::kNP].AsInteger();
}

// The first work record that takes the row, in index order; false when there is none.
bool FindMatch(JobContext& job, tables::Table::RecordNumber* match) {
  const MatchFilter& filter = job.match_filter;
  if (!filter.possible) return false;
  Table& work = job.data.TableSorted;
  work.FindKey(filter.tin, &job.candidates);
  // The sums of the record that takes the row are needed soon after, and lie elsewhere in memory.
  for (const tables::Table::RecordNumber record : job.candidates) job.sums.Prefetch(record);
  for (const tables::Table::RecordNumber record : job.candidates) {
    if (filter.Selects(work, *job.match_columns, record)) {
      *match = record;
      return true;
    }
  }
  return false;
}

}  // namespace

void MergeInputFile(JobContext& job, const std::string& argument) {
  Table& input = job.data.Table1;
  job.log.Add(texts::kLogAddingFrom + std::string("\"") + argument + "\"");
  job.input.Reset();
  job.input_columns.reset();

  // The directory part ends at the last backslash or colon, as Windows paths are written; a
  // name without either (forward slashes included) is taken relative to the current directory.
  const std::size_t split = argument.find_last_of("\\:");
  const std::string directory = split == std::string::npos ? "" : argument.substr(0, split + 1);
  const std::string file_name = split == std::string::npos ? argument : argument.substr(split + 1);
  try {
    input.Close();
    input.SetDirectory(directory);
    input.SetFileName(file_name);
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

  // The work table's index is too large to stay in the processor's caches: while this row is
  // merged, the index place of the next row is fetched from memory.
  if (job.input_columns) {
    const std::string_view next = job.data.Table1.BytesAhead(1);
    work.PrefetchKey(tables::TrimTrailing(job.input_columns->keys.tin.SourceBytes(next)));
  }
  const std::int64_t np = RowNumber(job, row);
  if (np > report::kHighestOrdinaryRow) {
    job.log.Add(texts::kLogSkippingRow + std::to_string(np));
    return false;
  }

  if (!job.match_columns) job.match_columns.emplace(job.work);
  if (!job.input_columns) job.input_columns.emplace(job.data.Table1, job.input, work, job.work);
  const KeyColumns& keys = job.input_columns->keys;
  bool matched = false;
  tables::Table::RecordNumber match = 0;
  // False when the work table could not look the row up: the box has been shown.
  const auto search = [&] {
    try {
      matched = FindMatch(job, &match);
      return true;
    } catch (...) {
      platform::WriteErrorLine(runlog::CurrentFailureReason());
      platform::ShowMessageBox(texts::kFilterErrorCaption, texts::kFilterErrorText,
                               platform::BoxIcon::kError);
      return false;
    }
  };
  // The key's bytes as they stand settle most rows; the others are looked up again with the
  // key in stored form, checked and converted.
  bool settled = false;
  if (keys.parts_as_they_stand) {
    BuildMatchFilterAsTheyStand(keys, *job.match_columns, row, &job.match_filter);
    if (!search()) return true;
    settled =
        SettlesSearch(keys, *job.match_columns, job.match_filter, work, matched ? &match : nullptr);
  }
  if (!settled) {
    BuildMatchFilter(keys, *job.match_columns, &job.match_filter);
    if (!search()) return true;
  }

  if (matched) {
    work.GoTo(match);
    AccumulateIntoRecord(job, row, match);
  } else {
    AppendNewRecord(job);
  }
  if (IsKind22(job)) {
    tables::Field benefit_code = job.work[Column::kOZN_PILG];
    if (!benefit_code.IsClear()) {
      if (!work.has_pending_record()) work.Edit();
      benefit_code.Clear();
    }
  }
  if (work.has_pending_record()) work.Post();
  return false;
}

}  // namespace merge
