// What a table's failures say about themselves: the kind of trouble and the file, column and
// record it is about, which the line the user reads is made from. Real files in a temporary
// directory; as in table_test.cpp, read-only files are files without write bits.
#if !defined(_WIN32)

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "tables/table.h"
#include "tables/table_error.h"
#include "tests/fixtures/dbf_image.h"
#include "tests/fixtures/temp_folder.h"

namespace tables {
namespace {

using fixtures::DbfImageBytes;
using fixtures::ImageColumn;
using fixtures::RecordBytes;
using platform::FailureKind;

const std::vector<ImageColumn> kColumns = {
    {"NP", 'N', 5, 0}, {"TIN", 'C', 10, 0}, {"S_DOX", 'N', 12, 2}};

class TableFailureTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ + name; }

  // Writes a table of two records; the second holds a damaged amount.
  void WriteTable(const std::string& name) const {
    platform::WriteWholeFile(
        Path(name), DbfImageBytes(kColumns, {RecordBytes(kColumns, {"1", "100", "1.50"}),
                                             RecordBytes(kColumns, {"2", "200", "12abc"})}));
  }

  std::unique_ptr<Table> Bound(const std::string& name, bool exclusive = false) const {
    auto table = std::make_unique<Table>("Table1");
    table->SetDirectory(dir_);
    table->SetFileName(name);
    table->SetExclusive(exclusive);
    return table;
  }

  const tests::TempFolder folder_{"table_failure_test"};
  const std::string dir_ = folder_.path() + "/";
};

// The TableError that `action` raises; fails the test when there is none.
TableError ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const TableError& error) {
    return error;
  }
  ADD_FAILURE() << "no TableError";
  return TableError("none");
}

TEST_F(TableFailureTest, FailuresNameTheirKindFileColumnAndRecord) {
  struct Case {
    const char* name;
    std::function<void()> action;
    FailureKind kind;
    std::string file;
    std::string column;
    std::int64_t record;
  };
  WriteTable("A.DBF");
  platform::WriteWholeFile(Path("TEXT.DBF"), "name;tin\n");
  const std::string whole = platform::ReadWholeFile(Path("A.DBF"));
  platform::WriteWholeFile(Path("CUT.DBF"), whole.substr(0, whole.size() - 20));
  WriteTable("RO.DBF");
  ::chmod(Path("RO.DBF").c_str(), 0444);
  const std::unique_ptr<Table> holder = Bound("A.DBF", true);
  const std::unique_ptr<Table> open = Bound("RO.DBF");
  open->Open();

  const std::vector<Case> cases = {
      {"missing file", [&] { Bound("NONE.DBF")->Open(); }, FailureKind::kFileMissing,
       Path("NONE.DBF"), "", 0},
      {"not a table", [&] { Bound("TEXT.DBF")->Open(); }, FailureKind::kNotATable, Path("TEXT.DBF"),
       "", 0},
      {"truncated", [&] { Bound("CUT.DBF")->Open(); }, FailureKind::kTruncated, Path("CUT.DBF"), "",
       0},
      {"held by another open",
       [&] {
         holder->Open();
         Bound("A.DBF")->Open();
       },
       FailureKind::kFileInUse, Path("A.DBF"), "", 0},
      {"damaged amount",
       [&] {
         open->First();
         open->Next();
         open->FieldByName("S_DOX").AsDecimal();
       },
       FailureKind::kUnreadableValue, Path("RO.DBF"), "S_DOX", 2},
      {"no such column", [&] { open->FieldByName("OZN_DOX"); }, FailureKind::kMissingColumn,
       Path("RO.DBF"), "OZN_DOX", 0},
      {"read-only file", [&] { open->Append(); }, FailureKind::kFileReadOnly, Path("RO.DBF"), "",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TableError error = ErrorOf(c.action);
    EXPECT_EQ(error.facts().kind, c.kind) << error.what();
    EXPECT_EQ(error.facts().file, c.file);
    EXPECT_EQ(error.facts().column, c.column);
    EXPECT_EQ(error.facts().record, c.record);
  }
}

TEST_F(TableFailureTest, AValueThatDoesNotFitNamesTheColumn) {
  WriteTable("A.DBF");
  const std::unique_ptr<Table> table = Bound("A.DBF");
  table->Open();
  table->Append();
  const std::vector<std::pair<std::string, std::function<void()>>> writes = {
      {"TIN", [&] { table->FieldByName("TIN").SetString("ABCDEFGHIJKL"); }},
      {"TIN", [&] { table->FieldByName("TIN").SetString("\u4E2D"); }},  // not in Windows-1251
      {"S_DOX", [&] { table->FieldByName("S_DOX").SetValue(Value::Float(1e12)); }},
      {"NP", [&] { table->FieldByName("NP").SetInteger(123456); }},
  };
  for (const auto& [column, write] : writes) {
    const TableError error = ErrorOf(write);
    EXPECT_EQ(error.facts().kind, FailureKind::kValueDoesNotFit) << error.what();
    EXPECT_EQ(error.facts().file, Path("A.DBF"));
    EXPECT_EQ(error.facts().column, column);
    EXPECT_EQ(error.facts().record, 0);  // a record being appended has no number yet
  }
}

// A table used after its opening failed raises "not open" with the failed open nested in it,
// so that the user is told the cause; one that was closed on purpose has no cause to tell.
TEST_F(TableFailureTest, UsingATableThatCouldNotBeOpenedCarriesTheCause) {
  const std::unique_ptr<Table> table = Bound("NONE.DBF");
  EXPECT_THROW(table->Open(), TableError);
  try {
    table->RecordCount();
    ADD_FAILURE() << "a table that is not open counted its records";
  } catch (const TableError& error) {
    EXPECT_EQ(error.facts().kind, FailureKind::kNotOpen) << error.what();
    try {
      std::rethrow_if_nested(error);
      ADD_FAILURE() << "no cause nested in: " << error.what();
    } catch (const TableError& cause) {
      EXPECT_EQ(cause.facts().kind, FailureKind::kFileMissing) << cause.what();
    }
  }

  WriteTable("A.DBF");
  table->SetFileName("A.DBF");
  table->Open();
  table->Close();
  try {
    table->RecordCount();
    ADD_FAILURE() << "a closed table counted its records";
  } catch (const TableError& error) {
    EXPECT_EQ(error.facts().kind, FailureKind::kNotOpen) << error.what();
    EXPECT_EQ(dynamic_cast<const std::nested_exception*>(&error), nullptr);
  }
}

}  // namespace
}  // namespace tables

#endif  // !defined(_WIN32)
