// The run log: the account of one run, encoded as its files hold it, written as the run goes to
// two temporary files and put in place at the end of the job as "Zuvrex5.LOG" and the first free
// numbered log file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"

namespace runlog {

// A text of the log that carries one value, "{name}" (log/fill_text.h), split there and encoded
// once, for lines that are added for most rows of a merge.
class LogPattern {
 public:
  // `pattern` (UTF-8) split at its first "{name}", each part encoded as the log stores it.
  // Raises std::invalid_argument when `pattern` has no "{name}".
  LogPattern(std::string_view pattern, std::string_view name);
  // The encoded parts before and after the value.
  std::string_view head() const { return head_; }
  std::string_view tail() const { return tail_; }

 private:
  std::string head_;
  std::string tail_;
};

// The lines of a log, each stored as it is written to the file: in Windows-1251 (a character
// the code page cannot hold, or a malformed UTF-8 byte, becomes '?'), followed by CR LF. The
// bytes live in chunks of about kChunkBytes, so that adding a line neither allocates for it nor
// copies what the log holds already. Once its files are started, a full chunk is written to both
// temporary log files and used again, so the log holds one chunk in memory however long it gets.
// Temporary files not put in place by SaveRunLog are removed with the log (or by Clear).
class RunLog {
 public:
  // The size of a chunk; a line longer than that gets a chunk of its own.
  static constexpr std::size_t kChunkBytes = std::size_t{8} << 20;

  RunLog();
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Adds one line (UTF-8). Raises platform::OsError when the log's files are started and a full
  // chunk cannot be written to them; nothing else but for lack of memory.
  void Add(std::string_view line);
  // Adds one line: `pattern` with `utf8` as its value. Raises as the other Add.
  void Add(const LogPattern& pattern, std::string_view utf8);
  // Forgets every line, and the temporary files with what they hold.
  void Clear();

  // Starts the log's files: a temporary file for each of the two log files in `directory`
  // (ending in a separator). The lines held so far, and from then on every full chunk, go to
  // both. Raises platform::OsError, its message naming the log file, when they cannot be made.
  void StartFiles(const std::string& directory);
  // Writes every line held to the started files, makes room in them for the lines the job adds
  // after delivering (its outcome and the closing line) and flushes them to disk, and checks that
  // "Zuvrex5.LOG" can be replaced: from then on no full disk or file size limit can stop the
  // logs. Raises platform::OsError naming the log file when the files cannot take it.
  void ReserveClosingLines();

  // The lines held in memory, in order, one view per non-empty chunk: all of the log until its
  // files are started, afterwards what was added since the last write to them. Joined they are
  // the bytes of (that part of) a log file. The views are valid until the log is changed.
  std::vector<std::string_view> Pieces() const;

 private:
  friend void SaveRunLog(RunLog& log, const std::string& directory);

  void AddLine(const std::string_view* begin, const std::string_view* end);
  // Returns where `bytes` more bytes may be written, making room (MakeRoom) if the last chunk
  // lacks it.
  char* Room(std::size_t bytes);
  // Writes the held chunks out when the files are started, else (or when that is still too
  // little) starts a new chunk of at least `bytes`.
  void MakeRoom(std::size_t bytes);
  // Writes every held line to both files and empties the chunks, keeping one for reuse.
  void WriteHeldLines();
  // Ends the line written from `start` to `out` (within Room's answer, two bytes left over).
  void EndLine(char* start, char* out);

  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  std::vector<Chunk> chunks_;

  // The directory of the log files, and their temporary files once started: "Zuvrex5.LOG" and
  // the numbered log file.
  std::string directory_;
  std::unique_ptr<platform::PendingFile> fixed_file_;
  std::unique_ptr<platform::PendingFile> numbered_file_;
  bool reserved_ = false;
};

// Returns the name of the n-th numbered log file: "ZuvrLOG.TXT" for 0, else "ZuvrLOG<n>.TXT".
std::string NumberedLogName(int n);

// Adds the closing line and puts the log files in place: "Zuvrex5.LOG" in `directory` (created
// or replaced), then the first of the numbered log files that does not exist yet, with the same
// bytes; none when all 1000 exist. `directory` ends in a path separator. Starts the files and
// reserves the room for the closing lines first, where that was not done. Raises
// platform::OsError naming the log file when a file cannot be written; the numbered file is then
// not attempted after a failing fixed-name file.
void SaveRunLog(RunLog& log, const std::string& directory);

}  // namespace runlog
