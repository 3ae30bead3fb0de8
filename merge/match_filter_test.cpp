#include "merge/match_filter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "merge/input_plan.h"
#include "merge/work_set.h"
#include "report/layout.h"
#include "tables/table_error.h"
#include "tests/fixtures/temp_folder.h"

namespace merge {
namespace {

MatchKey Key(std::string tin, std::int64_t kind, std::string hired, std::string dismissed,
             std::string benefit) {
  MatchKey key;
  key.tin = std::move(tin);
  key.income_kind = kind;
  key.hire_date = std::move(hired);
  key.dismissal_date = std::move(dismissed);
  key.benefit_code = std::move(benefit);
  return key;
}

struct FilterCase {
  const char* name;
  MatchKey key;
  const char* expected;
};

TEST(MatchFilterTest, FilterTexts) {
  const FilterCase cases[] = {
      {"worked example", Key("0123456789", 1, "", "15.03.2010", "1"),
       "TIN='0123456789' and OZN_PILG=1 AND D_PRIYN IS NULL  AND ((D_ZVILN IS NULL) OR "
       "(D_ZVILN='15.03.2010')) AND (OZN_DOX=1 OR OZN_DOX=2)"},
      {"all empty, kind 101", Key("0123456789", 101, "", "", ""),
       "TIN='0123456789' and OZN_PILG IS NULL AND D_PRIYN IS NULL  AND  (D_ZVILN IS NULL)  AND "
       "(OZN_DOX=101)"},
      {"kind 2 with a hire date", Key("0123456789", 2, "01.02.2009", "", ""),
       "TIN='0123456789' and OZN_PILG IS NULL AND D_PRIYN='01.02.2009' AND  (D_ZVILN IS NULL)  "
       "AND (OZN_DOX=2 OR OZN_DOX=1)"},
      {"kind 22 with a benefit code", Key("0123456789", 22, "", "", "3"),
       "TIN='0123456789' and OZN_PILG=3 AND D_PRIYN IS NULL  AND  (D_ZVILN IS NULL)  AND "
       "(OZN_DOX=22)"},
      {"blank-only benefit code", Key("0123456789", 1, "", "", TrimControlCharacters(" \t\r ")),
       "TIN='0123456789' and OZN_PILG IS NULL AND D_PRIYN IS NULL  AND  (D_ZVILN IS NULL)  AND "
       "(OZN_DOX=1 OR OZN_DOX=2)"},
      {"negative and decimal codes stay numbers", Key("1", 3, "", "", "-1.5"),
       "TIN='1' and OZN_PILG=-1.5 AND D_PRIYN IS NULL  AND  (D_ZVILN IS NULL)  AND (OZN_DOX=3)"},
      // Values that would change what the filter means are written as literal constants.
      {"quote in the TIN", Key("12'4567890", 101, "", "", ""),
       "TIN='12''4567890' and OZN_PILG IS NULL AND D_PRIYN IS NULL  AND  (D_ZVILN IS NULL)  AND "
       "(OZN_DOX=101)"},
      {"trailing star in the TIN", Key("1234*", 101, "", "", ""),
       "TIN='1234**' and OZN_PILG IS NULL AND D_PRIYN IS NULL  AND  (D_ZVILN IS NULL)  AND "
       "(OZN_DOX=101)"},
      {"inner star in the TIN", Key("12*4", 101, "", "", ""),
       "TIN='12*4' and OZN_PILG IS NULL AND D_PRIYN IS NULL  AND  (D_ZVILN IS NULL)  AND "
       "(OZN_DOX=101)"},
      {"quotes in the dates", Key("1", 101, "01.02'2009", "'", ""),
       "TIN='1' and OZN_PILG IS NULL AND D_PRIYN='01.02''2009' AND ((D_ZVILN IS NULL) OR "
       "(D_ZVILN='''')) AND (OZN_DOX=101)"},
      {"benefit code that is no number", Key("1", 101, "", "", "A"),
       "TIN='1' and OZN_PILG='A' AND D_PRIYN IS NULL  AND  (D_ZVILN IS NULL)  AND "
       "(OZN_DOX=101)"},
      {"benefit code holding a condition", Key("1", 101, "", "", "1 OR O'1"),
       "TIN='1' and OZN_PILG='1 OR O''1' AND D_PRIYN IS NULL  AND  (D_ZVILN IS NULL)  AND "
       "(OZN_DOX=101)"},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MatchFilterText(c.key), c.expected);
  }
}

TEST(MatchFilterTest, TrimsCharactersUpToBlankOnBothSides) {
  EXPECT_EQ(TrimControlCharacters(" \t\x01"
                                  "12 3\r\n "),
            "12 3");
  EXPECT_EQ(TrimControlCharacters("\x7F"), "\x7F");
  EXPECT_EQ(TrimControlCharacters(""), "");
}

// Tables in a temporary directory that is removed with the fixture.
class MatchFilterTableTest : public ::testing::Test {
 protected:
  // Opens `table` on a new file with `columns` and appends one record per entry of `rows`,
  // each giving the text of the columns named in `names`.
  void Fill(tables::Table& table, const std::string& file_name,
            const std::vector<tables::FieldSpec>& columns, const std::vector<std::string>& names,
            const std::vector<std::vector<std::string>>& rows) {
    tables::Table::Create(dir_ + file_name, columns, report::kReportCodePageByte);
    table.SetDirectory(dir_);
    table.SetFileName(file_name);
    table.Open();
    for (const auto& values : rows) {
      table.Append();
      for (std::size_t i = 0; i < names.size(); ++i) {
        table.FieldByName(names[i]).SetString(values[i]);
      }
      table.Post();
    }
  }

  const tests::TempFolder folder_{"zuvrex_match"};
  const std::string dir_ = folder_.path() + "/";
};

const std::vector<std::string> kKeyNames = {"NP",      "TIN",     "OZN_PILG",
                                            "D_PRIYN", "D_ZVILN", "OZN_DOX"};

// The NPs of the work records that the filter language selects with `text`, in the table's
// order; nothing when the table refuses the text.
std::optional<std::vector<std::int64_t>> SelectedByText(tables::Table& work,
                                                        const std::string& text) {
  work.SetFiltered(false);
  try {
    work.SetFilter(text);
  } catch (const tables::TableError&) {
    work.SetFilter("");
    return std::nullopt;
  }
  work.SetFiltered(true);
  std::vector<std::int64_t> nps;
  work.First();
  for (std::int64_t i = 0; i < work.RecordCount(); ++i, work.Next()) {
    nps.push_back(work.FieldByName("NP").AsInteger());
  }
  work.SetFiltered(false);
  work.SetFilter("");
  return nps;
}

// Appends one work record per entry of `rows` through `work_set`, as the merge does, each giving
// the text of the columns named in `names`.
void AppendRecords(tables::Table& table, WorkSet& work_set, const std::vector<std::string>& names,
                   const std::vector<std::vector<std::string>>& rows) {
  for (const auto& values : rows) {
    table.Append();
    for (std::size_t i = 0; i < names.size(); ++i) {
      table.FieldByName(names[i]).SetString(values[i]);
    }
    work_set.AddRecord(RowAmounts());
  }
}

// The NPs of the work records that the input's current row's key takes in the work set, in the
// order the merge meets them (it takes the first); nothing when the row cannot be matched.
std::optional<std::vector<std::int64_t>> SelectedByValue(tables::Table& input_table,
                                                         ReportFields& input,
                                                         tables::Table& work_table,
                                                         ReportFields& work, WorkSet& work_set) {
  InputRow row;
  try {
    InputPlan plan(input_table, input, work_table, work, work_set.rule());
    plan.Read(input_table.ReadableBytes(), &row);
  } catch (const tables::TableError&) {
    return std::nullopt;
  }
  const bool possible = row.matchable;
  const std::string& key = row.key;
  std::vector<std::int64_t> nps;
  std::vector<RecordNumber> records;
  if (possible) work_set.FindAll(key, &records);
  for (const RecordNumber record : records) {
    work_table.GoTo(record);
    nps.push_back(work[Column::kNP].AsInteger());
  }
  const std::optional<RecordNumber> first = possible ? work_set.Find(key) : std::nullopt;
  EXPECT_EQ(first.has_value(), !records.empty());
  if (first) {
    EXPECT_EQ(*first, records.front());
  }
  return nps;
}

// The text of the input's current row, or nothing where its key cannot be read.
std::optional<std::string> TextOfRow(ReportFields& input) {
  try {
    return MatchFilterText(ReadMatchKey(input));
  } catch (const tables::TableError&) {
    return std::nullopt;
  }
}

// The rule written as a value selects exactly what its text selects in the table's own filter
// language, for keys of every shape against records that differ from them in one value at a
// time, many records per TIN and some records twice: read from an input of the work table's
// layout (compared as stored) and from one of another layout (converted through the values).
TEST_F(MatchFilterTableTest, ValueSelectsWhatItsTextSelects) {
  const std::vector<std::string> tins = {"0123456789", "12345*", "12345", "12'45",
                                         "АБ123456",   " 12",    "КА1*"};
  const std::vector<std::string> benefits = {"", "1", "3"};
  const std::vector<std::string> hires = {"", "01.02.2009", "02.02.2009"};
  const std::vector<std::string> dismissals = {"", "15.03.2010", "16.03.2010"};
  const std::vector<std::string> kinds = {"1", "2", "22", "101"};

  tables::Table work_table("TableSorted");
  work_table.SetIndexName(report::kTinIndexName);
  std::vector<std::vector<std::string>> rows;
  int np = 0;
  for (const auto& tin : tins)
    for (const auto& benefit : benefits)
      for (const auto& hire : hires)
        for (const auto& dismissal : {dismissals[0], dismissals[1]})
          for (const auto& kind : kinds)
            rows.push_back({std::to_string(++np), tin, benefit, hire, dismissal, kind});
  // Records that come again, later, under the same key: the first of them takes a row.
  for (std::size_t i = 0; i < rows.size(); i += 5) {
    if (rows[i][1] == tins[0] || rows[i][1] == tins[3]) {
      rows.push_back(rows[i]);
      rows.back()[0] = std::to_string(++np);
    }
  }
  Fill(work_table, "sorted.DBF", report::InstalledColumns(), kKeyNames, {});
  ReportFields work(work_table);
  WorkSet work_set(work_table, work);
  AppendRecords(work_table, work_set, kKeyNames, rows);

  // Keys: every combination of the values above and a few the work table never holds.
  std::vector<std::vector<std::string>> keys;
  for (const auto& tin : {tins[0], tins[1], tins[2], tins[3], tins[4], tins[5], tins[6],
                          std::string("1234**"), std::string("*"), std::string("")})
    for (const auto& benefit : benefits)
      for (const auto& hire : hires)
        for (const auto& dismissal : dismissals)
          for (const auto& kind : {kinds[0], kinds[1], kinds[2], kinds[3], std::string("102")})
            keys.push_back({"1", tin, benefit, hire, dismissal, kind});

  // An input whose key columns are text and wider numbers: nothing can be copied as stored, and
  // values the work table refuses (a benefit code that is no number, an impossible date) or
  // cannot hold (a longer TIN, a fraction of a code) can be written.
  const std::vector<tables::FieldSpec> other_layout = {
      {"NP", 'N', 6, 0},       {"TIN", 'C', 12, 0},     {"OZN_PILG", 'C', 4, 0},
      {"D_PRIYN", 'C', 10, 0}, {"D_ZVILN", 'C', 10, 0}, {"OZN_DOX", 'N', 6, 1},
  };
  std::vector<std::vector<std::string>> other_keys = keys;
  for (const auto& odd : std::vector<std::vector<std::string>>{
           {"1", "12345678901", "", "", "", "1"},
           {"1", "12345", " 1 ", "", "", "101"},
           {"1", "12345", "A", "", "", "101"},
           {"1", "12345", "1.5", "", "", "101"},
           {"1", "12345", "1.0", "", "", "101"},
           {"1", "12345", "", "31.02.2009", "", "101"},
           {"1", "12345", "", "", "1.2.2009", "101"},
           {"1", "12345", "", "", "", "1.4"},
           {"1", "12345", "", "", "", "2.2"},
       }) {
    other_keys.push_back(odd);
  }

  for (const bool same_layout : {true, false}) {
    SCOPED_TRACE(same_layout ? "input of the work layout" : "input of another layout");
    tables::Table input_table("Table1");
    Fill(input_table, same_layout ? "same.dbf" : "other.dbf",
         same_layout ? report::InstalledColumns() : other_layout, kKeyNames,
         same_layout ? keys : other_keys);
    ReportFields input(input_table);
    int matched = 0;
    int refused = 0;
    input_table.First();
    for (std::int64_t row = 0; row < input_table.RecordCount(); ++row, input_table.Next()) {
      const std::string text = MatchFilterText(ReadMatchKey(input));
      SCOPED_TRACE(text);
      const auto expected = SelectedByText(work_table, text);
      const auto actual = SelectedByValue(input_table, input, work_table, work, work_set);
      ASSERT_EQ(actual.has_value(), expected.has_value());
      if (!expected) {
        ++refused;
        continue;
      }
      EXPECT_EQ(*actual, *expected);
      if (!expected->empty()) ++matched;
    }
    EXPECT_GT(matched, 100);
    EXPECT_EQ(refused > 0, !same_layout);
  }
}

// A row's key columns in the work table's own layout, with bytes in stored form (taken as they
// stand) and in the other forms those columns may hold (converted through their values), take
// the records that the row's filter text selects.
TEST_F(MatchFilterTableTest, RowBytesOfEveryFormTakeWhatTheirTextSelects) {
  tables::Table work_table("TableSorted");
  work_table.SetIndexName(report::kTinIndexName);
  std::vector<std::vector<std::string>> rows;
  int np = 0;
  for (const char* tin : {"12345", "67890"})
    for (const char* benefit : {"", "1"})
      for (const char* hire : {"", "01.02.2009"})
        for (const char* dismissal : {"", "15.03.2010"})
          for (const char* kind : {"1", "2", "22", "101"})
            rows.push_back({std::to_string(++np), tin, benefit, hire, dismissal, kind});
  Fill(work_table, "sorted.DBF", report::InstalledColumns(), kKeyNames, {});
  ReportFields work(work_table);
  WorkSet work_set(work_table, work);
  AppendRecords(work_table, work_set, kKeyNames, rows);

  // Each column's bytes: first those in stored form, then other forms of the same values, and
  // a date that does not exist.
  struct Column {
    const char* name;
    std::vector<std::string> stored;
    std::vector<std::string> other;
  };
  // A TIN holding a NUL, or the byte Windows-1251 leaves unassigned, is not in stored form.
  const Column tin{"TIN",
                   {"12345     ", "67890     ", "11111     "},
                   {std::string("12345\0\0\0\0\0", 10),
                    std::string("1\0"
                                "345     ",
                                10),
                    "12345\x98    "}};
  const Column benefit{"OZN_PILG", {"  ", " 1"}, {"01", "1 "}};
  const Column hire{"D_PRIYN", {"        ", "20090201"}, {"00000000", "20090231"}};
  const Column dismissal{"D_ZVILN", {"        ", "20100315", "20100316"}, {"00000000", "20100231"}};
  const Column kind{"OZN_DOX", {"  1", "  2", " 22", "101", "102"}, {"001", "2  ", " 01"}};
  std::vector<std::vector<std::string>> input_rows;
  std::vector<std::vector<std::string>> raw;
  std::vector<bool> in_stored_form;
  const auto each = [](const Column& column, auto&& use) {
    for (const auto& bytes : column.stored) use(bytes, true);
    for (const auto& bytes : column.other) use(bytes, false);
  };
  each(tin, [&](const std::string& t, bool ts) {
    each(benefit, [&](const std::string& b, bool bs) {
      each(hire, [&](const std::string& h, bool hs) {
        each(dismissal, [&](const std::string& d, bool ds) {
          each(kind, [&](const std::string& k, bool ks) {
            input_rows.push_back({std::to_string(input_rows.size() + 1)});
            raw.push_back({t, b, h, d, k});
            in_stored_form.push_back(ts && bs && hs && ds && ks);
          });
        });
      });
    });
  });
  tables::Table input_table("Table1");
  Fill(input_table, "same.dbf", report::InstalledColumns(), {"NP"}, input_rows);
  // The other forms are no table's writing: they go into the file as bytes.
  std::vector<int> offsets;
  for (const Column* column : {&tin, &benefit, &hire, &dismissal, &kind}) {
    offsets.push_back(input_table.FieldByName(column->name).definition().offset);
  }
  input_table.Close();
  {
    std::fstream file(dir_ + "same.dbf", std::ios::in | std::ios::out | std::ios::binary);
    unsigned char header[12];
    file.read(reinterpret_cast<char*>(header), sizeof header);
    const std::streamoff header_length = header[8] | (header[9] << 8);
    const std::streamoff record_length = header[10] | (header[11] << 8);
    for (std::size_t row = 0; row < raw.size(); ++row) {
      for (std::size_t i = 0; i < offsets.size(); ++i) {
        file.seekp(header_length + static_cast<std::streamoff>(row) * record_length + offsets[i]);
        file.write(raw[row][i].data(), static_cast<std::streamsize>(raw[row][i].size()));
      }
    }
  }
  input_table.Open();
  ReportFields input(input_table);

  std::size_t matched = 0;
  std::size_t refused = 0;
  input_table.First();
  for (std::size_t row = 0; row < raw.size(); ++row, input_table.Next()) {
    SCOPED_TRACE("'" + raw[row][0] + "' '" + raw[row][1] + "' '" + raw[row][2] + "' '" +
                 raw[row][3] + "' '" + raw[row][4] + "'");
    const std::optional<std::string> text = TextOfRow(input);
    // A value that cannot be read (an impossible date) or that the work table cannot store (a
    // byte its code page leaves unassigned) cannot be matched either way.
    const auto expected = text ? SelectedByText(work_table, *text) : std::nullopt;
    const auto actual = SelectedByValue(input_table, input, work_table, work, work_set);
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (!expected) {
      EXPECT_FALSE(in_stored_form[row]);
      ++refused;
      continue;
    }
    EXPECT_EQ(*actual, *expected);
    matched += !expected->empty();
  }
  EXPECT_GT(matched, 100u);
  EXPECT_GT(refused, 0u);
}

// Records that take a dismissal date, or turn from kind 2 to 1, while the pass runs are found
// under their new key from then on, and no longer under the old one: after thousands of such
// changes over keys that share slots of a grown index, every row still takes what its text
// selects.
TEST_F(MatchFilterTableTest, RecordsThatChangeTheirKeyAreFoundUnderTheNewOne) {
  const std::vector<std::string> dismissals = {"", "15.03.2010", "16.03.2010", "17.03.2010"};
  const std::vector<std::string> kinds = {"1", "2", "101"};
  std::mt19937 random(7);
  const auto pick = [&](const std::vector<std::string>& values) {
    return values[random() % values.size()];
  };
  tables::Table work_table("TableSorted");
  work_table.SetIndexName(report::kTinIndexName);
  std::vector<std::vector<std::string>> rows;
  for (int np = 1; np <= 3000; ++np) {
    rows.push_back({std::to_string(np), std::to_string(100 + random() % 40),
                    random() % 4 == 0 ? "1" : "", random() % 3 == 0 ? "01.02.2009" : "",
                    random() % 2 == 0 ? "" : pick(dismissals), pick(kinds)});
  }
  Fill(work_table, "sorted.DBF", report::InstalledColumns(), kKeyNames, {});
  ReportFields work(work_table);
  WorkSet work_set(work_table, work);
  AppendRecords(work_table, work_set, kKeyNames, rows);

  std::size_t changed = 0;
  for (RecordNumber record = 0; record < rows.size(); ++record) {
    work_table.GoTo(record);
    const bool undated = work[Column::kD_ZVILN].AsString().empty();
    const bool kind_two = work[Column::kOZN_DOX].AsInteger() == 2;
    if (!(undated || kind_two) || random() % 4 == 0) continue;
    work_table.Edit();
    if (undated) work[Column::kD_ZVILN].SetString(pick(dismissals));
    if (kind_two) work[Column::kOZN_DOX].SetInteger(1);
    work_table.Post();
    work_set.Rekey(record, work_table.ReadableBytes());
    ++changed;
  }
  ASSERT_GT(changed, 1000u);

  std::vector<std::vector<std::string>> keys;
  for (int tin = 100; tin < 141; ++tin)
    for (const char* benefit : {"", "1"})
      for (const char* hire : {"", "01.02.2009"})
        for (const auto& dismissal : dismissals)
          for (const auto& kind : kinds)
            keys.push_back({"1", std::to_string(tin), benefit, hire, dismissal, kind});
  tables::Table input_table("Table1");
  Fill(input_table, "same.dbf", report::InstalledColumns(), kKeyNames, keys);
  ReportFields input(input_table);
  std::size_t matched = 0;
  input_table.First();
  for (std::int64_t row = 0; row < input_table.RecordCount(); ++row, input_table.Next()) {
    const std::string text = MatchFilterText(ReadMatchKey(input));
    SCOPED_TRACE(text);
    const auto expected = SelectedByText(work_table, text);
    const auto actual = SelectedByValue(input_table, input, work_table, work, work_set);
    ASSERT_TRUE(expected && actual);
    EXPECT_EQ(*actual, *expected);
    matched += !expected->empty();
  }
  EXPECT_GT(matched, 500u);
}

TEST_F(MatchFilterTableTest, ReadMatchKeyTrimsOnlyTheBenefitCode) {
  const std::vector<tables::FieldSpec> columns = {
      {"TIN", 'C', 10, 0},    {"OZN_DOX", 'N', 3, 0},  {"D_PRIYN", 'D', 8, 0},
      {"D_ZVILN", 'D', 8, 0}, {"OZN_PILG", 'C', 4, 0},
  };
  tables::Table input("Table1");
  Fill(input, "input.dbf", columns, {"TIN", "OZN_DOX", "D_PRIYN", "OZN_PILG"},
       {{" 12", "2", "01.02.2009", "  1"}, {"3", "101", "", "    "}});
  input.First();
  ReportFields input_columns(input);
  MatchKey key = ReadMatchKey(input_columns);
  EXPECT_EQ(key.tin, " 12");
  EXPECT_EQ(key.income_kind, 2);
  EXPECT_EQ(key.hire_date, "01.02.2009");
  EXPECT_EQ(key.dismissal_date, "");
  EXPECT_EQ(key.benefit_code, "1");
  input.Next();
  key = ReadMatchKey(input_columns);
  EXPECT_EQ(key.tin, "3");
  EXPECT_EQ(key.hire_date, "");
  EXPECT_EQ(key.benefit_code, "");
}

TEST_F(MatchFilterTableTest, MissingOrRefusedValuesRaiseNamingTheColumn) {
  tables::Table work_table("TableSorted");
  work_table.SetIndexName(report::kTinIndexName);
  Fill(work_table, "sorted.DBF", report::InstalledColumns(), {"TIN"}, {{"1"}});
  ReportFields work(work_table);
  WorkSet work_set(work_table, work);
  const auto expect_naming = [](const char* column, auto&& action) {
    try {
      action();
      ADD_FAILURE() << "no exception";
    } catch (const tables::TableError& error) {
      EXPECT_NE(std::string(error.what()).find(column), std::string::npos) << error.what();
    }
  };

  SCOPED_TRACE("a missing hire date column");
  tables::Table lacking_table("Table1");
  Fill(lacking_table, "lacking.dbf",
       {{"NP", 'N', 5, 0}, {"TIN", 'C', 10, 0}, {"OZN_PILG", 'C', 4, 0}, {"OZN_DOX", 'N', 3, 0}},
       {"TIN"}, {{"1"}});
  ReportFields lacking(lacking_table);
  expect_naming("'D_PRIYN'",
                [&] { InputPlan(lacking_table, lacking, work_table, work, work_set.rule()); });

  SCOPED_TRACE("a benefit code that is no number");
  tables::Table input_table("Table1");
  Fill(input_table, "input.dbf",
       {{"NP", 'N', 5, 0},
        {"TIN", 'C', 10, 0},
        {"OZN_PILG", 'C', 4, 0},
        {"OZN_DOX", 'N', 3, 0},
        {"D_PRIYN", 'D', 8, 0},
        {"D_ZVILN", 'D', 8, 0}},
       {"TIN", "OZN_PILG"}, {{"1", "A"}});
  ReportFields input(input_table);
  input_table.First();
  InputRow row;
  expect_naming("'OZN_PILG'", [&] {
    InputPlan(input_table, input, work_table, work, work_set.rule())
        .Read(input_table.ReadableBytes(), &row);
  });
}

}  // namespace
}  // namespace merge
