/*
 * Gathers what is checked and told about the inputs of a merge while they are read. StartInput
 * registers each input before its rows, since every later finding is charged to the last input
 * started. On an input's first row, TakeRowSlowly sets up how its KOD, RIK and TYP are compared
 * with the first row taken, and it sums the amounts of an input that ends with a total row.
 * NoteWrongCheckDigit, ValueLeftOut and TotalRow record the current row's findings. After reading,
 * RefuseRepeats refuses copied or already merged inputs, WriteWarnings writes the findings to
 * standard error, and RememberDelivery records a delivered result's inputs in the ledger that
 * RefuseRepeats consults.
 */
#include "merge/filing_checks.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "log/failure_reason.h"
#include "log/texts.h"
#include "merge/refusal.h"
#include "platform/codepage.h"
#include "platform/os.h"
#include "tables/bytes.h"
#include "tables/table_error.h"

namespace merge {
namespace {

using Amounts = std::array<std::optional<tables::Decimal>, report::kMoneyColumns.size()>;

// reference_ and positions_ hold one entry per column here, in this order, so an index into one is
// an index into the others.
constexpr report::Column kServiceColumns[] = {report::Column::kKOD, report::Column::kRIK,
                                              report::Column::kTYP};

// `text` without the blanks around it.
std::string Trimmed(const std::string& text) {
  // Only spaces are stripped. Example: "  ab c " gives begin 2 and last 5, so substr(2, 4) is "ab
  // c". An empty or all-blank text gives an empty string.
  const std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return std::string();
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// The columns' definitions as a table's file gives them, for comparing two files' layouts.
bool SameLayout(tables::Table& a, tables::Table& b) {
  // Columns are compared by position, so the same columns in another order count as a different
  // layout.
  if (a.FieldCount() != b.FieldCount()) return false;
  for (int i = 0; i < a.FieldCount(); ++i) {
    const tables::FieldDef& x = a.FieldAt(i).definition();
    const tables::FieldDef& y = b.FieldAt(i).definition();
    if (x.name != y.name || x.type != y.type || x.width != y.width || x.decimals != y.decimals) {
      return false;
    }
  }
  return true;
}

// The stored bytes of the ordinary rows of open table `table`, in order.
std::vector<std::string> OrdinaryRowsOf(tables::Table& table) {
  std::vector<std::string> rows;
  // Used only inside SameOrdinaryRows, whose catch turns any failure here, a missing NP column
  // included, into "not the same".
  tables::Field np = table.FieldByName(report::ColumnName(report::Column::kNP));
  const std::int64_t count = table.RecordCount();
  if (count > 0) table.First();
  for (std::int64_t i = 0; i < count; ++i) {
    // np reads the current record, so it follows First and Next. Rows numbered above
    // kHighestOrdinaryRow are left out, so files differing only in those rows still match.
    if (np.AsInteger() <= report::kHighestOrdinaryRow) rows.emplace_back(table.ReadableBytes());
    table.Next();
  }
  return rows;
}

// True when the files `a` and `b` hold the same columns and the same ordinary rows, row for row.
// A file that cannot be read again is no copy.
bool SameOrdinaryRows(const std::string& a, const std::string& b) {
  try {
    tables::Table first("Table1");
    tables::Table second("Table1");
    // Both files are opened read-only, so a comparison never changes either of them.
    for (auto [table, path] : {std::pair{&first, &a}, std::pair{&second, &b}}) {
      table->SetFileName(*path);
      table->SetReadOnly(true);
      table->Open();
    }
    // The layout is checked first, so the rows of files laid out differently are never read or
    // compared.
    return SameLayout(first, second) && OrdinaryRowsOf(first) == OrdinaryRowsOf(second);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return false;
  }
}

std::string DecimalText(const tables::Decimal& value) { return value.Text(); }

// Equal values, whatever their scales.
bool SameValue(const tables::Decimal& a, const tables::Decimal& b) {
  // Rounding to the larger scale loses no digit of either value. Example: 1.5 at scale 1 and 1.50
  // at scale 2 are both compared at scale 2 and are equal.
  const int scale = std::max(a.scale(), b.scale());
  return a.Rounded(scale) == b.Rounded(scale);
}

}  // namespace

// Must precede the rows of `input`. Clearing prepared_ makes the next row run Prepare against this
// file's layout, and row_slowly_ sends that row through TakeRowSlowly.
void FilingChecks::StartInput(const std::string& argument, tables::Table& input,
                              const std::array<int, report::kMoneyColumns.size()>& decimals,
                              bool ends_with_total) {
  Input file;
  file.name = argument;
  file.summing = ends_with_total;
  file.table = &input;
  file.decimals = decimals;
  inputs_.push_back(std::move(file));
  prepared_ = false;
  row_slowly_ = true;
}

// After this row, row_slowly_ stays true only when this file is summed or its service bytes are
// not one span of 8 to 16 bytes.
void FilingChecks::TakeRowSlowly(std::string_view bytes, const RowAmounts& amounts) {
  if (!prepared_) Prepare();
  const bool summing = inputs_.back().summing;
  if (summing) Sum(amounts);
  if (!span_in_two_words_ || !SpanAgrees(bytes)) CompareSpans(bytes);
  row_slowly_ = summing || !span_in_two_words_;
}

void FilingChecks::Prepare() {
  prepared_ = true;
  tables::Table& table = *inputs_.back().table;
  // The reference comes from the first input that reaches Prepare, taken from its current row. A
  // service column that the reference input lacks, or whose value cannot be read, keeps present
  // false and is compared in no file.
  if (!have_reference_) {
    have_reference_ = true;
    reference_input_ = inputs_.size() - 1;
    for (const report::Column column : kServiceColumns) {
      ServiceColumn reference;
      reference.column = column;
      const int position = table.FindField(report::ColumnName(column));
      if (position >= 0) {
        try {
          reference.first_value = Trimmed(table.FieldAt(position).AsString());
          reference.definition = table.FieldAt(position).definition();
          reference.stored = std::string(table.FieldAt(position).Stored());
          reference.present = true;
        } catch (const tables::TableError&) {
          // A value that cannot be read is compared with nothing.
        }
      }
      reference_.push_back(std::move(reference));
    }
  }
  // Where this file stores a column as the reference row's file does, its bytes are compared;
  // else every row compares its values.
  positions_.clear();
  bool bytes_compare = true;
  // A position of -1 marks a column that is not compared in this file. Any compared column stored
  // with another type, width or decimals than in the reference input turns byte comparison off for
  // the whole file.
  for (const ServiceColumn& reference : reference_) {
    const int position =
        reference.present ? table.FindField(report::ColumnName(reference.column)) : -1;
    positions_.push_back(position);
    if (position < 0) continue;
    const tables::FieldDef& here = table.FieldAt(position).definition();
    if (here.type != reference.definition.type || here.width != reference.definition.width ||
        here.decimals != reference.definition.decimals) {
      bytes_compare = false;
    }
  }
  std::vector<Span> spans;
  if (bytes_compare) {
    // Stored alike, equal values have equal bytes: the reference row's.
    std::vector<std::pair<std::size_t, std::string>> parts;
    for (std::size_t i = 0; i < reference_.size(); ++i) {
      if (positions_[i] < 0) continue;
      const tables::FieldDef& here = table.FieldAt(positions_[i]).definition();
      parts.emplace_back(static_cast<std::size_t>(here.offset), reference_[i].stored);
    }
    // The parts are sorted by offset so that adjacent columns can be joined. Example: 4 stored
    // bytes at offset 1 and 4 at offset 5 become one 8-byte span at 1.
    std::sort(parts.begin(), parts.end());
    for (auto& [at, stored] : parts) {
      if (!spans.empty() && spans.back().at + spans.back().expected.size() == at) {
        spans.back().expected += stored;
      } else {
        spans.push_back(Span{at, std::move(stored)});
      }
    }
  } else {
    // Byte 0 of a row is its deletion flag, a blank in every row read: this span never agrees,
    // so that every row compares its values.
    spans = {Span{0, std::string(1, '*')}};
  }
  // With no column to compare, an empty span at 0 is used; comparing zero bytes always agrees.
  if (spans.empty()) spans.push_back(Span{0, std::string()});
  span_ = std::move(spans.front());
  more_spans_.assign(std::make_move_iterator(spans.begin() + 1),
                     std::make_move_iterator(spans.end()));
  const std::size_t size = span_.expected.size();
  // A single span of 8 to 16 bytes is held as two 64-bit words: one at its start and one ending at
  // its end. Example: 12 bytes at offset 1 give words at 1 and 5, which overlap in bytes 5 to 8.
  span_in_two_words_ = more_spans_.empty() && size >= 8 && size <= 16;
  if (span_in_two_words_) {
    span_first_at_ = span_.at;
    span_last_at_ = span_.at + size - 8;
    span_first_word_ = tables::LoadWord64(span_.expected.data());
    span_last_word_ = tables::LoadWord64(span_.expected.data() + size - 8);
  }
}

// Every span must match. The && stops comparing at the first mismatch, and any mismatch falls back
// to comparing values.
void FilingChecks::CompareSpans(std::string_view bytes) {
  const auto same_as = [&](const Span& span) {
    return bytes.compare(span.at, span.expected.size(), span.expected) == 0;
  };
  bool same = same_as(span_);
  for (const Span& span : more_spans_) same = same && same_as(span);
  if (!same) CompareServiceValues();
}

// Each distinct column and value is kept once, with the first input in which it appeared, so
// WriteWarnings tells it once. An unreadable value is skipped.
void FilingChecks::CompareServiceValues() {
  tables::Table& table = *inputs_.back().table;
  for (std::size_t i = 0; i < reference_.size(); ++i) {
    if (positions_[i] < 0) continue;
    std::string value;
    try {
      value = Trimmed(table.FieldAt(positions_[i]).AsString());
    } catch (const tables::TableError&) {
      continue;
    }
    if (value == reference_[i].first_value) continue;
    const bool known = std::any_of(named_.begin(), named_.end(), [&](const Named& named) {
      return named.column == reference_[i].column && named.value == value;
    });
    if (!known) named_.push_back(Named{reference_[i].column, value, inputs_.size() - 1});
  }
}

// A kNone column is marked missing, so its total is not compared. A blank adds nothing. Units are
// added as a decimal at the file's decimals for that column.
void FilingChecks::SumSlowly(const RowAmounts& amounts) {
  Input& input = inputs_.back();
  for (std::size_t i = 0; i < amounts.form.size(); ++i) {
    try {
      switch (amounts.form[i]) {
        case RowAmounts::Form::kNone:
          input.missing[i] = true;
          break;
        case RowAmounts::Form::kBlank:
          break;
        case RowAmounts::Form::kUnits:
          input.exact[i] += tables::Decimal::FromUnits(amounts.units[i], input.decimals[i]);
          break;
        case RowAmounts::Form::kExact:
          input.exact[i] += amounts.exact[i];
          break;
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      // A sum beyond exact decimals: the total of this column is not compared.
      input.missing[i] = true;
    }
  }
}

// Starts from the row's key hash and folds in each amount's form and value. The additions wrap
// modulo 2^64, so equal words do not prove equal rows.
std::uint64_t FilingChecks::OtherWord(const InputRow& row) {
  const RowAmounts& amounts = row.amounts;
  std::uint64_t word = row.key_hash;
  for (std::size_t i = 0; i < kAmountFactors.size(); ++i) {
    // The form enters apart from the value: a blank amount is not a zero one.
    word = Mix(word, static_cast<std::uint64_t>(amounts.form[i]));
    if (amounts.form[i] == RowAmounts::Form::kUnits) {
      word += static_cast<std::uint64_t>(amounts.units[i]) * kAmountFactors[i];
    } else if (amounts.form[i] == RowAmounts::Form::kExact) {
      word += BytesHash(amounts.exact[i].Text()) * kAmountFactors[i];
    }
  }
  return word;
}

// Re-reads the file read-only and sums the exact decimals of its ordinary rows. Units are zeroed
// so that SumOf adds nothing from them. missing is not cleared, so a column already missing stays
// missing. Any failure but lack of memory gives false.
bool FilingChecks::SumFromFile(Input& input) const {
  try {
    tables::Table table("Table1");
    table.SetFileName(input.name);
    table.SetReadOnly(true);
    table.Open();
    tables::Field np = table.FieldByName(report::ColumnName(report::Column::kNP));
    std::array<std::optional<tables::Field>, report::kMoneyColumns.size()> money;
    for (std::size_t i = 0; i < money.size(); ++i) {
      const int position = table.FindField(report::ColumnName(report::kMoneyColumns[i]));
      if (position >= 0) money[i] = table.FieldAt(position);
    }
    input.exact = {};
    input.units = {};
    const std::int64_t count = table.RecordCount();
    if (count > 0) table.First();
    // Next sits in the loop's increment, so the continue for rows above kHighestOrdinaryRow still
    // advances.
    for (std::int64_t row = 0; row < count; ++row, table.Next()) {
      if (np.AsInteger() > report::kHighestOrdinaryRow) continue;
      for (std::size_t i = 0; i < money.size(); ++i) {
        if (!money[i]) {
          input.missing[i] = true;
        } else if (!input.missing[i]) {
          input.exact[i] += money[i]->AsDecimal();
        }
      }
    }
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return false;
  }
}

// Adds the exact part and the units scaled by the column's decimals. It can raise on an
// overflowing sum, which WriteWarnings catches.
tables::Decimal FilingChecks::SumOf(const Input& input, std::size_t money) const {
  return input.exact[money] + tables::Decimal::FromUnits(input.units[money], input.decimals[money]);
}

// The record is looked up only while the shown list has room. It is 1-based, and 0 when it is not
// known.
void FilingChecks::NoteWrongCheckDigit(std::string_view tin) {
  std::uint64_t number = 0;
  CheckTaxpayerNumber(tin, &number);
  std::int64_t record = 0;
  if (wrong_tins_.size() < static_cast<std::size_t>(texts::checks::kWrongCheckDigitsShown)) {
    try {
      record = std::int64_t{inputs_.back().table->CurrentRecord()} + 1;
    } catch (const tables::TableError&) {
      // Then the row is not named.
    }
  }
  // Most numbers are not among those named: one bit per number's remainder tells most of them.
  const std::uint64_t bit = std::uint64_t{1} << (number % 64);
  // If the bit is clear, no shown number has that remainder, so the list is not scanned. Example:
  // 130 and 66 both set bit 2, so 130 arriving after 66 scans the list.
  if ((shown_bits_ & bit) != 0) {
    for (const WrongTin& shown : wrong_tins_) {
      if (shown.number == number) return;
    }
  }
  // Once the list is full, further numbers go to more_wrong_tins_, repeats included; WriteWarnings
  // removes the repeats. A number already shown still returns above and is never added there.
  if (wrong_tins_.size() < static_cast<std::size_t>(texts::checks::kWrongCheckDigitsShown)) {
    wrong_tins_.push_back(WrongTin{number, inputs_.size() - 1, record});
    shown_bits_ |= bit;
  } else {
    more_wrong_tins_.push_back(number);
  }
}

// Every left-out value is counted, but only the first kValuesLeftOutShown keep their file and
// 1-based record; the rest are told as a count.
void FilingChecks::ValueLeftOut(const std::string& column) {
  ++left_out_count_;
  if (left_out_.size() >= static_cast<std::size_t>(texts::checks::kValuesLeftOutShown)) return;
  std::int64_t record = 0;
  try {
    record = std::int64_t{inputs_.back().table->CurrentRecord()} + 1;
  } catch (const tables::TableError&) {
    // Then the row is not named.
  }
  left_out_.push_back(LeftOut{column, inputs_.size() - 1, record});
}

void FilingChecks::TotalRow(const Amounts& amounts) {
  Input& input = inputs_.back();
  // Only the first total row of an input is kept.
  if (!input.total) input.total = amounts;
}

// Each pair of inputs is checked in order of the later one, then the earlier one. Row count and
// fingerprint are cheap filters, and SameOrdinaryRows decides by re-reading both files. Inputs
// with no rows are never copies.
void FilingChecks::RefuseRepeats(const MergeLedger& ledger,
                                 const std::optional<platform::FileStamp>& first_input_read) {
  for (std::size_t b = 1; b < inputs_.size(); ++b) {
    for (std::size_t a = 0; a < b; ++a) {
      const Input& x = inputs_[a];
      const Input& y = inputs_[b];
      if (x.rows == 0 || x.rows != y.rows || x.fingerprint != y.fingerprint) continue;
      if (!SameOrdinaryRows(x.name, y.name)) continue;
      throw Refusal(
          runlog::FillText(texts::checks::kRefusedCopy, {{"first", x.name}, {"second", y.name}}) +
          "\n'" + x.name + "' and '" + y.name + "' hold the same rows");
    }
  }
  // The ledger is consulted only when the first input was read with a digest. A match means the
  // first input is a result delivered earlier.
  if (inputs_.empty() || !first_input_read || !first_input_read->digest) return;
  const MergeLedger::Entry* delivery = ledger.Find(MergeLedger::Report{
      *first_input_read->digest, static_cast<std::int64_t>(first_input_read->size)});
  if (delivery == nullptr) return;
  // Kept so that Delivery carries forward the reports already merged into the first input.
  first_input_delivery_ = *delivery;
  // Input 0 is skipped because it is the result itself; an input whose fingerprint and row count
  // appear among the delivered reports is refused.
  for (std::size_t i = 1; i < inputs_.size(); ++i) {
    const Input& input = inputs_[i];
    if (input.rows == 0) continue;
    const MergeLedger::Report report{input.fingerprint, input.rows};
    if (std::find(delivery->taken.begin(), delivery->taken.end(), report) ==
        delivery->taken.end()) {
      continue;
    }
    const std::string& first = inputs_[0].name;
    throw Refusal(runlog::FillText(texts::checks::kRefusedMergedAgain,
                                   {{"file", input.name},
                                    {"result", first},
                                    {"when", delivery->when},
                                    {"backup", platform::BackupPathForReplacing(first)}}) +
                  "\nthe rows of '" + input.name + "' went into '" + first +
                  "' when it was merged");
  }
}

// Writes in a fixed order: left-out values and their overflow count, other service values, total
// rows that disagree, wrong check digits, and the count of further distinct wrong numbers.
void FilingChecks::WriteWarnings(const std::string& log_file) const {
  namespace checks = texts::checks;
  for (const LeftOut& value : left_out_) {
    platform::WriteErrorLine(
        runlog::FillText(checks::kValueLeftOut, {{"column", value.column},
                                                 {"file", inputs_[value.input].name},
                                                 {"record", std::to_string(value.record)},
                                                 {"log", log_file}}));
  }
  if (left_out_count_ > left_out_.size()) {
    platform::WriteErrorLine(runlog::FillText(
        checks::kMoreValuesLeftOut,
        {{"count", std::to_string(left_out_count_ - left_out_.size())}, {"log", log_file}}));
  }
  for (const Named& named : named_) {
    // A match always exists, since each Named's column was taken from reference_.
    const auto reference =
        std::find_if(reference_.begin(), reference_.end(),
                     [&](const ServiceColumn& column) { return column.column == named.column; });
    platform::WriteErrorLine(
        runlog::FillText(checks::kOtherReportValue, {{"file", inputs_[named.input].name},
                                                     {"column", report::ColumnName(named.column)},
                                                     {"value", named.value},
                                                     {"first", inputs_[reference_input_].name},
                                                     {"expected", reference->first_value}}));
  }
  for (const Input& file : inputs_) {
    if (!file.total) continue;
    // A total row that was not the last row: its file's rows are summed now.
    Input summed = file;
    // A file that was not summed while read is summed now into the copy `summed`. If it cannot be
    // re-read, its totals are not compared.
    if (!file.summing && !SumFromFile(summed)) continue;
    const Input& input = summed;
    for (std::size_t i = 0; i < report::kMoneyColumns.size(); ++i) {
      const std::optional<tables::Decimal>& total = (*input.total)[i];
      // Columns without a total value, or missing or blank in some row, are skipped, as is a sum
      // that cannot be formed.
      if (!total || input.missing[i]) continue;
      tables::Decimal sum;
      try {
        sum = SumOf(input, i);
        if (SameValue(*total, sum)) continue;
      } catch (const std::bad_alloc&) {
        throw;
      } catch (...) {
        continue;
      }
      // The sum is shown at the larger of the two scales. Example: total 10.5 and sum 10.25 show
      // the sum as 10.25.
      platform::WriteErrorLine(runlog::FillText(
          checks::kInputTotalDisagrees,
          {{"file", input.name},
           {"np", std::to_string(report::kTotalRowNumber)},
           {"column", report::ColumnName(report::kMoneyColumns[i])},
           {"total", DecimalText(*total)},
           {"sum", DecimalText(sum.Rounded(std::max(sum.scale(), total->scale())))}}));
    }
  }
  // Each number once, where it first appears; in the order they appeared.
  for (const WrongTin& wrong : wrong_tins_) {
    char tin[16];
    // Zero-padded to ten digits. Example: 12345 becomes 0000012345.
    std::snprintf(tin, sizeof tin, "%010llu", static_cast<unsigned long long>(wrong.number));
    platform::WriteErrorLine(
        runlog::FillText(checks::kWrongCheckDigit, {{"tin", tin},
                                                    {"file", inputs_[wrong.input].name},
                                                    {"record", std::to_string(wrong.record)}}));
  }
  // Sorted and made unique on a copy, since the method is const. Only the number of distinct
  // further wrong numbers is told, not the numbers themselves.
  std::vector<std::uint64_t> more = more_wrong_tins_;
  std::sort(more.begin(), more.end());
  more.erase(std::unique(more.begin(), more.end()), more.end());
  if (!more.empty()) {
    platform::WriteErrorLine(
        runlog::FillText(checks::kMoreWrongCheckDigits, {{"count", std::to_string(more.size())}}));
  }
}

// Lists the first input's earlier reports, then each non-empty input's fingerprint and row count
// once, input 0 included. When there are no inputs or no rows at all, there is nothing to record.
std::optional<MergeLedger::Entry> FilingChecks::Delivery(const platform::FileDigest& result,
                                                         const std::string& when) const {
  if (inputs_.empty()) return std::nullopt;
  MergeLedger::Entry entry;
  entry.result = MergeLedger::Report{result.digest, static_cast<std::int64_t>(result.size)};
  entry.when = when;
  entry.first_input = inputs_[0].name;
  if (first_input_delivery_) entry.taken = first_input_delivery_->taken;
  for (const Input& input : inputs_) {
    if (input.rows == 0) continue;
    const MergeLedger::Report report{input.fingerprint, input.rows};
    if (std::find(entry.taken.begin(), entry.taken.end(), report) == entry.taken.end()) {
      entry.taken.push_back(report);
    }
  }
  if (entry.taken.empty()) return std::nullopt;
  return entry;
}

std::string LedgerPath(const std::string& executable_directory) {
  return executable_directory + texts::checks::kLedgerFileName;
}

void RefuseLedgerAsInput(const std::vector<std::string>& arguments,
                         const std::string& ledger_path) {
  const std::optional<platform::FileStamp> ledger = platform::StampOf(ledger_path);
  if (!ledger) return;
  // The inputs are arguments 1 to size-2; the last argument is not checked. Files are compared by
  // identity, so another path or a link to the ledger is refused too.
  for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
    const std::optional<platform::FileStamp> input = platform::StampOf(arguments[i]);
    if (!input || !input->SameFile(*ledger)) continue;
    throw Refusal(runlog::FillText(texts::checks::kRefusedOwnLedger, {{"file", arguments[i]}}) +
                  "\n'" + arguments[i] + "' is the same file as '" + ledger_path + "'");
  }
}

void RememberDelivery(const FilingChecks& checks, const std::string& result,
                      const std::string& ledger_path) {
  const platform::LocalTime now = platform::Now();
  char when[32];
  // The local time as day.month.year hour:minute:second, e.g. 05.03.2024 09:07:02.
  std::snprintf(when, sizeof when, "%02d.%02d.%04d %02d:%02d:%02d", now.day, now.month, now.year,
                now.hour, now.minute, now.second);
  try {
    std::optional<MergeLedger::Entry> entry =
        checks.Delivery(platform::DigestWholeFile(result), when);
    // Nothing is written when no input had rows.
    if (!entry) return;
    MergeLedger ledger = MergeLedger::Read(ledger_path);
    ledger.AddAndWrite(std::move(*entry), ledger_path);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    platform::WriteErrorLine(
        runlog::FillText(texts::checks::kLedgerNotWritten, {{"file", ledger_path}}));
    platform::WriteErrorLine(runlog::CurrentFailureReason());
  }
}

}  // namespace merge
