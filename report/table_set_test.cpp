#include "report/table_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/layout.h"
#include "tests/fixtures/temp_folder.h"

namespace report {
namespace {

TEST(TableSetTest, WorkTableVisitsTheInstalledLayoutInTinOrder) {
  const tests::TempFolder folder("zuvrex_set");
  const std::string dir = folder.path() + "/";
  TDataModule1 module;
  tables::Table::Create(dir + kSortedFileName, InstalledColumns(), kReportCodePageByte);
  module.TableSorted.SetDirectory(dir);
  module.TableSorted.Open();
  const char* tin_name = ColumnName(Column::kTIN);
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

}  // namespace
}  // namespace report
