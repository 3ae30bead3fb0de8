/*
 * Checks the run's table set. Each of the three tables must be bound to its installed file in the
 * current directory, with its index name, closed and unfiltered. The work table, created from the
 * installed layout in a fresh folder, must visit its records in TIN index order.
 */
#include "report/table_set.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os.h"
#include "report/layout.h"

namespace report {
namespace {

TEST(TableSetTest, BindsTheInstalledTables) {
  TDataModule1 module;
  struct Case {
    tables::Table* table;
    const char* name;
    const char* file;
    bool exclusive;
    bool read_only;
    const char* index;
  };
  const std::vector<Case> cases = {
      {&module.Table1, "Table1", "template.dbf", false, true, ""},
      {&module.TableSorted, "TableSorted", "sorted.DBF", true, false, "TIN"},
      {&module.TableRez, "TableRez", "template.dbf", true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.table->component_name(), c.name);
    EXPECT_EQ(c.table->directory(), std::string(".") + platform::PathSeparator());
    EXPECT_EQ(c.table->file_name(), c.file);
    EXPECT_EQ(c.table->index_name(), c.index);
    EXPECT_FALSE(c.table->active());
    EXPECT_EQ(c.table->filter(), "");
  }
}

TEST(TableSetTest, WorkTableVisitsTheInstalledLayoutInTinOrder) {
  // mkdtemp replaces the six X in place with a unique suffix, so every run gets a fresh folder.
  std::string pattern = (std::filesystem::temp_directory_path() / "zuvrex_set_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string dir = pattern + "/";
  {
    // The set is scoped so that its destruction closes the work table before the folder is
    // removed.
    TDataModule1 module;
    tables::Table::Create(dir + kSortedFileName, InstalledColumns(), kReportCodePageByte);
    module.TableSorted.SetDirectory(dir);
    module.TableSorted.Open();
    const char* tin_name = ColumnName(Column::kTIN);
    // The rows are appended out of order, one of them in Cyrillic in the table's Windows-1251 code
    // page, so the expected order comes from the index and not from the append sequence.
    for (const char* tin : {"2", "1", "КА1"}) {
      module.TableSorted.Append();
      module.TableSorted.FieldByName(tin_name).SetString(tin);
    }
    module.TableSorted.First();
    std::vector<std::string> tins;
    for (int i = 0; i < 3; ++i, module.TableSorted.Next()) {
      tins.push_back(module.TableSorted.FieldByName(tin_name).AsString());
    }
    EXPECT_EQ(tins, (std::vector<std::string>{"1", "2", "КА1"}));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace report
