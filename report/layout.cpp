/*
 * Turns the kColumns table into the field specs that the installed tables are created with, in
 * file order.
 */
#include "report/layout.h"

namespace report {

std::vector<tables::FieldSpec> InstalledColumns() {
  std::vector<tables::FieldSpec> specs;
  for (const ColumnInfo& info : kColumns) {
    specs.push_back({info.name, info.type, info.width, info.decimals});
  }
  return specs;
}

}  // namespace report
