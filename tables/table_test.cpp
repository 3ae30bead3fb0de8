// Tests of the table operations on real files. Each test works in its own temporary directory,
// removed afterwards. They run as root in CI, so read-only files are files without write bits,
// which the platform treats as read-only even for root.
// The test sources are globbed on every system; this one uses fork() and compiles to nothing on
// Windows.
#if !defined(_WIN32)

#include "tables/table.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/os.h"
#include "tables/column_moves.h"
#include "tables/table_error.h"
#include "tests/fixtures/dbf_image.h"
#include "tests/fixtures/temp_folder.h"

namespace tables {
namespace {

using fixtures::DbfImageBytes;
using fixtures::ImageColumn;
using fixtures::ImageOptions;
using fixtures::RecordBytes;

// The message of the TableError that `action` raises, or a text saying there was none.
std::string ErrorOf(const std::function<void()>& action) {
  // Only TableError is caught here; any other exception leaves ErrorOf and fails the running test
  // as an uncaught exception, so a check that expects a table failure cannot be met by some other
  // kind of error.
  try {
    action();
  } catch (const TableError& error) {
    return error.what();
  }
  // Reached when the action finished without raising. The Contains checks that callers make on the
  // result then fail, because this text holds none of the names or phrases they look for.
  return "(no TableError)";
}

// A plain substring test that is case-sensitive, so a message must hold a file or column name
// exactly as it was written.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The column's value as a double: blank is 0, a logical 1 or 0. Raises TableError as AsDecimal
// does.
double NumberOf(const Field& field) { return std::stod(field.AsDecimal().Text()); }

// A function-local static: it is built on the first call and shared by every later one, and
// callers get a reference to it. The record length is 1 + 5 + 10 + 3 + 12 + 8 + 1 = 40, the
// leading 1 being the deletion flag. S_DOX starts at 1 + 5 + 10 + 3 = 19 within a record, which is
// the offset used when the written S_DOX bytes are checked.
const std::vector<ImageColumn>& SampleColumns() {
  static const std::vector<ImageColumn> kColumns = {
      {"NP", 'N', 5, 0},     {"TIN", 'C', 10, 0},    {"OZN_DOX", 'N', 3, 0},
      {"S_DOX", 'N', 12, 2}, {"D_PRIYN", 'D', 8, 0}, {"FLAG", 'L', 1, 0},
  };
  return kColumns;
}

// A layout of many number columns and a few text and date ones, in code page 1251.
std::vector<FieldSpec> ReportLikeColumns() {
  // Fifteen columns, so a created file's header is 32 + 32·15 + 1 = 513 bytes. Its records are 1 +
  // 5 + 1 + 4 + 10 + 1 + 10 + 4·12 + 3 + 8 + 8 + 2 + 1 = 102 bytes long, which are the lengths the
  // round-trip test works out again by hand.
  return {
      {"NP", 'N', 5, 0},      {"PERIOD", 'N', 1, 0},   {"RIK", 'N', 4, 0},
      {"KOD", 'C', 10, 0},    {"TYP", 'N', 1, 0},      {"TIN", 'C', 10, 0},
      {"S_NAR", 'N', 12, 2},  {"S_DOX", 'N', 12, 2},   {"S_TAXN", 'N', 12, 2},
      {"S_TAXP", 'N', 12, 2}, {"OZN_DOX", 'N', 3, 0},  {"D_PRIYN", 'D', 8, 0},
      {"D_ZVILN", 'D', 8, 0}, {"OZN_PILG", 'N', 2, 0}, {"OZNAKA", 'N', 1, 0},
  };
}
// The code page byte handed to Table::Create. The round-trip test expects to find it unchanged at
// byte 29 of the created header.
constexpr std::uint8_t kCp1251Byte = 0xC9;

// `flag` becomes the record's first byte, which is its deletion flag: ' ' is a live record and '*'
// a deleted one.
std::string SampleRecord(const std::vector<std::string>& texts, char flag = ' ') {
  return RecordBytes(SampleColumns(), texts, flag);
}

// NP numbers the records in file order. TIN keys in byte order: "" < "100" < "2" < "200" <
// "300" < the Cyrillic "КА1" (cp1251 bytes above ASCII). Record 7 is deleted.
std::vector<std::string> SampleRecords() {
  // Eight records, of which seven are visible. The Cyrillic key is written as two literals because
  // a hex escape swallows every hex digit after it: "\xC0" followed directly by "1" would be read
  // as one escape and would not make the intended three bytes.
  return {
      SampleRecord({"1", "300", "1", "1500.50", "20240131", "T"}),
      SampleRecord({"2", "100", "2", "-2.50", "", "F"}),
      SampleRecord({"3", "200", "1", "", "", "?"}),
      SampleRecord({"4", "100", "1", "7", "", ""}),
      SampleRecord({"5",
                    "\xCA\xC0"
                    "1",
                    "1", "", "", ""}),
      SampleRecord({"6", "2", "2", "", "", ""}),
      SampleRecord({"7", "100", "1", "", "", ""}, '*'),
      SampleRecord({"8", "", "1", "", "", ""}),
  };
}

// Each test gets its own fixture, so each has a fresh TempFolder and the files of one test never
// reach another.
class TableTest : public ::testing::Test {
 protected:
  // dir_ already ends in '/', and Table joins its directory text with the file name unchanged, so
  // this path and Table::FilePath agree.
  std::string Path(const std::string& name) const { return dir_ + name; }
  void WriteFile(const std::string& name, const std::string& bytes) const {
    platform::WriteWholeFile(Path(name), bytes);
  }
  std::string ReadFile(const std::string& name) const {
    return platform::ReadWholeFile(Path(name));
  }
  // Writes the sample table as `name` (dated 2001-02-03) and returns its bytes.
  std::string WriteSample(const std::string& name = "sample.dbf",
                          const ImageOptions& options = {}) const {
    // The bytes are returned so that a test can compare the file after Close with what it held
    // before and see whether the table wrote it back.
    const std::string bytes = DbfImageBytes(SampleColumns(), SampleRecords(), options);
    WriteFile(name, bytes);
    return bytes;
  }
  // Binds `table` to `name` in the test directory (no index, shared) without opening it.
  void Bind(Table& table, const std::string& name, const std::string& index = "",
            bool exclusive = false) const {
    // Every setting is set on each call, so a Table that is bound again carries no index or
    // exclusive mode from an earlier binding. These setters raise on an open table, so Bind must
    // be called while the table is closed.
    table.SetDirectory(dir_);
    table.SetFileName(name);
    table.SetIndexName(index);
    table.SetExclusive(exclusive);
  }

  // folder_ is declared before dir_, so it is built first. dir_'s initializer reads
  // folder_.path(), and declaring the two in the other order would have it read a folder not yet
  // constructed.
  const tests::TempFolder folder_{"table_test"};
  const std::string dir_ = folder_.path() + "/";
};

// NP of every visible record from First on, following Next; checks that Next on the last
// record stays there.
std::vector<std::int64_t> VisitNp(Table& table) {
  std::vector<std::int64_t> seen;
  // First comes before the count because it posts a pending record, and that record must already
  // be counted. The AppendEditAndPost test relies on this when it calls VisitNp with a record
  // still being appended.
  table.First();
  const std::int64_t count = table.RecordCount();
  // The loop calls Next once per visible record, so the last call is made on the last record. With
  // the seven sample records in file order, the seventh Next is made on NP 8 and must stay there.
  for (std::int64_t i = 0; i < count; ++i) {
    seen.push_back(table.FieldByName("NP").AsInteger());
    table.Next();
  }
  // With no visible record `seen` is empty, and back() must not be called on an empty vector.
  if (count > 0) {
    EXPECT_EQ(table.FieldByName("NP").AsInteger(), seen.back()) << "Next left the last record";
  }
  return seen;
}

using Nps = std::vector<std::int64_t>;

// ---------------------------------------------------------------------------------------------
// Settings, open and close

TEST_F(TableTest, SettingsChangeOnlyWhileClosed) {
  WriteSample();
  Table table("TableSorted");
  Bind(table, "sample.dbf");
  EXPECT_EQ(table.FilePath(), dir_ + "sample.dbf");
  table.Open();
  // Each setter must raise on the open table with a message that holds both the component name and
  // the name of the setting that was refused.
  const std::vector<std::pair<const char*, std::function<void()>>> setters = {
      {"directory", [&] { table.SetDirectory("/elsewhere/"); }},
      {"file name", [&] { table.SetFileName("other.dbf"); }},
      {"exclusive", [&] { table.SetExclusive(true); }},
      {"index", [&] { table.SetIndexName("TIN"); }},
  };
  for (const auto& [name, set] : setters) {
    SCOPED_TRACE(name);
    const std::string message = ErrorOf(set);
    EXPECT_TRUE(Contains(message, "TableSorted")) << message;
    EXPECT_TRUE(Contains(message, name)) << message;
  }
  // The refused setters changed nothing: the path and the index name are still what Bind gave.
  EXPECT_EQ(table.FilePath(), dir_ + "sample.dbf");
  EXPECT_EQ(table.index_name(), "");
  table.Close();
  // The same setters, now on a closed table, must all succeed.
  for (const auto& [name, set] : setters) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(set());
  }
  // No separator is added and nothing is normalized; the path is exactly the directory text
  // followed by the file name.
  EXPECT_EQ(table.FilePath(), "/elsewhere/other.dbf");  // directory text + file name, as given
  EXPECT_EQ(table.index_name(), "TIN");
}

TEST_F(TableTest, OperationsOnAClosedTableRaise) {
  WriteSample();
  Table table("Table1");
  Bind(table, "sample.dbf");
  table.Open();
  // A Field holds only its table and a column position, so every read or write it makes after
  // Close goes through the closed table, which raises "not open".
  Field np = table.FieldByName("NP");  // taken while open, used after closing
  table.Close();
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"RecordCount", [&] { table.RecordCount(); }},
      {"First", [&] { table.First(); }},
      {"Next", [&] { table.Next(); }},
      {"Append", [&] { table.Append(); }},
      {"Edit", [&] { table.Edit(); }},
      {"Post", [&] { table.Post(); }},
      {"Empty", [&] { table.Empty(); }},
      {"FieldCount", [&] { table.FieldCount(); }},
      {"FieldName", [&] { table.FieldName(0); }},
      {"FieldAt", [&] { table.FieldAt(0); }},
      {"FieldByName", [&] { table.FieldByName("NP"); }},
      {"FindField", [&] { table.FindField("NP"); }},
      {"AsString", [&] { np.AsString(); }},
      {"AsInteger", [&] { np.AsInteger(); }},
      {"AsValue", [&] { np.AsValue(); }},
      {"SetInteger", [&] { np.SetInteger(1); }},
      {"SetString", [&] { np.SetString("1"); }},
      {"Clear", [&] { np.Clear(); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    const std::string message = ErrorOf(operation);
    // The message still names the table's file after Close.
    EXPECT_TRUE(Contains(message, "not open")) << message;
    EXPECT_TRUE(Contains(message, "sample.dbf")) << message;
  }
  EXPECT_FALSE(table.active());
}

TEST_F(TableTest, FilterSettersOnAClosedTableOnlyStore) {
  WriteSample();
  Table table("Table1");
  Bind(table, "sample.dbf");
  // Neither fails although the text is no filter: it is parsed when the table opens.
  EXPECT_NO_THROW(table.SetFilter("OZN_DOX = = 1"));
  EXPECT_NO_THROW(table.SetFiltered(true));
  EXPECT_EQ(table.filter(), "OZN_DOX = = 1");
  // The filter flag set above is still on, so Open parses the stored text. The failure must quote
  // that text, and the table must stay closed.
  const std::string message = ErrorOf([&] { table.Open(); });
  EXPECT_TRUE(Contains(message, "OZN_DOX = = 1")) << message;
  EXPECT_FALSE(table.active());

  // Only the text changes; the flag stays on, so this Open applies OZN_DOX=2, which matches the
  // records with NP 2 and 6.
  table.SetFilter("OZN_DOX=2");
  table.Open();
  EXPECT_EQ(VisitNp(table), (Nps{2, 6}));
}

TEST_F(TableTest, OpenFailuresRaiseNamingTheFile) {
  WriteSample();
  // WriteSample writes sample.dbf again and returns its bytes. The first 100 of them go to
  // broken.dbf, which is less than the 32-byte file header plus six 32-byte column descriptors, so
  // the cut falls inside the column list.
  WriteFile("broken.dbf", WriteSample().substr(0, 100));
  struct Case {
    const char* name;
    std::string file;
    std::string index;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"missing file", "absent.dbf", "", "absent.dbf"},
      {"missing index column", "sample.dbf", "KOD", "KOD"},
      {"damaged file", "broken.dbf", "", "broken.dbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table("TableSorted");
    Bind(table, c.file, c.index);
    const std::string message = ErrorOf([&] { table.Open(); });
    EXPECT_TRUE(Contains(message, c.file)) << message;
    EXPECT_TRUE(Contains(message, c.says)) << message;
    EXPECT_FALSE(table.active());
  }
  // A failed open holds no lock.
  Table exclusive("TableSorted");
  Bind(exclusive, "sample.dbf", "", true);
  EXPECT_NO_THROW(exclusive.Open());
}

TEST_F(TableTest, ConflictingOpensInThisProcessRaise) {
  WriteSample();
  struct Case {
    bool first_exclusive;
    bool second_exclusive;
    bool second_opens;
  };
  // Only two shared opens can coexist; an exclusive open on either side keeps the other out, even
  // within this one process.
  const std::vector<Case> cases = {
      {false, false, true}, {false, true, false}, {true, false, false}, {true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first_exclusive) + std::to_string(c.second_exclusive));
    // Both tables are declared inside the loop, so they are destroyed at the end of each case and
    // no lock carries over into the next one.
    Table first("Table1");
    Table second("TableRez");
    Bind(first, "sample.dbf", "", c.first_exclusive);
    Bind(second, "sample.dbf", "", c.second_exclusive);
    first.Open();
    if (c.second_opens) {
      EXPECT_NO_THROW(second.Open());
    } else {
      const std::string message = ErrorOf([&] { second.Open(); });
      EXPECT_TRUE(Contains(message, "TableRez")) << message;
      EXPECT_TRUE(Contains(message, "in use")) << message;
    }
    first.Close();
    // Whatever the modes, the second table opens once the first one has released the file.
    EXPECT_NO_THROW(second.Open());  // free again once the first one closed
  }
}

// Exit codes of the child process that opens the table.
constexpr int kOpened = 0;
// The codes are chosen apart from 0 and from the 128 + signal value OpenInChild gives for a child
// that was killed, so each outcome can be told from the others.
constexpr int kInUse = 10;
constexpr int kOtherTableError = 11;
constexpr int kUnexpected = 12;

// Opens `path` from a forked child process and returns how that went.
int OpenInChild(const std::string& directory, const std::string& name, bool exclusive) {
  // Flushes every output stream before forking, so that text still waiting in a buffer is not
  // written twice, once by each process.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Left at kUnexpected if anything other than a TableError is raised.
    int code = kUnexpected;
    try {
      Table table("Child");
      table.SetDirectory(directory);
      table.SetFileName(name);
      table.SetExclusive(exclusive);
      // The Table is destroyed when the try block ends, which releases any lock it took before the
      // child exits.
      table.Open();
      code = kOpened;
    } catch (const TableError& error) {
      // Which TableError it was is told from its message text: "in use" marks a lock conflict, and
      // anything else is a different failure.
      code = Contains(error.what(), "in use") ? kInUse : kOtherTableError;
    } catch (...) {
      code = kUnexpected;
    }
    ::_exit(code);
  }
  int status = 0;
  // waitpid is retried until it reports the child, for instance after being cut short by a signal.
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // A normal exit gives the child's code; a child killed by a signal gives 128 plus the signal
  // number; a failed fork gave -1 above.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(TableTest, ExclusiveOpenShutsOutAnotherProcess) {
  WriteSample();
  struct Case {
    bool ours_exclusive;
    bool theirs_exclusive;
    int expected;
  };
  // Locks hold across processes as they do within one: any exclusive side keeps the other out, and
  // two shared opens both succeed.
  const std::vector<Case> cases = {
      {true, false, kInUse}, {true, true, kInUse}, {false, true, kInUse}, {false, false, kOpened}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ours_exclusive) + std::to_string(c.theirs_exclusive));
    Table ours("TableSorted");
    Bind(ours, "sample.dbf", "", c.ours_exclusive);
    ours.Open();
    EXPECT_EQ(OpenInChild(dir_, "sample.dbf", c.theirs_exclusive), c.expected);
    ours.Close();
    // Once this process closes its table, the child opens the file in either mode.
    EXPECT_EQ(OpenInChild(dir_, "sample.dbf", c.theirs_exclusive), kOpened);
  }
  // A missing file raises a TableError that is not a lock conflict.
  EXPECT_EQ(OpenInChild(dir_, "absent.dbf", false), kOtherTableError);
}

TEST_F(TableTest, ReadOnlyFileOrSettingOpensReadOnlyAndRefusesChanges) {
  // A file without write permission, and a writable file opened by a table set read-only.
  for (const bool by_setting : {false, true}) {
    SCOPED_TRACE(by_setting ? "read-only setting" : "read-only file");
    const std::string bytes = WriteSample();
    // For the setting case the file keeps its write bits, so read_only() must come only from
    // SetReadOnly. For the file case the write bits are removed.
    ASSERT_EQ(::chmod(Path("sample.dbf").c_str(), by_setting ? 0644 : 0444), 0);
    Table table("Table1");
    Bind(table, "sample.dbf");
    table.SetReadOnly(by_setting);
    table.Open();
    EXPECT_TRUE(table.read_only());
    // Eight records are stored, but the deleted one is not counted.
    EXPECT_EQ(table.RecordCount(), 7);
    EXPECT_EQ(table.FieldByName("TIN").AsString(), "300");
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"Append", [&] { table.Append(); }},
        {"Edit", [&] { table.Edit(); }},
        {"Post", [&] { table.Post(); }},
        {"Empty", [&] { table.Empty(); }},
    };
    // Post raises here too, since no Append or Edit could start on this table.
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(name);
      const std::string message = ErrorOf(change);
      EXPECT_TRUE(Contains(message, "sample.dbf")) << message;
    }
    // Append's refusal also says why: the table is read-only.
    EXPECT_TRUE(Contains(ErrorOf([&] { table.Append(); }), "read-only"));
    EXPECT_EQ(table.RecordCount(), 7);
    table.Close();
    // Nothing was written back: the file is byte-for-byte what WriteSample produced.
    EXPECT_EQ(ReadFile("sample.dbf"), bytes);
    ::chmod(Path("sample.dbf").c_str(), 0644);
  }
}

TEST_F(TableTest, CloseWritesBackOnlyWhenChanged) {
  // A code page byte and four extra header bytes are set here so that the later comparison shows a
  // write-back keeps both.
  ImageOptions options;
  options.code_page_byte = 0x65;
  options.extra_header_bytes = 4;
  const std::string bytes = WriteSample("sample.dbf", options);
  Table table("Table1");
  Bind(table, "sample.dbf", "TIN");
  table.Open();
  VisitNp(table);
  table.SetFilter("OZN_DOX=1");
  table.SetFiltered(true);
  // The appended record is never posted, and a later Close drops it.
  table.Append();
  table.FieldByName("NP").SetInteger(9);
  table.Close();                             // drops the record being appended
  // Neither navigation, nor a filter, nor a dropped record marks the table as changed, so the
  // file, its date included, is untouched.
  EXPECT_EQ(ReadFile("sample.dbf"), bytes);  // date 2001-02-03 untouched

  // The write-back date is taken between `before` and `after`. Both are checked, so a test that
  // runs across midnight still passes.
  const platform::LocalTime before = platform::Now();
  table.Open();
  table.First();
  table.Edit();
  table.FieldByName("S_DOX").SetValue(Value::Float(12.5));
  table.Post();
  table.Close();
  const platform::LocalTime after = platform::Now();
  const std::string written = ReadFile("sample.dbf");
  ASSERT_EQ(written.size(), bytes.size());
  const auto is_date = [&](const platform::LocalTime& t) {
    // Bytes 1 to 3 of the header hold the year minus 1900, the month and the day.
    return written.substr(1, 3) == std::string{static_cast<char>(t.year - 1900),
                                               static_cast<char>(t.month),
                                               static_cast<char>(t.day)};
  };
  EXPECT_TRUE(is_date(before) || is_date(after));
  // Everything but the date and the edited column stays: code page byte, extra header bytes,
  // the other records, the deleted one included. The filter (kept from before) and the index
  // make record 8 (blank TIN) the first one.
  std::string expected = bytes;
  // Record 8 is the eighth record in the file, so it starts 7 · 40 bytes after the header; S_DOX
  // then lies 1 + 5 + 10 + 3 = 19 bytes into it.
  const std::size_t s_dox = fixtures::HeaderLengthOf(SampleColumns(), options) +
                            7 * fixtures::RecordLengthOf(SampleColumns()) + 1 + 5 + 10 + 3;
  // 12.5 is written in the column's 12-byte width with its two decimals and spaces on the left.
  expected.replace(s_dox, 12, "       12.50");
  // Every byte is compared except bytes 1 to 3, which hold the date of the write.
  EXPECT_EQ(written[0], expected[0]);
  EXPECT_EQ(written.substr(4), expected.substr(4));
}

TEST_F(TableTest, FlushWritesBackNowAndKeepsTheTableLocked) {
  const std::string bytes = WriteSample();
  Table table("TableSorted");
  Bind(table, "sample.dbf", "TIN", true);
  table.Open();
  // On an unchanged table Flush writes nothing.
  table.Flush();  // nothing changed: nothing written
  EXPECT_EQ(ReadFile("sample.dbf"), bytes);

  table.Append();
  table.FieldByName("NP").SetInteger(9);
  table.Post();
  table.Append();  // being appended: not part of what is flushed
  table.FieldByName("NP").SetInteger(10);
  table.Flush();
  const std::string flushed = ReadFile("sample.dbf");
  // The file grows by exactly one 40-byte record: the posted NP 9. The record NP 10, still being
  // appended, is not part of it.
  EXPECT_EQ(flushed.size(), bytes.size() + fixtures::RecordLengthOf(SampleColumns()));
  // After Flush the table still holds its exclusive lock, so another process cannot open the file
  // even in shared mode.
  EXPECT_EQ(OpenInChild(dir_, "sample.dbf", false), kInUse);

  table.Close();  // nothing changed since the flush; the pending record is dropped
  // Close finds nothing changed since the flush, so it leaves the flushed bytes as they are and
  // drops the record still pending.
  EXPECT_EQ(ReadFile("sample.dbf"), flushed);
}

// ---------------------------------------------------------------------------------------------
// Creating, appending, reading back

TEST_F(TableTest, CreatedReportTableRoundTrips) {
  const std::string path = Path("report.dbf");
  Table::Create(path, ReportLikeColumns(), kCp1251Byte);
  Table table("TableRez");
  Bind(table, "report.dbf");
  table.Open();
  ASSERT_EQ(table.FieldCount(), static_cast<int>(ReportLikeColumns().size()));
  EXPECT_EQ(table.RecordCount(), 0);

  struct Row {
    std::int64_t np;
    std::string tin;
    double s_dox;
    std::string s_taxp;
    std::string d_priyn;
    std::int64_t ozn_dox;
  };
  // The second row fills each column to its width: 99990 and 999 fill their widths of 5 and 3,
  // "9999999999" fills 10, and 999999999.99 needs 9 + 1 + 2 = 12 characters. The third row holds a
  // leap day and blanks.
  const std::vector<Row> rows = {
      {1, "КА123456", 1500.5, "-12.34", "01.02.2024", 101},
      {99990, "9999999999", 999999999.99, "0", "", 999},
      {2, "", 0, "", "29.02.2024", 0},
  };
  for (const Row& row : rows) {
    table.Append();
    // The name is in lower case; FieldByName ignores case.
    table.FieldByName("np").SetInteger(row.np);
    table.FieldByName("TIN").SetString(row.tin);
    table.FieldByName("S_DOX").SetValue(Value::Float(row.s_dox));
    table.FieldByName("S_TAXP").SetString(row.s_taxp);
    table.FieldByName("D_PRIYN").SetString(row.d_priyn);
    table.FieldByName("OZN_DOX").SetInteger(row.ozn_dox);
    table.FieldByName("KOD").SetString("ABCDEFGHIJ");
    table.Post();
  }
  EXPECT_EQ(table.RecordCount(), 3);
  table.Close();

  // 1 for the deletion flag plus the widths, which comes to 102 for these columns.
  std::size_t record_length = 1;
  for (const FieldSpec& spec : ReportLikeColumns())
    record_length += static_cast<std::size_t>(spec.width);
  // A 32-byte file header, one 32-byte descriptor for each of the 15 columns, and a one-byte
  // terminator: 513 bytes.
  const std::size_t header_length = 32 + 32 * ReportLikeColumns().size() + 1;
  const std::string bytes = ReadFile("report.dbf");
  // The header, three records and one end-of-file byte: 513 + 3 · 102 + 1 = 820 bytes.
  ASSERT_EQ(bytes.size(), header_length + 3 * record_length + 1);
  // Reads a little-endian 16-bit word: the low byte comes first.
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  EXPECT_EQ(u16(8), header_length);
  EXPECT_EQ(u16(10), record_length);
  // The header ends with 0x0D, and the file with the 0x1A end-of-file byte.
  EXPECT_EQ(bytes[header_length - 1], 0x0D);
  EXPECT_EQ(bytes.back(), 0x1A);
  EXPECT_EQ(static_cast<unsigned char>(bytes[29]), kCp1251Byte);
  // Bytes 4 to 7 hold the record count as a little-endian 32-bit number; here it is 3.
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x03\x00\x00\x00", 4));

  table.Open();
  table.First();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.np);
    EXPECT_EQ(table.FieldByName("NP").AsInteger(), row.np);
    EXPECT_EQ(table.FieldByName("TIN").AsString(), row.tin);
    // The amount is compared as a double made from the exact decimal text, so 999999999.99 must
    // come back within double precision.
    EXPECT_DOUBLE_EQ(NumberOf(table.FieldByName("S_DOX")), row.s_dox);
    EXPECT_EQ(table.FieldByName("S_TAXP").AsString(), row.s_taxp);
    EXPECT_EQ(table.FieldByName("D_PRIYN").AsString(), row.d_priyn);
    EXPECT_EQ(table.FieldByName("OZN_DOX").AsInteger(), row.ozn_dox);
    EXPECT_EQ(table.FieldByName("KOD").AsString(), "ABCDEFGHIJ");
    EXPECT_EQ(table.FieldByName("D_ZVILN").AsString(), "");
    // OZN_PILG was never written: the blank record Append starts from reads as 0.
    EXPECT_EQ(table.FieldByName("OZN_PILG").AsInteger(), 0);
    table.Next();
  }
}

TEST_F(TableTest, AppendEditAndPost) {
  WriteSample();
  Table table("Table1");
  Bind(table, "sample.dbf");
  table.Open();

  table.Append();  // a blank record, readable while it is being appended
  EXPECT_EQ(table.FieldByName("NP").AsString(), "");
  EXPECT_EQ(table.FieldByName("FLAG").AsString(), "");
  table.FieldByName("NP").SetInteger(9);
  table.FieldByName("TIN").SetString("900");
  EXPECT_EQ(table.FieldByName("TIN").AsString(), "900");
  // The record being appended is not counted until Post stores it.
  EXPECT_EQ(table.RecordCount(), 7);  // not yet stored
  table.Post();
  EXPECT_EQ(table.RecordCount(), 8);
  EXPECT_EQ(table.FieldByName("NP").AsInteger(), 9);  // the new record is the current one

  table.Append();
  table.FieldByName("NP").SetInteger(11);
  table.First();  // posts the pending record
  // In file order the two appended records follow the seven visible sample records, and the
  // deleted NP 7 is skipped.
  EXPECT_EQ(VisitNp(table), (Nps{1, 2, 3, 4, 5, 6, 8, 9, 11}));

  table.First();
  table.Next();
  // The second visible record is NP 2.
  EXPECT_EQ(table.FieldByName("TIN").AsString(), "100");
  table.Edit();
  table.FieldByName("TIN").SetString("ABC");
  // Next posts the edit before it moves, so the new text is stored.
  table.Next();  // posts the edit
  table.First();
  table.Next();
  EXPECT_EQ(table.FieldByName("TIN").AsString(), "ABC");

  // Every pending record has been posted by now, so the table is browsing and each of these must
  // raise and say that a record must be being appended or edited.
  const std::vector<std::pair<const char*, std::function<void()>>> misuses = {
      {"Post without Append or Edit", [&] { table.Post(); }},
      {"write without Append or Edit", [&] { table.FieldByName("NP").SetInteger(1); }},
      {"clear without Append or Edit", [&] { table.FieldByName("NP").Clear(); }},
  };
  for (const auto& [name, misuse] : misuses) {
    SCOPED_TRACE(name);
    const std::string message = ErrorOf(misuse);
    EXPECT_TRUE(Contains(message, "sample.dbf")) << message;
    EXPECT_TRUE(Contains(message, "appended or edited")) << message;
  }
}

TEST_F(TableTest, EmptyRemovesEveryRecordAndKeepsTheColumns) {
  const std::string bytes = WriteSample();
  // The sample written with default options; after Empty the file must be only this header and the
  // end-of-file byte.
  const std::size_t header_length = fixtures::HeaderLengthOf(SampleColumns());
  Table table("TableRez");
  Bind(table, "sample.dbf", "TIN");
  table.Open();
  table.Empty();
  EXPECT_EQ(table.RecordCount(), 0);
  EXPECT_EQ(table.FieldCount(), 6);
  EXPECT_EQ(VisitNp(table), Nps{});
  table.Close();
  const std::string written = ReadFile("sample.dbf");
  ASSERT_EQ(written.size(), header_length + 1);
  // The record count in bytes 4 to 7 drops to zero.
  EXPECT_EQ(written.substr(4, 4), std::string(4, '\0'));
  // Everything from byte 8 onward, the column descriptors included, is the header as it was.
  EXPECT_EQ(written.substr(8, header_length - 8), bytes.substr(8, header_length - 8));
  EXPECT_EQ(written.back(), 0x1A);

  table.Open();
  // An emptied table, once opened again, takes new records as usual.
  table.Append();
  table.FieldByName("TIN").SetString("5");
  table.Post();
  EXPECT_EQ(table.RecordCount(), 1);
}

// ---------------------------------------------------------------------------------------------
// Navigation, index, filters

TEST_F(TableTest, VisitsInFileOrderOrInIndexOrder) {
  WriteSample();
  struct Case {
    const char* index;
    Nps expected;
  };
  // Ties ("100": records 2 and 4) keep insertion order; the deleted record 7 never shows.
  const std::vector<Case> cases = {
      {"", {1, 2, 3, 4, 5, 6, 8}},
      {"TIN", {8, 2, 4, 6, 3, 1, 5}},
      {"tin", {8, 2, 4, 6, 3, 1, 5}},
  };
  // "tin" gives the same order as "TIN": the index column is looked up ignoring case. Keys compare
  // byte by byte, so "2" comes before "200" as a prefix, and "100" before "2".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    Table table("TableSorted");
    Bind(table, "sample.dbf", c.index);
    table.Open();
    EXPECT_EQ(table.RecordCount(), 7);
    EXPECT_EQ(VisitNp(table), c.expected);
  }
}

TEST_F(TableTest, IndexOrderFollowsAppendsAndKeyEdits) {
  WriteSample();
  Table table("TableSorted");
  Bind(table, "sample.dbf", "TIN");
  table.Open();
  for (const auto& [np, tin] :
       std::vector<std::pair<int, const char*>>{{9, "100"}, {10, "0"}, {11, "250"}}) {
    table.Append();
    table.FieldByName("NP").SetInteger(np);
    table.FieldByName("TIN").SetString(tin);
    table.Post();
    EXPECT_EQ(table.FieldByName("NP").AsInteger(), np);  // stays on the new record
  }
  // After the last Post the current record is NP 11, with key "250".
  table.Next();  // from record 11 ("250") to the next key, "300"
  EXPECT_EQ(table.FieldByName("NP").AsInteger(), 1);
  EXPECT_EQ(VisitNp(table), (Nps{8, 10, 2, 4, 9, 6, 3, 11, 1, 5}));

  // Changing a key moves the record; the moved record stays current.
  table.First();
  // In index order, "0" (NP 10) comes second, right after the blank key.
  table.Next();  // record 10, "0"
  table.Edit();
  // "999" is greater than "300" but begins with an ASCII digit, so the record moves to just before
  // the Cyrillic key.
  table.FieldByName("TIN").SetString("999");
  table.Post();
  table.Next();
  // After Post the record stays current at its new place, and the next key after it belongs to NP
  // 5.
  EXPECT_EQ(table.FieldByName("NP").AsInteger(), 5);
  EXPECT_EQ(VisitNp(table), (Nps{8, 2, 4, 9, 6, 3, 11, 1, 10, 5}));
}

TEST_F(TableTest, FilterNarrowsCountAndNavigation) {
  WriteSample();
  struct Case {
    const char* index;
    const char* filter;
    Nps expected;
  };
  // AND: NP 2 has OZN_DOX 2, and NP 7 is deleted, so only NP 4 is left. OR in index order: NP 2
  // ("100"), NP 6 ("2"), NP 1 ("300"). The Cyrillic literal must match the bytes stored in record
  // 5.
  const std::vector<Case> cases = {
      {"", "OZN_DOX=1", {1, 3, 4, 5, 8}},
      {"TIN", "OZN_DOX=1", {8, 4, 3, 1, 5}},
      {"TIN", "TIN='100'", {2, 4}},
      {"", "TIN='100' AND OZN_DOX=1", {4}},
      {"TIN", "OZN_DOX=2 OR TIN='300'", {2, 6, 1}},
      {"", "TIN='КА1'", {5}},
      {"", "TIN='none'", {}},
      {"", "", {1, 2, 3, 4, 5, 6, 8}},  // an empty filter filters nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.index) + " / " + c.filter);
    Table table("Table1");
    Bind(table, "sample.dbf", c.index);
    table.Open();
    table.SetFilter(c.filter);
    table.SetFiltered(true);
    EXPECT_EQ(table.RecordCount(), static_cast<std::int64_t>(c.expected.size()));
    EXPECT_EQ(VisitNp(table), c.expected);
    // Switching the filter off counts every visible record again.
    table.SetFiltered(false);
    EXPECT_EQ(table.RecordCount(), 7);
  }
}

TEST_F(TableTest, SwitchingTheFilterMovesToTheFirstMatchingRecord) {
  WriteSample();
  Table table("Table1");
  Bind(table, "sample.dbf");
  table.Open();
  // The flag is off, so only the text is stored and every record stays visible.
  table.SetFilter("OZN_DOX=2");  // stored, not applied: the flag is off
  EXPECT_EQ(table.RecordCount(), 7);
  // Two Nexts reach NP 3.
  table.Next();
  table.Next();
  // Switching the filter on moves to the first match, NP 2, not to a match after the record that
  // was current.
  table.SetFiltered(true);
  EXPECT_EQ(table.FieldByName("NP").AsInteger(), 2);
  table.Next();
  // The table was on NP 6. Parsing the new text applies it at once and moves to its first match,
  // NP 1.
  table.SetFilter("OZN_DOX=1");  // a new text on a filtered table applies at once
  EXPECT_EQ(table.FieldByName("NP").AsInteger(), 1);
  EXPECT_EQ(table.RecordCount(), 5);

  // NOPE is not a column, so parsing fails; the message names it, and the filter that was in force
  // stays.
  const std::string message = ErrorOf([&] { table.SetFilter("NOPE=1"); });
  EXPECT_TRUE(Contains(message, "NOPE")) << message;
  EXPECT_EQ(table.filter(), "OZN_DOX=1");  // the old filter stays in force
  EXPECT_EQ(table.RecordCount(), 5);
  // Text that ends in the middle of a comparison does not parse either.
  EXPECT_THROW(table.SetFilter("OZN_DOX="), TableError);

  table.Next();
  // The table was on NP 3. Switching the filter off moves to the first record, NP 1, not to the
  // record that was current.
  table.SetFiltered(false);
  EXPECT_EQ(table.FieldByName("NP").AsInteger(), 1);
  EXPECT_EQ(table.RecordCount(), 7);
}

TEST_F(TableTest, DeletedRecordsAreInvisibleAndSurviveAWriteBack) {
  std::vector<std::string> records = SampleRecords();
  records[0][0] = '#';  // a flag byte other than ' ' or '*': live
  // NP 3 becomes deleted, so six records are visible. '#' counts as live.
  records[2][0] = '*';
  WriteFile("sample.dbf", DbfImageBytes(SampleColumns(), records));
  Table table("TableSorted");
  Bind(table, "sample.dbf", "TIN");
  table.Open();
  EXPECT_EQ(table.RecordCount(), 6);
  EXPECT_EQ(VisitNp(table), (Nps{8, 2, 4, 6, 1, 5}));
  table.SetFilter("TIN='100'");
  table.SetFiltered(true);
  EXPECT_EQ(VisitNp(table), (Nps{2, 4}));
  table.Append();
  table.FieldByName("NP").SetInteger(9);
  table.FieldByName("TIN").SetString("100");
  table.Post();
  // The appended record matches the filter and joins the view at once.
  EXPECT_EQ(VisitNp(table), (Nps{2, 4, 9}));
  table.Close();

  const std::string written = ReadFile("sample.dbf");
  const std::size_t header_length = fixtures::HeaderLengthOf(SampleColumns());
  const std::size_t record_length = fixtures::RecordLengthOf(SampleColumns());
  // The eight records that were read, the deleted ones included, plus the appended one.
  ASSERT_EQ(written.size(), header_length + 9 * record_length + 1);
  // The low byte of the stored record count: deleted records are counted in the file.
  EXPECT_EQ(written[4], 9);
  // Each record that was read comes back byte for byte, the '#' and '*' flags included.
  for (std::size_t r = 0; r < records.size(); ++r) {
    EXPECT_EQ(written.substr(header_length + r * record_length, record_length), records[r]) << r;
  }
}

// ---------------------------------------------------------------------------------------------
// Columns: lookup, reads, writes

TEST_F(TableTest, ColumnsByNameAndPosition) {
  WriteSample();
  Table table("Table1");
  Bind(table, "sample.dbf");
  table.Open();
  EXPECT_EQ(table.FieldCount(), 6);
  EXPECT_EQ(table.FieldName(0), "NP");
  EXPECT_EQ(table.FieldName(5), "FLAG");
  // A name must match a column in full, apart from case; a prefix such as "S_DO" finds nothing.
  EXPECT_EQ(table.FindField("s_dox"), 3);
  EXPECT_EQ(table.FindField("S_DO"), -1);
  EXPECT_EQ(table.FieldByName("Ozn_Dox").name(), "OZN_DOX");
  EXPECT_EQ(table.FieldAt(4).definition().type, 'D');
  const std::vector<std::pair<const char*, std::function<void()>>> misses = {
      {"FieldByName", [&] { table.FieldByName("KOD"); }},
      {"FieldName(-1)", [&] { table.FieldName(-1); }},
      {"FieldName(6)", [&] { table.FieldName(6); }},
      {"FieldAt(6)", [&] { table.FieldAt(6); }},
  };
  for (const auto& [name, miss] : misses) {
    SCOPED_TRACE(name);
    const std::string message = ErrorOf(miss);
    EXPECT_TRUE(Contains(message, "sample.dbf")) << message;
  }
  // The message quotes the missing name.
  EXPECT_TRUE(Contains(ErrorOf([&] { table.FieldByName("KOD"); }), "'KOD'"));
}

TEST_F(TableTest, ReadsEachColumnAsEachType) {
  WriteSample();
  Table table("Table1");
  Bind(table, "sample.dbf");
  table.Open();
  struct Case {
    // Record 6 counts visible records only, so it is NP 8, because the deleted NP 7 is skipped.
    int record;  // position in file order, 0-based among visible records
    const char* column;
    const char* text;
    std::int64_t integer;  // unused when `raises`
    double real;
    bool raises;  // AsInteger and AsDecimal raise (dates, text that is no number)
  };
  // 1500.50 rounds to 1501 and -2.50 to -3, away from zero. The text "300" of a character column
  // reads as the number 300. The Cyrillic key is no number, so it raises.
  const std::vector<Case> cases = {
      {0, "NP", "1", 1, 1.0, false},
      {0, "TIN", "300", 300, 300.0, false},
      {0, "S_DOX", "1500.5", 1501, 1500.5, false},  // rounded half away from zero
      {1, "S_DOX", "-2.5", -3, -2.5, false},
      {0, "D_PRIYN", "31.01.2024", 0, 0, true},
      {0, "FLAG", "T", 1, 1.0, false},
      {1, "FLAG", "F", 0, 0.0, false},
      {2, "FLAG", "", 0, 0.0, false},  // '?' is unknown: blank
      {2, "S_DOX", "", 0, 0.0, false},
      {2, "D_PRIYN", "", 0, 0.0, false},
      {4, "TIN", "КА1", 0, 0, true},
      {6, "TIN", "", 0, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " of record " + std::to_string(c.record));
    // Each case starts again from First and steps forward, so the cases do not depend on one
    // another's position.
    table.First();
    for (int i = 0; i < c.record; ++i) table.Next();
    Field field = table.FieldByName(c.column);
    EXPECT_EQ(field.AsString(), c.text);
    if (c.raises) {
      EXPECT_THROW(field.AsInteger(), TableError);
      EXPECT_THROW(NumberOf(field), TableError);
    } else {
      EXPECT_EQ(field.AsInteger(), c.integer);
      EXPECT_DOUBLE_EQ(NumberOf(field), c.real);
    }
  }
  table.First();
  const Value date = table.FieldByName("D_PRIYN").AsValue();
  ASSERT_EQ(date.kind(), Value::Kind::kDate);
  EXPECT_TRUE(date.date() == (Date{2024, 1, 31}));
  // A number column with no decimals reads as an integer, one with decimals as a float.
  EXPECT_EQ(table.FieldByName("NP").AsValue().kind(), Value::Kind::kInteger);
  EXPECT_EQ(table.FieldByName("S_DOX").AsValue().kind(), Value::Kind::kFloat);
}

// A Clipper table with a character column of 300 (stored as length 44, decimal count 1): the
// columns after it are read and written where they are, and the header goes back unchanged.
TEST_F(TableTest, LongCharacterColumnIsReadAndWrittenWithItsTrueWidth) {
  // The stored width 44 with decimal count 1 makes 1 · 256 + 44 = 300, the true width of the
  // character column.
  const std::vector<ImageColumn> stored = {
      {"NP", 'N', 5, 0}, {"NOTE", 'C', 44, 1}, {"S_DOX", 'N', 12, 2}};
  const std::vector<ImageColumn> laid_out = {
      {"NP", 'N', 5, 0}, {"NOTE", 'C', 300, 0}, {"S_DOX", 'N', 12, 2}};
  // 318 bytes. The image was built from the stored widths, which give 1 + 5 + 44 + 12 = 62, so the
  // record-length word at byte 10 is set to 318 by hand.
  const std::size_t record_length = 1 + 5 + 300 + 12;
  std::string bytes =
      DbfImageBytes(stored, {RecordBytes(laid_out, {"1", std::string(299, 'a') + "z", "15.25"})});
  fixtures::PutU16(bytes, 10, static_cast<std::uint32_t>(record_length));
  WriteFile("clipper.dbf", bytes);

  Table table("Table1");
  Bind(table, "clipper.dbf");
  table.Open();
  table.First();
  EXPECT_EQ(table.FieldByName("NOTE").AsString(), std::string(299, 'a') + "z");
  EXPECT_EQ(table.FieldByName("S_DOX").AsString(), "15.25");
  table.Edit();
  table.FieldByName("NOTE").SetString(std::string(300, 'b'));
  table.FieldByName("S_DOX").SetValue(Value::Float(7.5));
  table.Post();
  table.Close();

  const std::string written = ReadFile("clipper.dbf");
  const std::size_t header_length = fixtures::HeaderLengthOf(stored);
  ASSERT_EQ(written.size(), header_length + record_length + 1);
  // Only the count and date bytes before byte 8 may change; the descriptors, with their width 44
  // and decimal count 1, go back as they were read.
  EXPECT_EQ(written.substr(8, header_length - 8), bytes.substr(8, header_length - 8));
  EXPECT_EQ(written.substr(header_length, record_length),
            RecordBytes(laid_out, {"1", std::string(300, 'b'), "7.50"}));
}

TEST_F(TableTest, MalformedValuesRaiseNamingFileColumnAndRecord) {
  std::vector<std::string> records = SampleRecords();
  // "12abc" is no number, and 2023 has no 29 February.
  records[1] = SampleRecord({"2", "100", "2", "12abc", "20230229", "F"});
  WriteFile("sample.dbf", DbfImageBytes(SampleColumns(), records));
  Table table("Table1");
  Bind(table, "sample.dbf");
  table.Open();
  // A single Next reaches the second record; the message calls it "record 2", counting from 1 in
  // file order.
  table.Next();
  for (const char* column : {"S_DOX", "D_PRIYN"}) {
    SCOPED_TRACE(column);
    const std::string message = ErrorOf([&] { table.FieldByName(column).AsString(); });
    EXPECT_TRUE(Contains(message, "sample.dbf")) << message;
    EXPECT_TRUE(Contains(message, column)) << message;
    EXPECT_TRUE(Contains(message, "record 2")) << message;
  }
  // A filter that must read the bad value raises when it is switched on.
  table.SetFilter("S_DOX=1");
  const std::string message = ErrorOf([&] { table.SetFiltered(true); });
  EXPECT_TRUE(Contains(message, "record 2")) << message;
  EXPECT_TRUE(Contains(message, "12abc")) << message;
}

TEST_F(TableTest, WithNoCurrentRecordEveryColumnReadsBlank) {
  WriteSample();
  WriteFile("empty.dbf", DbfImageBytes(SampleColumns(), {}));
  struct Case {
    const char* file;
    const char* filter;
  };
  // Two ways to have no current record: a file with no records, and a filter that matches none.
  for (const Case& c : {Case{"empty.dbf", ""}, Case{"sample.dbf", "TIN='none'"}}) {
    SCOPED_TRACE(c.file);
    Table table("Table1");
    Bind(table, c.file);
    table.Open();
    table.SetFilter(c.filter);
    table.SetFiltered(true);
    // First and Next do not raise when there is no record to move to.
    table.First();
    table.Next();
    for (int i = 0; i < table.FieldCount(); ++i) {
      Field field = table.FieldAt(i);
      SCOPED_TRACE(field.name());
      EXPECT_EQ(field.AsString(), "");
      EXPECT_EQ(field.AsInteger(), 0);
      EXPECT_EQ(NumberOf(field), 0.0);
      EXPECT_TRUE(field.AsValue().blank());
    }
    // Edit needs a current record, so it raises.
    const std::string message = ErrorOf([&] { table.Edit(); });
    EXPECT_TRUE(Contains(message, "no current record")) << message;
  }
}

TEST_F(TableTest, WritesConvertToTheColumnTypeOrRaise) {
  WriteSample();
  Table table("Table1");
  Bind(table, "sample.dbf");
  table.Open();
  table.First();
  // Every case writes into this one pending record, in order, so the value in place before a
  // failing case is whatever the case before it left. For example, NP is blank when the write of
  // 123456 fails.
  table.Edit();
  struct Case {
    const char* column;
    std::function<void(Field)> write;
    const char* text;  // AsString afterwards; nullptr: the write raises
  };
  // 41.5 rounds to 42. 123456 has six digits, too many for width 5. For TIN, ten digits fit and
  // eleven do not. 0.125 is exact in binary, so rounding it to 0.13 is a true half away from zero.
  // 1e15 needs 16 digits before the two decimals, more than width 12. SetInteger on a date column
  // raises, and a logical takes only 0 and 1.
  const std::vector<Case> cases = {
      {"NP", [](Field f) { f.SetString("42"); }, "42"},
      {"NP", [](Field f) { f.SetValue(Value::Float(41.5)); }, "42"},
      {"NP", [](Field f) { f.SetValue(Value()); }, ""},
      {"NP", [](Field f) { f.SetInteger(123456); }, nullptr},
      {"TIN", [](Field f) { f.SetInteger(1234567890); }, "1234567890"},
      {"TIN", [](Field f) { f.SetString("КА123456"); }, "КА123456"},
      {"TIN", [](Field f) { f.SetString(""); }, ""},
      {"TIN", [](Field f) { f.SetString("12345678901"); }, nullptr},
      {"TIN", [](Field f) { f.SetInteger(12345678901); }, nullptr},
      {"S_DOX", [](Field f) { f.SetString("1500,5"); }, "1500.5"},
      {"S_DOX", [](Field f) { f.SetValue(Value::Float(0.125)); }, "0.13"},
      {"S_DOX", [](Field f) { f.Clear(); }, ""},
      {"S_DOX", [](Field f) { f.SetString("abc"); }, nullptr},
      {"S_DOX", [](Field f) { f.SetValue(Value::Float(1e15)); }, nullptr},
      {"D_PRIYN", [](Field f) { f.SetString("1.2.2024"); }, "01.02.2024"},
      {"D_PRIYN",
       [](Field f) {
         f.SetValue(Value::FromDate({2024, 2, 29}));
       },
       "29.02.2024"},
      {"D_PRIYN", [](Field f) { f.SetString(""); }, ""},
      {"D_PRIYN", [](Field f) { f.SetString("30.02.2024"); }, nullptr},
      {"D_PRIYN", [](Field f) { f.SetInteger(20240131); }, nullptr},
      {"FLAG", [](Field f) { f.SetString("T"); }, "T"},
      {"FLAG", [](Field f) { f.SetInteger(0); }, "F"},
      {"FLAG", [](Field f) { f.Clear(); }, ""},
      {"FLAG", [](Field f) { f.SetInteger(7); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column + std::string(" -> ") + (c.text ? c.text : "(raises)"));
    Field field = table.FieldByName(c.column);
    if (c.text != nullptr) {
      c.write(field);
      EXPECT_EQ(field.AsString(), c.text);
    } else {
      const std::string before = field.AsString();
      const std::string message = ErrorOf([&] { c.write(field); });
      EXPECT_TRUE(Contains(message, "sample.dbf")) << message;
      EXPECT_TRUE(Contains(message, c.column)) << message;
      // A write that raises leaves the column's stored value as it was.
      EXPECT_EQ(field.AsString(), before);  // a failed write changes nothing
    }
  }
}

TEST_F(TableTest, ValuesTravelBetweenTablesOfDifferentLayouts) {
  const std::vector<ImageColumn> source_columns = {{"NP", 'N', 5, 0},
                                                   {"TIN", 'C', 10, 0},
                                                   {"S_DOX", 'C', 12, 0},
                                                   {"D_PRIYN", 'D', 8, 0},
                                                   {"D_ZVILN", 'C', 10, 0}};
  // The third record is built to fail on each carried column: NP's five characters do not fit the
  // target's C 4 column, "КА12" and "abc" are no numbers, and 31 February is no date.
  WriteFile(
      "source.dbf",
      DbfImageBytes(
          source_columns,
          {RecordBytes(source_columns, {"42", "0123456789", "1500,5", "20240131", "15.03.2024"}),
           RecordBytes(source_columns, {"", "", "", "", ""}),
           RecordBytes(source_columns, {"12345", "КА12", "abc", "", "31.02.2024"})}));
  // Other order, other types: C->N (TIN, S_DOX), N->C (NP), D->C (D_PRIYN), C->D (D_ZVILN).
  Table::Create(Path("target.dbf"),
                {{"D_ZVILN", 'D', 8, 0},
                 {"EXTRA", 'C', 3, 0},
                 {"S_DOX", 'N', 12, 2},
                 {"D_PRIYN", 'C', 10, 0},
                 {"NP", 'C', 4, 0},
                 {"TIN", 'N', 10, 0}},
                kCp1251Byte);
  Table source("Table1");
  Table target("TableRez");
  Bind(source, "source.dbf");
  // Exclusive: no other table in this test opens target.dbf.
  Bind(target, "target.dbf", "", true);
  source.Open();
  target.Open();
  const auto copy_row = [&] {
    target.Append();
    for (int i = 0; i < source.FieldCount(); ++i) {
      // Columns are matched by name, so the order of the two layouts does not matter. A target
      // column the source lacks, EXTRA, is left as Append made it, blank.
      target.FieldByName(source.FieldName(i)).SetValue(source.FieldAt(i).AsValue());
    }
    target.Post();
  };

  source.First();
  copy_row();
  // The C-to-N conversion of "0123456789" drops its leading zero, and the comma in "1500,5" is
  // read as the decimal point.
  const std::vector<std::pair<const char*, const char*>> expected = {{"NP", "42"},
                                                                     {"TIN", "123456789"},
                                                                     {"S_DOX", "1500.5"},
                                                                     {"D_PRIYN", "31.01.2024"},
                                                                     {"D_ZVILN", "15.03.2024"},
                                                                     {"EXTRA", ""}};
  for (const auto& [column, text] : expected) {
    EXPECT_EQ(target.FieldByName(column).AsString(), text) << column;
  }
  EXPECT_EQ(target.FieldByName("D_ZVILN").AsValue().kind(), Value::Kind::kDate);

  // A blank value clears the target column whatever its type.
  source.Next();  // all blank: every target column is cleared
  copy_row();
  for (int i = 0; i < target.FieldCount(); ++i) {
    EXPECT_EQ(target.FieldAt(i).AsString(), "") << target.FieldName(i);
  }

  source.Next();
  target.Append();
  for (const char* column : {"NP", "TIN", "S_DOX", "D_ZVILN"}) {
    SCOPED_TRACE(column);
    const std::string message =
        ErrorOf([&] { target.FieldByName(column).SetValue(source.FieldByName(column).AsValue()); });
    EXPECT_TRUE(Contains(message, "target.dbf")) << message;
    EXPECT_TRUE(Contains(message, column)) << message;
  }
  // The third record was never posted, so Close drops it and two records remain.
  target.Close();

  target.Open();
  EXPECT_EQ(target.RecordCount(), 2);
  // After Open the current record is the first one, the 1500.5 row.
  EXPECT_EQ(NumberOf(target.FieldByName("S_DOX")), 1500.5);
  EXPECT_EQ(target.FieldByName("TIN").AsInteger(), 123456789);
}

// A value that cannot be carried into another table names where it comes from: the file, the
// column and the record of the source, and the table it was bound for.
TEST_F(TableTest, ValueThatCannotBeCarriedNamesItsSourceFileColumnAndRecord) {
  // The source TIN is 12 wide and the target's 10, so the 12-character text cannot be held. Record
  // 3's amount is no number.
  const std::vector<ImageColumn> columns = {{"TIN", 'C', 12, 0}, {"S_DOX", 'N', 12, 2}};
  WriteFile("source.dbf", DbfImageBytes(columns, {RecordBytes(columns, {"1", "1.00"}),
                                                  RecordBytes(columns, {"ABCDEFGHIJKL", "2.00"}),
                                                  RecordBytes(columns, {"3", "     12abc"})}));
  Table::Create(Path("target.dbf"), {{"TIN", 'C', 10, 0}, {"S_DOX", 'N', 12, 2}}, kCp1251Byte);
  Table source("Table1");
  Table target("TableSorted");
  Bind(source, "source.dbf");
  Bind(target, "target.dbf", "", true);
  source.Open();
  target.Open();
  struct Case {
    int record;  // 0-based
    const char* column;
    const char* says;
  };
  for (const Case& c :
       {Case{1, "TIN", "longer than the column"}, Case{2, "S_DOX", "is not a number"}}) {
    SCOPED_TRACE(c.column);
    source.First();
    for (int i = 0; i < c.record; ++i) source.Next();
    target.Append();
    const std::string message = ErrorOf(
        [&] { ColumnPair(source.FieldByName(c.column), target.FieldByName(c.column)).Copy(); });
    // The message names both ends: the source file, the quoted column, the record numbered from 1,
    // and the target file, together with the reason.
    for (const std::string& part : {std::string("source.dbf"), "'" + std::string(c.column) + "'",
                                    "record " + std::to_string(c.record + 1),
                                    std::string("target.dbf"), std::string(c.says)}) {
      EXPECT_TRUE(Contains(message, part)) << message;
    }
  }
  // Where the caller goes on without a value the target cannot hold, that column is left
  // blank; a value that cannot be read raises all the same.
  source.First();
  source.Next();
  target.Append();
  target.FieldByName("TIN").SetString("X");
  const ColumnPair tin(source.FieldByName("TIN"), target.FieldByName("TIN"));
  // CopyIfHeld returns false and clears the target column, overwriting the "X" written just
  // before.
  EXPECT_FALSE(tin.CopyIfHeld());
  EXPECT_EQ(target.FieldByName("TIN").Stored(), std::string(10, ' '));
  source.Next();
  const ColumnPair amount(source.FieldByName("S_DOX"), target.FieldByName("S_DOX"));
  // A source value that cannot be read raises even through CopyIfHeld.
  EXPECT_TRUE(Contains(ErrorOf([&] { amount.CopyIfHeld(); }), "is not a number"));

  // Read on its own, a damaged amount names its record, and is never blank or 0.
  const std::string message = ErrorOf([&] { source.FieldByName("S_DOX").AsDecimal(); });
  // Record 3 counts from 1, so it is the third record in file order.
  EXPECT_TRUE(Contains(message, "record 3")) << message;
  EXPECT_TRUE(Contains(message, "is not a number")) << message;
}

// Visual FoxPro's `_NullFlags` (type 0) is the table's own record of NULL columns: it holds no
// value, is kept as it stands when records are rewritten, says "none NULL" in a new record, and
// is no column to copy or to miss.
TEST_F(TableTest, SystemColumnsAreKeptAsTheyStandAndNeverCopied) {
  const std::vector<ImageColumn> columns = {
      {"TIN", 'C', 10, 0}, {"S_DOX", 'N', 12, 2}, {"_NullFlags", '0', 1, 0}};
  ImageOptions options;
  options.version = 0x30;
  options.extra_header_bytes = 263;
  std::vector<std::string> records = {RecordBytes(columns, {"1", "1.00", ""}),
                                      RecordBytes(columns, {"2", "", ""})};
  records[0].back() = '\x00';
  // The _NullFlags byte is the last byte of each record, since it is the last column and 1 wide.
  records[1].back() = '\x02';  // S_DOX is NULL
  const std::string bytes = DbfImageBytes(columns, records, options);
  WriteFile("fox.dbf", bytes);
  Table::Create(Path("target.dbf"), {{"TIN", 'C', 10, 0}, {"S_DOX", 'N', 12, 2}}, kCp1251Byte);
  Table source("Table1");
  Table target("TableSorted");
  Bind(source, "fox.dbf", "", true);
  Bind(target, "target.dbf", "", true);
  source.Open();
  target.Open();
  source.First();
  // The table is now on the second record, whose flags byte is 0x02.
  source.Next();
  EXPECT_TRUE(source.FieldByName("_NullFlags").AsValue().blank());
  // The column takes no writes; the failure names it.
  EXPECT_TRUE(
      Contains(ErrorOf([&] { source.FieldByName("_NullFlags").SetString("x"); }), "_NullFlags"));

  std::vector<std::string> missing;
  const RecordCopy copy(source, source, target);
  target.Append();
  // The source has a _NullFlags column that the target lacks, yet the callback reports no missing
  // column.
  copy.Copy([&](const std::string& name) { missing.push_back(name); });
  target.Post();
  EXPECT_TRUE(missing.empty());
  EXPECT_EQ(target.FieldByName("TIN").AsString(), "2");

  // Editing the second record must keep its 0x02 flags byte; the record appended next starts with
  // 0x00.
  source.Edit();
  source.FieldByName("TIN").SetString("22");
  source.Post();
  source.Append();
  source.FieldByName("TIN").SetString("3");
  source.Post();
  source.Close();
  const std::string written = ReadFile("fox.dbf");
  const std::size_t header_length = fixtures::HeaderLengthOf(columns, options);
  const std::size_t record_length = fixtures::RecordLengthOf(columns);
  // The last byte of each of the three records, each at the end of its own 40-byte-plus stretch
  // after the header.
  EXPECT_EQ(written[header_length + record_length - 1], '\x00');
  EXPECT_EQ(written[header_length + 2 * record_length - 1], '\x02');
  EXPECT_EQ(written[header_length + 3 * record_length - 1], '\x00');
}

// An edit stores into the record that Edit started on, even when the view was rebuilt meanwhile
// (here by counting under a filter that the edited, freshly appended record does not match).
TEST_F(TableTest, EditStoresIntoTheRecordItStartedOn) {
  WriteSample();
  Table table("Table1");
  Bind(table, "sample.dbf");
  table.Open();
  table.SetFilter("OZN_DOX=1");
  table.SetFiltered(true);
  // The appended record gets OZN_DOX 3, so it does not match the filter OZN_DOX=1; yet after Post
  // it stays current, so Edit starts on it.
  table.Append();
  table.FieldByName("NP").SetInteger(9);
  table.FieldByName("OZN_DOX").SetInteger(3);
  table.Post();
  table.Edit();
  table.FieldByName("TIN").SetString("EDITED");
  // Counting under the filter rebuilds the view, which leaves out the edited record, so the count
  // is 5.
  EXPECT_EQ(table.RecordCount(), 5);
  // Post still stores into the record Edit started on, not into whatever the rebuilt view made
  // current.
  table.Post();
  table.SetFiltered(false);
  std::vector<std::string> tins;
  table.First();
  // RecordCount is asked again on each pass; with the filter off it stays 8.
  for (std::int64_t i = 0; i < table.RecordCount(); ++i, table.Next()) {
    tins.push_back(table.FieldByName("TIN").AsString());
  }
  // File order with NP 7 skipped; the appended record comes last and holds the edited TIN.
  EXPECT_EQ(tins, (std::vector<std::string>{"300", "100", "200", "100", "КА1", "2", "", "EDITED"}));
}

// ---------------------------------------------------------------------------------------------
// Existing files of other writers, and the table set

TEST_F(TableTest, RewriteKeepsTheHeaderOfAnExistingFile) {
  ImageOptions options;
  options.version = 0x30;  // Visual FoxPro, with its 263-byte backlink in the header
  options.extra_header_bytes = 263;
  options.code_page_byte = 0x65;
  const std::string bytes = WriteSample("fox.dbf", options);
  const std::size_t header_length = fixtures::HeaderLengthOf(SampleColumns(), options);
  const std::size_t record_length = fixtures::RecordLengthOf(SampleColumns());
  Table table("Table1");
  Bind(table, "fox.dbf");
  table.Open();
  table.Append();
  table.FieldByName("TIN").SetString("ЖЁ");
  table.Post();
  table.Close();

  const std::string written = ReadFile("fox.dbf");
  // The eight sample records plus the appended one.
  ASSERT_EQ(written.size(), header_length + 9 * record_length + 1);
  EXPECT_EQ(written[0], 0x30);
  EXPECT_EQ(written.substr(8, header_length - 8), bytes.substr(8, header_length - 8));
  // The stored record count is now 9.
  EXPECT_EQ(written.substr(4, 4), std::string("\x09\x00\x00\x00", 4));
  // The eight records already in the file are rewritten byte for byte.
  EXPECT_EQ(written.substr(header_length, 8 * record_length),
            bytes.substr(header_length, 8 * record_length));
  // The new text is in the file's own code page, 866.
  EXPECT_EQ(written.substr(header_length + 8 * record_length + 6, 3), "\x86\xF0 ");
  // The rewritten file still ends with the end-of-file byte.
  EXPECT_EQ(written.back(), 0x1A);
}

}  // namespace
}  // namespace tables

#endif  // !defined(_WIN32)
