// The operating-system services the tool needs, behind one small interface.
// One source per operating system implements it (os_posix.cpp, os_windows.cpp); CMake picks one.
// Paths and texts are UTF-8 everywhere in the program; conversion happens inside the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"

namespace platform {

// Raised for every operating-system failure. The message names the operation and the path
// and carries the system's own reason ("cannot open '/x/a.dbf': Permission denied"); the facts
// name the file and, where the system's reason tells, the kind (missing, in use, disk full...).
class OsError : public Failure {
 public:
  using Failure::Failure;
};

// Raised by ReplaceFileWithCopy when its target is no longer the file it was expected to be;
// its facts are of the kind kChangedByOther and name the target.
class FileChangedError : public OsError {
 public:
  using OsError::OsError;
};

enum class BoxIcon { kNone, kInformation, kError };

// Every temporary file the tool makes is named "~Zuvrex5-<name>.<random>.tmp", where <name> is
// the name of the file it becomes or replaces: a user who finds one knows whose it is, and a
// later run can tell its leftovers from other files (RemoveLeftoverTempFiles).
inline constexpr char kTempFilePrefix[] = "~Zuvrex5-";
inline constexpr char kTempFileSuffix[] = ".tmp";

// Shows a modal message box with a single OK button, and returns when the user closed it. On
// Windows the box belongs to the process's console window when that window is on screen, and is
// brought to the foreground otherwise, so that it never waits unseen behind another window.
// Where the system has no message boxes (POSIX), or on Windows when ZUVREX_NO_DIALOGS is set to
// anything but "0", writes the caption and the text to standard error instead, verbatim, each
// followed by a line feed. Never raises.
void ShowMessageBox(const std::string& caption, const std::string& text, BoxIcon icon);

// Writes `text` to standard output through a text-mode stream: every line feed arrives as a
// carriage return and a line feed. Never raises.
void WriteStandardOutputText(const std::string& text);

// Writes one line of diagnostics (UTF-8) to standard error. Never raises.
void WriteErrorLine(const std::string& text);

// Sounds the system's simple beep (POSIX: a BEL character on standard error). Never raises.
void Beep();

// Asks for the high-priority process class and the highest thread priority. Failures are
// ignored (the request is only a hint to the scheduler). Never raises.
void RaisePriority();

// Prepares the process's standard streams: descriptors 0 to 2 that are closed are opened on the
// null device, so that no file the tool opens takes their place and gets the text meant for
// them; a standard output or error that is a pipe nobody reads any more (SIGPIPE) does not end
// the process: the write fails, and a failed write there is no failure of the run. Nothing on
// Windows, where files never take a standard stream's place. Never raises.
void PrepareStandardStreams();

// From the moment a delivery starts to put its result in place until the process ends, the
// requests to end it (POSIX: SIGINT, SIGTERM, SIGHUP; Windows: Ctrl+C, Ctrl+Break, closing the
// console) are held: they do not cut the run short, and the process ends as the run decides.
// ReleaseTerminationRequests lets them act again; one that came meanwhile then acts at once.
// Never raise.
void HoldTerminationRequests();
void ReleaseTerminationRequests();

// Makes a write beyond the process's file size limit fail with an error ("File too large")
// instead of ending the process (POSIX: SIGXFSZ is ignored). Nothing where the system has no
// such signal. Never raises.
void IgnoreFileSizeSignal();

// For end-to-end tests only: when the environment variable ZUVREX_TEST_STOP_AT equals `moment`,
// the process stops itself (SIGSTOP) and goes on when it is continued (SIGCONT), so that a test
// can act at exactly that moment of a run. Does nothing otherwise, and nothing on Windows.
void StopHereForTests(const char* moment);

// Records the process arguments as main() received them (copied). Must be called once at
// start-up, before RawCommandLine() or Arguments(); until then both give empty results.
void InitCommandLine(int argc, char** argv);

// The whole raw command line of the process, program path included. On POSIX, where the
// kernel keeps no raw line, the arguments joined by single blanks; an argument holding a blank
// (space or tab) or being empty is enclosed in double quotes (nothing inside is escaped).
std::string RawCommandLine();

// The arguments, argument 0 being the program, split as the system splits them.
std::vector<std::string> Arguments();

// The directory of the running executable, always ending in the path separator.
// Raises OsError when the system cannot tell.
std::string ExecutableDirectory();

// The separator the system prefers in paths ('/' on POSIX, '\\' on Windows).
char PathSeparator();

// True when `path` names an existing file or directory.
bool FileExists(const std::string& path);

// What `path` names (symbolic links followed): nothing, a regular file, or something else (a
// directory, a named pipe, a device). Never raises; a path that cannot be examined counts as
// something else.
enum class FileKind { kMissing, kRegular, kOther };
FileKind KindOf(const std::string& path);

// What tells one file from another (the volume and the file's number on it) and one state of a
// file's content from a later one (its size and last-write time).
struct FileStamp {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the system's finest unit (ns on POSIX, 100 ns on Windows)
  // The digest of the content that was read (ContentDigest), where the file was read whole.
  std::optional<std::uint64_t> digest;

  // True when both stamps are of the same file, whatever its content.
  bool SameFile(const FileStamp& other) const {
    return volume == other.volume && file == other.file;
  }
  // Size and time: what tells a change without reading the file (the digest is not compared).
  bool operator==(const FileStamp& other) const {
    return SameFile(other) && size == other.size && modified == other.modified;
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The stamp of the file `path` names (symbolic links followed), or nothing when it cannot be
// examined (it does not exist, or access is denied). Never raises.
std::optional<FileStamp> StampOf(const std::string& path);

// Raises OsError when a new file could not be put in place at `path`: something there is a
// directory or another non-regular file, or a read-only file. Nothing when `path` is free.
void RequireReplaceable(const std::string& path);

// Removes the temporary files that killed runs left (named as kTempFilePrefix says) in the
// folders where replacing each of `files` puts its temporary files: beside the file, or beside
// the file a symbolic link points to. Only files older than a minute that no one holds are
// removed: a temporary file of a run still going is held under a lock. Never raises; what cannot
// be removed stays.
void RemoveLeftoverTempFiles(const std::vector<std::string>& files);

// A new file under a temporary name (platform/temp_file.h).
class TempFile;

// A file written under a temporary name and put in place under its real name only once it is
// whole. The temporary file, named as all of the tool's are, is held under a lock while the
// object lives, so that no other run takes it for a leftover, and is removed when the object goes
// without having been put in place.
class PendingFile {
 public:
  // Creates the temporary file for `name` in `directory` (ending in a separator). Raises OsError.
  PendingFile(const std::string& directory, const std::string& name);
  ~PendingFile();  // removes the temporary file unless it was put in place; never raises
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& temp_path() const { return temp_path_; }

  // Appends `bytes`. Raises OsError (a full disk, the file size limit).
  void Append(std::string_view bytes);
  // Appends `size` blanks as room for the last bytes of the file and flushes the file to disk,
  // so that Finish needs no further room on the disk for up to `size` bytes. Raises OsError.
  void Reserve(std::size_t size);
  // Writes `bytes` from where the reserved room starts (at the end of the file when nothing was
  // reserved); the file ends after them. Then gives it what a file at `path` has beyond its
  // bytes (as WriteWholeFile does), flushes it to disk and renames it to `path`, replacing what
  // is there (a symbolic link itself, not the file it points to). Raises OsError; the temporary
  // file is removed when the object goes.
  void Finish(std::string_view bytes, const std::string& path);

 private:
  std::unique_ptr<TempFile> file_;
  std::string temp_path_;
  std::uint64_t size_ = 0;  // bytes appended, the reserved room not included
};

// Writes `bytes` to `path`, creating or replacing it: the bytes go to a temporary file beside
// `path`, which gets what the replaced file had beyond its bytes (as LockedFile::ReplaceContents
// keeps it), is flushed to disk, and is renamed over `path`, so that a failed write (a full
// disk) leaves the old file, never a cut-off one. A read-only or non-regular `path` is refused
// (RequireReplaceable). Raises OsError on any failure; the temporary file is then removed.
void WriteWholeFile(const std::string& path, const std::string& bytes);
// The same for content given as pieces that follow each other, so that a large text kept in
// chunks need not be joined first.
void WriteWholeFile(const std::string& path, const std::vector<std::string_view>& pieces);

// Reads the whole file. Raises OsError when it cannot be opened or read, or is no regular file
// (a named pipe is refused at once, never waited on).
std::string ReadWholeFile(const std::string& path);

// A 64-bit digest of a content given in pieces: two contents that differ in one place never have
// the same digest, and two that differ in more places almost never do. However the content is
// cut into pieces, the digest is the same. Never raises.
class ContentDigester {
 public:
  void Add(std::string_view bytes);
  std::uint64_t Digest() const;

 private:
  std::uint64_t lanes_[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                             0x082EFA98EC4E6C89ull};
  char pending_[64] = {};  // the bytes of a block not yet whole
  std::size_t pending_size_ = 0;
  std::uint64_t size_ = 0;
};

// The digest of `bytes` in one piece.
std::uint64_t ContentDigest(std::string_view bytes);

// The name under which a replaced file is kept: `path` with its extension replaced by ".BAK";
// ".BAK" is appended to a name without an extension, and to one that ends in ".BAK" already
// (in any case), so that the backup is never the file itself.
std::string BackupPathOf(const std::string& path);

struct ReplaceOptions {
  // Hold the requests to end the process (HoldTerminationRequests) from the moment the copy is
  // put in place; let go again when it could not be.
  bool hold_termination_requests = false;
};

struct ReplaceOutcome {
  // Where the former `target` is kept (BackupPathOf); empty when there was no target, or when
  // the backup could not be made after the copy took its place and the former file could not be
  // put back either: then the copy stays in place and `left_aside` names the temporary file
  // beside it that holds the former file.
  std::string backup;
  std::string left_aside;
};

// Copies `source` over `target` so that `target` is always either its old content or the
// complete copy, and keeps the former `target` beside it as BackupPathOf(target), replacing an
// earlier backup. The bytes go to a temporary file beside `target`, are flushed to disk, get the
// owner, permissions, access control list and extended attributes of `target` (Windows: its
// attributes and rights), and the file is then put in place of `target`. Other names of the
// former file (hard links) keep naming it: the link is split. A read-only `target` is not
// replaced: one the process may not write, or one without any write permission bit (read-only
// even for an administrator/root). Nor is a `target` that another program (or another open in
// this process) holds under a lock ("'<target>' is in use by another program"; on POSIX the
// lock is flock(), advisory, as for LockedFile). A `target` that is a symbolic link stays one:
// the file it points to is replaced and kept beside itself. Both paths may be relative.
// On failure `target` and an earlier backup are untouched, the temporary files are removed, and
// OsError is raised; one whose facts are of the kind kBackupNotMade names the backup.
// With `expected`, `target` is replaced only while it is still the file of that stamp: the same
// file with the same content (by its digest, when the stamp has one; else its size and time).
// Under the lock, the same file and size are checked before the copy is written, the content
// just before the copy takes its place; where the system swaps two names in one step (Linux),
// right after the swap instead, and the former file is swapped back when it changed. Otherwise
// FileChangedError is raised. A `target` that is gone is not created then either.
ReplaceOutcome ReplaceFileWithCopy(const std::string& source, const std::string& target,
                                   const std::optional<FileStamp>& expected = std::nullopt,
                                   const ReplaceOptions& options = ReplaceOptions());

struct LocalTime {
  int year = 0;   // four digits
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;   // 0..23
  int minute = 0;
  int second = 0;
};

// Bytes of a file in memory that was not cleared before the file was read into it: a large table
// is written into memory once, by the read.
struct FileBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;      // the bytes held
  std::size_t capacity = 0;  // the bytes allocated at `data`

  std::string_view view() const { return std::string_view(data.get(), size); }
  // Makes room for `room` bytes in all, keeping those held; the new room is not cleared.
  void Reserve(std::size_t room) {
    if (room <= capacity) return;
    std::unique_ptr<char[]> grown(new char[room]);
    if (size > 0) std::memcpy(grown.get(), data.get(), size);
    data = std::move(grown);
    capacity = room;
  }
};

// Hints that the `size` bytes at `data`, not touched yet, are about to be used whole, so that the
// system may back them with large pages: a buffer of many megabytes then costs far fewer page
// faults and address-translation misses. Only a hint; does nothing where the system has none,
// or for small buffers. Never raises.
void AdviseLargeBuffer(void* data, std::size_t size);

// The current local date and time.
LocalTime Now();

// An open file held under an operating-system lock for as long as the object lives.
// Exclusive: no other open of the file (from this or another process) succeeds meanwhile.
// Shared: other shared opens succeed, exclusive ones fail.
// Reading: like shared, but the file is only read, so it opens even where another program
// keeps others from writing it (a report open in a spreadsheet); read_only() is true.
class LockedFile {
 public:
  enum class Sharing { kShared, kExclusive, kReading };

  // Opens `path` for reading and writing (only for reading with kReading); a file the process
  // may not write is opened read-only instead (read_only() tells). A file without any write
  // permission bit counts as read-only even when the process could write it anyway (root), like
  // ReplaceFileWithCopy's target. Raises OsError when the file is missing, is a directory or other
  // non-regular file (a named pipe is refused at once, never waited on), cannot be opened, or is
  // held by someone else in a conflicting mode ("'<path>' is in use by another program"). On POSIX
  // the lock is flock(): it also conflicts with another LockedFile of the same file in this
  // process, and binds only programs that lock too (advisory).
  LockedFile(const std::string& path, Sharing sharing);
  ~LockedFile();  // releases the lock and closes the file; never raises
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  bool read_only() const { return read_only_; }
  const std::string& path() const { return path_; }
  // The file's stamp as it was opened, before anything was read from it; after a read whole
  // that kept its digest, it carries the digest of what was read.
  const FileStamp& stamp() const { return stamp_; }

  // Whether a read keeps the digest of what it read in the stamp: for a file that is to be
  // replaced later only if its content is still what was read (ReplaceFileWithCopy). The digest
  // costs a pass over the bytes, so only the reads that need it ask for it.
  enum class Digest { kNone, kKeep };
  // Reads the whole file from its start. Raises OsError.
  FileBytes ReadAllBytes(Digest digest = Digest::kNone);
  // The same, as a string.
  std::string ReadAll(Digest digest = Digest::kNone) {
    return std::string(ReadAllBytes(digest).view());
  }

  // Replaces the whole content of the file with `bytes`, atomically: a new file is written
  // beside, flushed to disk and renamed over the path, so the file is either its old content or
  // the complete new one, whatever happens meanwhile; it keeps its owner (where allowed),
  // permissions, access control list and extended attributes (POSIX) or its attributes and own
  // access rights (Windows). Raises OsError (read-only file, disk full, ...).
  // The lock:
  // - POSIX: held throughout; the new file is locked before it takes the path. A failure leaves
  //   the old content, and the object holds it as before.
  // - Windows: let go for the moment of the rename and taken again on the new file at once,
  //   because Windows (7 and later) renames no file over one that is open, ours included.
  //   Another program that opens the file in that moment makes the call fail: before the rename
  //   with "'<path>' is in use by another program" (the old content stays), after it with
  //   "'<path>' was replaced but cannot be held again" (the new content is in place). The object
  //   may then hold no file any more (ReadAll and ReplaceContents raise). A failure before the
  //   rename (a full disk) leaves the old content, and the object holds it as before.
  void ReplaceContents(const std::string& bytes);
  // The same for content given as pieces that follow each other (a header, then the records),
  // so that a large table need not be copied into one buffer first.
  void ReplaceContents(const std::vector<std::string_view>& pieces);

 private:
  std::string path_;
  Sharing sharing_;
  bool read_only_ = false;
  FileStamp stamp_;
  std::intptr_t handle_ = -1;  // file descriptor or HANDLE, owned by the platform source
};

}  // namespace platform
