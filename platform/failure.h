// Describing failures: what kind of trouble a failure was and what it was about, so that the
// line the user reads can say it in the user's words, and the message of a failure caught with
// catch (...), for the places that must catch every kind of failure.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

// What kind of trouble a failure was, as far as the user can do something about it.
enum class FailureKind {
  kUnknown,            // nothing is known beyond the message
  kFileMissing,        // the file or its folder does not exist
  kFileInUse,          // another program (or another run) holds the file
  kFileReadOnly,       // the file is read-only (its attribute, or no write permission at all)
  kReadOnlyMedium,     // the disk or file system the file is on takes no writes
  kAccessDenied,       // the user may not read or change the file
  kFolderNotWritable,  // the user may not make files in the folder (the facts name the folder)
  kDiskFull,           // no room left for the file (or a file size limit)
  kNotATable,          // the file is not a dBASE table, or its header is damaged
  kTruncated,          // the table is shorter than its header says
  kUnreadableValue,    // a stored value cannot be read (damaged bytes, an impossible date)
  kValueDoesNotFit,    // a value cannot be written into its column (too wide, wrong type)
  kMissingColumn,      // the table lacks a column that is needed
  kNotOpen,            // a table was used although it could not be opened
  kBadPeriod,          // the last argument is not a period number
  kExtraRecords,       // whole records follow those that the table's header counts
  kEndMarkInside,      // the end-of-file mark stands where a counted record should begin
  kIsFolder,           // the name is that of a folder, not of a file
  kNameTooLong,        // the name, or one of its parts, is longer than the system takes
  kChangedByOther,     // another program changed the file while the run worked on it
  kBackupNotMade,      // the backup of a file about to be replaced cannot be made
  kOutOfMemory,        // the computer had no memory left for the run
};

// What a failure was about. Empty texts and a zero record mean "not known" or "not about one".
struct FailureFacts {
  FailureFacts() = default;
  FailureFacts(FailureKind kind_of, std::string file_name = {}, std::string column_name = {},
               std::int64_t record_number = 0)
      : kind(kind_of),
        file(std::move(file_name)),
        column(std::move(column_name)),
        record(record_number) {}

  FailureKind kind = FailureKind::kUnknown;
  std::string file;
  std::string column;
  std::int64_t record = 0;  // counted from 1
  std::string tin;          // the taxpayer number of the report row, where one is concerned
  // For a failure about two counts that disagree: what the file says, and what it holds.
  std::int64_t said_count = 0;
  std::int64_t found_count = 0;
};

// Base of the program's own exception types: a message in English for the detail line, and
// the facts for the line the user reads first.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message, FailureFacts facts = {})
      : std::runtime_error(message), facts_(std::move(facts)) {}

  const FailureFacts& facts() const { return facts_; }

 private:
  FailureFacts facts_;
};

}  // namespace platform
