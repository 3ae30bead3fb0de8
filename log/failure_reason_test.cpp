/*
 * Checks runlog's failure texts by throwing platform::Failure, std::bad_alloc, std::runtime_error
 * or a non-exception, and comparing the whole returned string. Expected strings show the layout:
 * the Russian line for the innermost failure, then the English messages from the innermost to the
 * outermost, each on its own line. Nested helps build chains with std::throw_with_nested. The step
 * set by EnterStep is static state shared by every test, so a test that depends on it sets it
 * first. One test makes a real folder under the test temp directory, so that a path can be refined
 * to "is a folder".
 */
#include "log/failure_reason.h"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "log/texts.h"
#include "platform/failure.h"
#include "platform/os.h"

namespace runlog {
namespace {

using platform::Failure;
using platform::FailureFacts;
using platform::FailureKind;

// Takes the facts by value, so a case written as a brace list can have a TIN added to it.
FailureFacts WithTin(FailureFacts facts, std::string tin) {
  facts.tin = std::move(tin);
  return facts;
}

template <typename Exception>
std::exception_ptr Thrown(const Exception& error) {
  // make_exception_ptr holds an exception of the static type Exception, so the casts in
  // FailureReason see the type passed here.
  return std::make_exception_ptr(error);
}

// `outer` thrown while `inner` is being handled, nested with std::throw_with_nested.
std::exception_ptr Nested(const std::exception_ptr& inner, const Failure& outer) {
  // Rethrowing `inner` inside the try makes it the exception being handled, which
  // throw_with_nested stores inside the exception it throws. The outer catch turns that into a
  // pointer.
  try {
    try {
      std::rethrow_exception(inner);
    } catch (...) {
      std::throw_with_nested(outer);
    }
  } catch (...) {
    return std::current_exception();
  }
  // Not reached, because throw_with_nested always throws.
  return nullptr;
}

// The place suffixes (column, record, TIN) appear only when the column is non-empty, the record is
// non-zero or the TIN is non-empty. Compare the cases for S_DOX with record 12 and with no record.
TEST(FailureReasonTest, EachKindIsToldInRussianWithWhatItIsAbout) {
  struct Case {
    FailureFacts facts;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{FailureKind::kFileMissing, "sub/B.DBF"}, "Файл «sub/B.DBF» не найден."},
      {{FailureKind::kFileInUse, "A.DBF"},
       "Файл «A.DBF» занят другой программой (или другим запуском Zuvrex5); закройте ее и "
       "повторите."},
      // What makes a file read-only, and so the advice, differs by system.
      {{FailureKind::kFileReadOnly, "C:\\Отчеты\\A.DBF"},
       platform::ReadOnlyByAttribute()
           ? "Файл «C:\\Отчеты\\A.DBF» доступен только для чтения (снимите флажок «Только "
             "чтение» в его свойствах)."
           : "Файл «C:\\Отчеты\\A.DBF» доступен только для чтения: в его правах доступа нет "
             "права на запись (разрешите запись, например командой chmod u+w)."},
      {{FailureKind::kReadOnlyMedium, "E:\\A.DBF"},
       "Диск, на котором лежит «E:\\A.DBF», защищен от записи."},
      {{FailureKind::kAccessDenied, "A.DBF"}, "Нет прав на доступ к файлу «A.DBF»."},
      {{FailureKind::kFolderNotWritable, "/home/buh/Отчеты"},
       "Нет прав на запись в папку «/home/buh/Отчеты»."},
      {{FailureKind::kDiskFull, "/x/template.dbf"},
       "Не хватает места на диске для файла «/x/template.dbf»."},
      {{FailureKind::kNotATable, "B.DBF"},
       "Файл «B.DBF» не является таблицей dBASE (.DBF) или поврежден."},
      {{FailureKind::kTruncated, "B.DBF"},
       "Файл «B.DBF» обрезан: в нем меньше данных, чем сказано в его заголовке (возможно, он "
       "скопирован не до конца)."},
      {{FailureKind::kUnreadableValue, "B.DBF", "S_DOX", 12},
       "Не удается прочитать значение: файл «B.DBF», поле S_DOX, запись 12."},
      {{FailureKind::kUnreadableValue, "B.DBF", "S_DOX"},
       "Не удается прочитать значение: файл «B.DBF», поле S_DOX."},
      {{FailureKind::kValueDoesNotFit, "sorted.DBF", "TIN"},
       "Значение не помещается в поле или не подходит к его типу: файл «sorted.DBF», поле TIN."},
      {{FailureKind::kValueDoesNotFit, "sorted.DBF", "S_DOX", 3},
       "Значение не помещается в поле или не подходит к его типу: файл «sorted.DBF», поле "
       "S_DOX, запись 3."},
      {WithTin({FailureKind::kValueDoesNotFit, "B.DBF", "S_DOX", 2}, "1234567890"),
       "Значение не помещается в поле или не подходит к его типу: файл «B.DBF», поле S_DOX, "
       "запись 2, ид. номер 1234567890."},
      {WithTin({FailureKind::kValueDoesNotFit, "B.DBF", "TIN", 1}, "{file}"),
       "Значение не помещается в поле или не подходит к его типу: файл «B.DBF», поле TIN, "
       "запись 1, ид. номер {file}."},
      {{FailureKind::kMissingColumn, "B.DBF", "TIN"}, "В файле «B.DBF» нет поля TIN."},
      {{FailureKind::kNotOpen, "B.DBF"}, "Таблица «B.DBF» не открыта."},
      {{FailureKind::kBadPeriod},
       "Последним аргументом должен быть номер периода — целое число, например 4."},
      {[] {
         // The counts are not constructor arguments, so a lambda sets them before the case is
         // copied into the table.
         FailureFacts facts(FailureKind::kExtraRecords, "B.DBF");
         facts.said_count = 120;
         facts.found_count = 121;
         return facts;
       }(),
       "Файл «B.DBF» поврежден: в нем больше записей, чем сказано в его заголовке (по "
       "заголовку 120, в файле 121); возможно, записавшая его программа была прервана."},
      {[] {
         // Record 7 is set while the column stays empty. The end-mark text uses the record number
         // itself, with no place suffix.
         FailureFacts facts(FailureKind::kEndMarkInside, "B.DBF", {}, 7);
         facts.said_count = 120;
         return facts;
       }(),
       "Файл «B.DBF» поврежден: на месте записи 7 стоит метка конца файла, а по заголовку "
       "записей 120; возможно, записавшая его программа была прервана."},
      // What a file name holds is shown as it is, braces included.
      {{FailureKind::kFileMissing, "{column} {record}.DBF"},
       "Файл «{column} {record}.DBF» не найден."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case's facts ride on a Failure with the message "the detail", which follows the Russian
    // line after one line feed.
    EXPECT_EQ(FailureReason(Thrown(Failure("the detail", c.facts))), c.line + "\nthe detail");
  }
}

// With no known kind and no fallback, the Russian line is empty, so only the messages are left.
TEST(FailureReasonTest, FailuresOfNoKnownKindGetTheirMessageOnly) {
  EXPECT_EQ(FailureReason(Thrown(Failure("filter: ')' expected at position 3"))),
            "filter: ')' expected at position 3");
  // Only the type std::bad_alloc counts as running out of memory; a message that mentions it does
  // not.
  EXPECT_EQ(FailureReason(Thrown(std::runtime_error("bad_alloc somewhere"))),
            "bad_alloc somewhere");
  // A thrown int is no std::exception, so it becomes one layer with the text "an unknown failure".
  // A null pointer gives no layers at all, and the same text.
  EXPECT_EQ(FailureReason(std::make_exception_ptr(42)), "an unknown failure");
  EXPECT_EQ(FailureReason(nullptr), "an unknown failure");
}

TEST(FailureReasonTest, RunningOutOfMemoryNamesTheStepOfTheRun) {
  // The step text's {file} is filled with "B.DBF" before the Russian line is built.
  EnterStep(texts::steps::kReadingInput, "B.DBF");
  EXPECT_EQ(FailureReason(Thrown(std::bad_alloc())),
            "Не хватает памяти при чтении входного файла «B.DBF».\nstd::bad_alloc");
  // Also where running out of memory was the cause of another failure.
  EnterStep(texts::steps::kStarting);
  // The Russian line comes from the innermost layer, the bad_alloc, even though the outer Failure
  // wraps it.
  EXPECT_EQ(FailureReason(Nested(Thrown(std::bad_alloc()), Failure("cannot open 'B.DBF'"))),
            "Не хватает памяти при подготовке к работе.\nstd::bad_alloc\ncannot open 'B.DBF'");
}

TEST(FailureReasonTest, TheCauseComesFirst) {
  const std::exception_ptr missing = Thrown(
      Failure("Table1: cannot open 'B.DBF': No such file", {FailureKind::kFileMissing, "B.DBF"}));
  // The outer kNotOpen has a nested cause, so it counts as a consequence: its message is dropped
  // and the Russian line comes from the missing file.
  const std::exception_ptr not_open =
      Nested(missing, Failure("Table1 'B.DBF': cannot count the records: the table is not open",
                              {FailureKind::kNotOpen, "B.DBF"}));
  // The table used after its opening failed is only a consequence: its message is left out.
  EXPECT_EQ(FailureReason(not_open),
            "Файл «B.DBF» не найден.\n"
            "Table1: cannot open 'B.DBF': No such file");
  // FollowsReportedFailure looks only at the outermost layer.
  EXPECT_TRUE(FollowsReportedFailure(not_open));
  EXPECT_FALSE(FollowsReportedFailure(missing));
  // A table used although nobody tried to open it is a fault of its own, and is told.
  const std::exception_ptr never_opened =
      Thrown(Failure("Table1 'B.DBF': cannot count the records: the table is not open",
                     {FailureKind::kNotOpen, "B.DBF"}));
  // With no nested cause, kNotOpen is a failure in its own right.
  EXPECT_FALSE(FollowsReportedFailure(never_opened));
  EXPECT_EQ(FailureReason(never_opened),
            "Таблица «B.DBF» не открыта.\n"
            "Table1 'B.DBF': cannot count the records: the table is not open");

  // Three deep, with a cause of no known kind: no Russian line guesses at one.
  const std::exception_ptr unknown = Thrown(std::runtime_error("the root"));
  const std::exception_ptr middle = Nested(unknown, Failure("the middle"));
  const std::exception_ptr top =
      Nested(middle, Failure("the top", {FailureKind::kNotOpen, "B.DBF"}));
  // The root has no facts, so there is no Russian line. The top is a consequence and is skipped,
  // which leaves the root's and the middle's messages.
  EXPECT_EQ(FailureReason(top), "the root\nthe middle");
}

// Where the system's answer is vague, the named path tells a folder or a name too long; a
// missing file of an ordinary name stays missing.
TEST(FailureReasonTest, TheNamedPathTellsAFolderOrANameTooLong) {
  // The folder's name ends in .DBF, so it looks like a table file until the path is examined.
  const std::string folder = ::testing::TempDir() + "reasons_folder.DBF";
  std::filesystem::create_directories(std::filesystem::u8path(folder));
  // 200 + 56 + 4 = 260 characters, above the 255 in the expected text.
  const std::string long_name = std::string(200, 'A') + std::string(56, '7') + ".DBF";
  // 256 characters, whatever the bytes of each.
  std::string cyrillic_name;
  for (int i = 0; i < 252; ++i) cyrillic_name += "Я";
  struct Case {
    FailureFacts facts;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{FailureKind::kUnknown, folder}, "«" + folder + "» — это папка, а не файл."},
      {{FailureKind::kAccessDenied, folder}, "«" + folder + "» — это папка, а не файл."},
      {{FailureKind::kFileMissing, "sub/" + long_name},
       "Имя «sub/" + long_name +
           "» слишком длинное: в имени файла или папки может быть не больше 255 знаков."},
      {{FailureKind::kUnknown, "C:\\" + long_name + "\\A.DBF"},
       "Имя «C:\\" + long_name +
           "\\A.DBF» слишком длинное: в имени файла или папки может быть не больше 255 знаков."},
      {{FailureKind::kFileMissing, cyrillic_name + ".DBF"},
       "Имя «" + cyrillic_name +
           ".DBF» слишком длинное: в имени файла или папки может быть не больше 255 знаков."},
      {{FailureKind::kFileMissing, "Отчет.DBF"}, "Файл «Отчет.DBF» не найден."},
      // A kind that is already precise is kept, whatever the path.
      {{FailureKind::kNotATable, folder},
       "Файл «" + folder + "» не является таблицей dBASE (.DBF) или поврежден."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(FailureReason(Thrown(Failure("the detail", c.facts))), c.line + "\nthe detail");
  }
  // Removes the empty folder made above, so a later run starts without it.
  std::filesystem::remove(std::filesystem::u8path(folder));
}

TEST(FailureReasonTest, CurrentFailureReasonDescribesTheFailureBeingHandled) {
  try {
    throw Failure("cannot open 'A.DBF': No such file", {FailureKind::kFileMissing, "A.DBF"});
  } catch (...) {
    // Called inside the catch, it reads std::current_exception, so no pointer is passed.
    EXPECT_EQ(CurrentFailureReason(), "Файл «A.DBF» не найден.\ncannot open 'A.DBF': No such file");
  }
}

TEST(FailureReasonTest, TheDeliveredLineNamesTheFirstInputTheCountsAndTheBackup) {
  EXPECT_EQ(DeliveredLine("C:\\Звіти\\REPORT.DBF", 12, 0),
            "Готово: результат записан в «C:\\Звіти\\REPORT.DBF», добавлено записей: 12, "
            "объединено: 0.");
  // Braces in the file and backup names stay as they are, because values are never searched for
  // placeholders.
  EXPECT_EQ(DeliveredLine("{file}.DBF", 1, 99990, std::string("{file}.DBF.BAK")),
            "Готово: результат записан в «{file}.DBF», добавлено записей: 1, объединено: 99990. "
            "Прежняя версия файла сохранена в «{file}.DBF.BAK».");
}

}  // namespace
}  // namespace runlog
