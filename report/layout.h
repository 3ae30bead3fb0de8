// The 1DF report as data: its columns with their roles in the merge, the reserved row numbers,
// and the installed table files. The merge is driven by this table: adding a money column is
// one line in kColumns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tables/dbf_format.h"

namespace report {

// The report columns the tool addresses by name.
enum class Column {
  kNP,
  kPERIOD,
  kRIK,
  kKOD,
  kTYP,
  kTIN,
  kS_NAR,
  kS_DOX,
  kS_TAXN,
  kS_TAXP,
  kOZN_DOX,
  kD_PRIYN,
  kD_ZVILN,
  kOZN_PILG,
  kOZNAKA,
};

// What the merge does with a column.
enum class Role {
  kRowNumber,    // NP: numbers the rows; 99991 and above marks a service row
  kPeriod,       // stamped with the period number in every result row
  kServiceCopy,  // copied from the last merged row into the extra rows and the total row
  kKey,          // part of the rule that pairs an input row with a merged record
  kMoney,        // added up when rows are merged, totalled in the total row
  kCarried,      // only carried over by name
};

struct ColumnInfo {
  Column column;
  const char* name;
  Role role;
  // The column in the installed tables.
  char type;
  int width;
  int decimals;
};

// The columns, in the file order of the installed tables. Money columns are added up in this
// order.
inline constexpr ColumnInfo kColumns[] = {
    {Column::kNP, "NP", Role::kRowNumber, 'N', 5, 0},
    {Column::kPERIOD, "PERIOD", Role::kPeriod, 'N', 1, 0},
    {Column::kRIK, "RIK", Role::kServiceCopy, 'N', 4, 0},
    {Column::kKOD, "KOD", Role::kServiceCopy, 'C', 10, 0},
    {Column::kTYP, "TYP", Role::kServiceCopy, 'N', 1, 0},
    {Column::kTIN, "TIN", Role::kKey, 'C', 10, 0},
    {Column::kS_NAR, "S_NAR", Role::kMoney, 'N', 12, 2},
    {Column::kS_DOX, "S_DOX", Role::kMoney, 'N', 12, 2},
    {Column::kS_TAXN, "S_TAXN", Role::kMoney, 'N', 12, 2},
    {Column::kS_TAXP, "S_TAXP", Role::kMoney, 'N', 12, 2},
    {Column::kOZN_DOX, "OZN_DOX", Role::kKey, 'N', 3, 0},
    {Column::kD_PRIYN, "D_PRIYN", Role::kKey, 'D', 8, 0},
    {Column::kD_ZVILN, "D_ZVILN", Role::kKey, 'D', 8, 0},
    {Column::kOZN_PILG, "OZN_PILG", Role::kKey, 'N', 2, 0},
    {Column::kOZNAKA, "OZNAKA", Role::kCarried, 'N', 1, 0},
};
inline constexpr std::size_t kColumnCount = std::size(kColumns);

// The entry of `column` in kColumns.
constexpr const ColumnInfo& Info(Column column) {
  for (const ColumnInfo& info : kColumns) {
    if (info.column == column) return info;
  }
  return kColumns[0];  // not reached: every Column has its entry
}

constexpr const char* ColumnName(Column column) { return Info(column).name; }

// The columns of one role, in file order.
template <Role kRole>
constexpr auto ColumnsWithRole() {
  constexpr std::size_t count = [] {
    std::size_t n = 0;
    for (const ColumnInfo& info : kColumns) n += info.role == kRole ? 1 : 0;
    return n;
  }();
  std::array<Column, count> columns{};
  std::size_t i = 0;
  for (const ColumnInfo& info : kColumns) {
    if (info.role == kRole) columns[i++] = info.column;
  }
  return columns;
}

inline constexpr auto kMoneyColumns = ColumnsWithRole<Role::kMoney>();
inline constexpr auto kServiceCopyColumns = ColumnsWithRole<Role::kServiceCopy>();

// Row numbers: 99990 is the highest ordinary row; from 99991 on a row is a service row that the
// tool produced itself (extra rows, the total row) and never merges again. A report holds at
// most 99,999 rows in all.
inline constexpr std::int64_t kHighestOrdinaryRow = 99990;
inline constexpr std::int64_t kDefaultExtraRowNumber = 99991;
inline constexpr std::int64_t kTotalRowNumber = 99999;
inline constexpr char kTotalRowTin[] = "XXXXXXXXXX";

// The installed tables next to the executable, and the index of the work table.
inline constexpr char kTemplateFileName[] = "template.dbf";
inline constexpr char kSortedFileName[] = "sorted.DBF";
inline constexpr char kTinIndexName[] = "TIN";

// Language-driver byte of the installed tables: Windows-1251.
inline constexpr std::uint8_t kReportCodePageByte = 0xC9;

// The columns of the installed tables, in file order, as kColumns gives them.
std::vector<tables::FieldSpec> InstalledColumns();

}  // namespace report
