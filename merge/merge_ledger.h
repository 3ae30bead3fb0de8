// What the tool knows of the results it delivered: for each, by content, which reports went into
// it, so that a run given one of them again over that result is refused. Kept in a text file
// beside the executable, like the logs; other programs never read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace merge {

class MergeLedger {
 public:
  // The content of a report: the fingerprint of its ordinary rows, in order, and how many.
  struct Report {
    std::uint64_t fingerprint = 0;
    std::int64_t rows = 0;
    bool operator==(const Report& other) const {
      return fingerprint == other.fingerprint && rows == other.rows;
    }
  };
  // One delivered result.
  struct Entry {
    Report result;
    std::string when;           // as the user reads it: "dd.mm.yyyy hh:mm:ss"
    std::string first_input;    // the file it was delivered into, as the command line named it
    std::vector<Report> taken;  // the reports its rows hold, oldest first
  };

  // The most entries kept, and the most reports kept per entry (the oldest go first): the file
  // stays small however long the tool is used.
  static constexpr std::size_t kMostEntries = 200;
  static constexpr std::size_t kMostTaken = 250;

  // Reads the file `path`. A missing file, or one that cannot be read, is an empty ledger; a
  // line not in the file's form is left out. Never raises but for lack of memory.
  static MergeLedger Read(const std::string& path);

  // The latest entry whose result is `report`, or nothing.
  const Entry* Find(const Report& report) const;

  // Adds `entry` as the latest, forgetting the oldest beyond kMostEntries, and writes the file
  // `path` whole, put in place in one step. Raises platform::OsError when it cannot be written.
  void AddAndWrite(Entry entry, const std::string& path);

  // The file's text, and the ledger read back from it.
  std::string Text() const;
  static MergeLedger Parse(const std::string& text);

 private:
  std::vector<Entry> entries_;
};

}  // namespace merge
