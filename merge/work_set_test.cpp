#include "merge/work_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "merge/report_fields.h"
#include "report/layout.h"
#include "tables/decimal.h"
#include "tables/table_error.h"
#include "tests/fixtures/temp_folder.h"

namespace merge {
namespace {

constexpr std::size_t kDox = 1;  // S_DOX in report::kMoneyColumns
static_assert(report::kMoneyColumns[kDox] == Column::kS_DOX);

// A row's amounts as the input plan reads them: `dox` into S_DOX ("" for blank), `other` into
// the other money columns. Amounts with no finer digits than the work columns' two are counts of
// cents; others are held exactly.
RowAmounts Amounts(const std::string& dox, const std::string& other = "") {
  RowAmounts amounts;
  for (std::size_t i = 0; i < report::kMoneyColumns.size(); ++i) {
    const std::string& text = i == kDox ? dox : other;
    if (text.empty()) {
      amounts.form[i] = RowAmounts::Form::kBlank;
    } else if (const tables::Decimal value = *tables::Decimal::Parse(text);
               UnitsAt(value, 2, &amounts.units[i])) {
      amounts.form[i] = RowAmounts::Form::kUnits;
    } else {
      amounts.form[i] = RowAmounts::Form::kExact;
      amounts.exact[i] = value;
      amounts.any_exact = true;
    }
  }
  return amounts;
}

// A work table of the installed layout in a folder of its own, with the work set over it.
class WorkSetTest : public ::testing::Test {
 protected:
  WorkSetTest() {
    tables::Table::Create(folder_.Path(report::kSortedFileName), report::InstalledColumns(),
                          report::kReportCodePageByte);
    table_.SetDirectory(folder_.path() + "/");
    table_.SetFileName(report::kSortedFileName);
    table_.SetIndexName(report::kTinIndexName);
    table_.Open();
    work_set_.emplace(table_, fields_);
  }

  // Takes in the rows of `tin`, in turn, as the input pass does: the first starts a record,
  // the others are added into it. Returns the record.
  RecordNumber Merge(const std::string& tin, const std::vector<RowAmounts>& rows) {
    table_.Append();
    fields_[Column::kTIN].SetString(tin);
    const RecordNumber record = work_set_->AddRecord(rows.at(0));
    for (std::size_t i = 1; i < rows.size(); ++i) work_set_->AddAmounts(record, rows[i]);
    return record;
  }

  // Each record's TIN and the texts of its money columns, as the work table stores them
  // (blank: "").
  std::map<std::string, std::vector<std::string>> Stored() {
    std::map<std::string, std::vector<std::string>> records;
    table_.First();
    for (std::int64_t n = 0; n < table_.RecordCount(); ++n, table_.Next()) {
      std::vector<std::string>& sums = records[fields_[Column::kTIN].AsString()];
      for (const Column column : report::kMoneyColumns) {
        const tables::Field field = fields_[column];
        sums.push_back(field.AsString().empty() ? "" : field.AsDecimal().Text());
      }
    }
    return records;
  }

  const tests::TempFolder folder_{"zuvrex_work_set"};
  tables::Table table_{"TableSorted"};
  ReportFields fields_{table_};
  std::optional<WorkSet> work_set_;
};

// A merged sum is the exact sum of its rows, rounded once, half away from zero, to the
// column's two decimals when it is written, whatever the order of the rows.
TEST_F(WorkSetTest, SumsAreExactAndRoundedOnceWhenWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;  // S_DOX of each row, in turn
    std::string sum;
  };
  const std::vector<Case> cases = {
      {"cents", {"1.10", "2.20", "-0.05"}, "3.25"},
      {"half a cent twice", {"0.005", "0.005"}, "0.01"},
      {"a half rounds up", {"0.025"}, "0.03"},
      {"a negative half rounds down", {"-0.025"}, "-0.03"},
      {"below the half", {"1.00", "0.0049"}, "1.00"},
      {"finer digits added before rounding", {"0.004", "0.004", "0.004", "0.004"}, "0.02"},
      {"half a cent, then a cent taken", {"0.00", "0.005", "-0.010"}, "-0.01"},
      {"a loss taken from a gain", {"100.10", "-100.105"}, "-0.01"},
      {"cents then finer digits then cents", {"1.00", "0.005", "0.02"}, "1.03"},
      {"a blank first, then cents", {"", "1.25"}, "1.25"},
      {"cents, then a blank", {"1.25", ""}, "1.25"},
      {"a blank added to a blank is 0", {"", ""}, "0.00"},
      {"the column's largest", {"999999999.98", "0.014"}, "999999999.99"},
      {"the column's smallest", {"-99999999.98", "-0.014"}, "-99999999.99"},
  };
  std::map<std::string, std::vector<std::string>> expected;
  int tin = 0;
  for (const Case& c : cases) {
    // Each case twice: its rows in turn, and backwards.
    for (const bool backwards : {false, true}) {
      std::vector<RowAmounts> rows;
      for (const std::string& text : c.rows) rows.push_back(Amounts(text, "1.00"));
      if (backwards) std::reverse(rows.begin(), rows.end());
      Merge(std::to_string(++tin), rows);
      const std::string ones = std::to_string(c.rows.size()) + ".00";
      expected[std::to_string(tin)] = {ones, c.sum, ones, ones};
    }
  }
  work_set_->WriteSums();
  EXPECT_EQ(Stored(), expected);
}

// Sums are written once: rows added after a write go on from the sums written.
TEST_F(WorkSetTest, RowsAfterAWriteAddToTheSumsWritten) {
  const RecordNumber record = Merge("1", {Amounts("0.005", "1.00")});
  work_set_->WriteSums();
  work_set_->WriteSums();
  work_set_->AddAmounts(record, Amounts("0.005", "2.00"));
  work_set_->AddAmounts(record, Amounts("1.00", ""));
  work_set_->WriteSums();
  EXPECT_EQ(Stored()["1"], (std::vector<std::string>{"3.00", "1.01", "3.00", "3.00"}));
}

// A row whose sum would not fit its column adds nothing, to that column or any other; the run
// ends with the table's failure naming the column, and the work table holds the sums merged
// before it.
TEST_F(WorkSetTest, ASumThatDoesNotFitEndsWithTheSumsMergedSoFar) {
  Merge("1", {Amounts("1.00", "1.00"), Amounts("2.00", "2.00")});
  const RecordNumber record = Merge("2", {Amounts("999999999.98", "5.00")});
  for (const char* amount : {"0.02", "0.015"}) {
    SCOPED_TRACE(amount);
    try {
      work_set_->AddAmounts(record, Amounts(amount, "7.00"));
      ADD_FAILURE() << "the sum fits";
    } catch (const tables::TableError& error) {
      EXPECT_EQ(error.facts().kind, platform::FailureKind::kValueDoesNotFit);
      EXPECT_EQ(error.facts().column, "S_DOX");
    }
    EXPECT_EQ(Stored(), (std::map<std::string, std::vector<std::string>>{
                            {"1", {"3.00", "3.00", "3.00", "3.00"}},
                            {"2", {"5.00", "999999999.98", "5.00", "5.00"}}}));
  }
}

}  // namespace
}  // namespace merge
