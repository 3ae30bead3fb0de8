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

// Every temporary file the tool makes is named "~Zuvrex5-<name>.<random><check>.tmp", where
// <name> is the name of the file it becomes or replaces and <check> letters that only a name the
// tool made has: a user who finds one knows whose it is, and a later run can tell its leftovers
// from other files (TidyFolders). A first input being replaced waits, until the run's logs are in
// place, under the name "~Zuvrex5-<name>.BAK" beside it (FormerPathOf), which no tidying removes.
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

// From now on, a request to end the process (POSIX: SIGINT, SIGTERM, SIGHUP, SIGQUIT; Windows:
// Ctrl+C, Ctrl+Break, closing the console) first removes the temporary files of ours that exist
// at that moment, then ends the process as the request would have (a signal ignored when the
// process started stays ignored). Never raises.
void HandleTerminationRequests();

// From the moment a delivery starts to put its result in place until the process ends, those
// requests are held: they do not cut the run short, and the process ends as the run decides.
// ReleaseTerminationRequests lets them act again; one that came meanwhile then acts at once,
// removing the temporary files first. Never raise.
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

// The folder part of `path` with its trailing separator ("" for a bare name), and the name after
// it: the one way the program splits a path. Windows takes '/' as well as its own separator, and
// a drive's colon ends a folder too. Never raise but for lack of memory.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);

// True when `path` names an existing file or directory.
bool FileExists(const std::string& path);

// What `path` names (symbolic links followed): nothing, a regular file, or something else (a
// directory, a named pipe, a device). Never raises; a path that cannot be examined counts as
// something else.
enum class FileKind { kMissing, kRegular, kOther };
FileKind FileKindOf(const std::string& path);

// What `path` names (symbolic links followed) where a failure about it was vague: a folder, or a
// name the system cannot take (a part of it longer than file systems allow, or the system says
// the name is too long); nothing special otherwise. Never raises.
enum class PathTrouble { kNone, kFolder, kNameTooLong };
// The longest name a file system takes, in bytes (Windows counts UTF-16 units, of which a name
// never has more than bytes): what decides kNameTooLong, and between the full and the shortened
// name of a file of ours.
inline constexpr std::size_t kLongestName = 255;
PathTrouble TroubleWith(const std::string& path);

// True where a file is kept from being written by its read-only attribute (Windows), false where
// by its permissions (POSIX): what the user must change differs.
bool ReadOnlyByAttribute();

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

// A former first input that a killed run left under its name of its own (FormerPathOf) and that
// TidyFolders made the backup of its file.
struct RecoveredFormer {
  std::string file;    // the file it is the former version of
  std::string former;  // the name it waited under
  std::string backup;  // where it is now; empty when it could not be moved there (it stays)
};

// Tidies the folders where replacing each of `files` writes (beside the file, or beside the file a
// symbolic link points to), each folder once, in the order of `files`, after runs that were
// killed there, before a run writes anything:
// - a former first input still waiting under its name of its own (FormerPathOf) is removed where
//   it is only another name or an equal copy of its file or of the file's backup (its delivery
//   never happened), and becomes the file's backup otherwise (it is the only copy of the report
//   as it was before that delivery);
// - temporary files of ours (by their names and check letters) older than a minute are removed.
// Nothing is touched that has a name one of `inputs` was given by (or that a link given points
// to), that a run still going holds, or that is a former file whose own file is missing; nor is a
// leftover removed that is another name of an input's file. Returns the former
// files made backups, or that could not be moved there. Never raises.
std::vector<RecoveredFormer> TidyFolders(const std::vector<std::string>& files,
                                         const std::vector<std::string>& inputs);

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

// The ContentDigest of the whole file `path` and its size in bytes, read in pieces rather than
// into memory whole. Raises OsError when it cannot be opened or read, or is no regular file.
struct FileDigest {
  std::uint64_t digest = 0;
  std::uint64_t size = 0;
};
FileDigest DigestWholeFile(const std::string& path);

// The name under which a replaced file is kept: `path` with its extension replaced by ".BAK";
// ".BAK" is appended to a name without an extension, and to one that ends in ".BAK" already
// (in any case), so that the backup is never the file itself.
std::string BackupPathOf(const std::string& path);

// The backup that replacing `path` (ReplaceFileWithCopy) makes: BackupPathOf the file replaced,
// which is `path` or the file a symbolic link `path` points to. Never raises: a path that cannot
// be examined gives BackupPathOf(path).
std::string BackupPathForReplacing(const std::string& path);

// The name of its own under which the former `path` waits, from the moment a copy takes its place
// until it becomes the backup: "~Zuvrex5-<name>.BAK" beside it, or, for a name too long for
// that, "~Zuvrex5-<start of the name>.<check>.BAK".
std::string FormerPathOf(const std::string& path);

struct ReplaceOptions {
  // Hold the requests to end the process (HoldTerminationRequests) from the moment the copy is
  // put in place. They stay held when the replace then fails: the caller lets them go
  // (ReleaseTerminationRequests) once it has said why.
  bool hold_termination_requests = false;
};

// The former target of a replace, waiting under its name of its own (FormerPathOf) until
// MakeBackup makes it the backup; on POSIX held under a lock meanwhile, so that no other run's
// tidying takes it. A former file that never becomes the backup stays where it is, and the next
// run's tidying makes it the backup then (TidyFolders).
class FormerFile {
 public:
  FormerFile() = default;
  // Made by ReplaceFileWithCopy: the former file at `path`, held as `handle` (or -1), to become
  // `backup`.
  FormerFile(std::string path, std::string backup, std::intptr_t handle);
  FormerFile(FormerFile&& other) noexcept;
  FormerFile& operator=(FormerFile&& other) noexcept;
  ~FormerFile();  // lets go of the file, wherever it is; never raises
  FormerFile(const FormerFile&) = delete;
  FormerFile& operator=(const FormerFile&) = delete;

  // True when there was no former file (the target was created).
  bool empty() const { return path_.empty(); }
  // Where the former file is: its name of its own, or the backup once made.
  const std::string& path() const { return path_; }
  const std::string& backup() const { return backup_; }

  // Renames the former file over the backup (replacing an earlier one) and flushes the folder.
  // Returns true (also when there is no former file), or false when the rename failed: the
  // former file then stays at path(). Never raises.
  bool MakeBackup();

 private:
  void LetGo();

  std::string path_;
  std::string backup_;
  std::intptr_t handle_ = -1;  // file descriptor or HANDLE, owned by the platform source
};

// Copies `source` over `target` so that `target` is always either its old content or the
// complete copy, and keeps the former `target` beside it under its name of its own (FormerPathOf)
// until the returned object makes it the backup (BackupPathOf). At every moment the former file
// is `target` itself or has that name: a kill at any step leaves it where the next run finds it.
// The bytes go to a temporary file beside `target`, which gets the owner, permissions, access
// control list and extended attributes of `target` (Windows: its attributes and rights) and is
// then flushed to disk and put in place of `target`; the folder is flushed after each step that
// names the former file. Other names of the former file (hard links) keep naming it: the link is
// split. A read-only `target` is not replaced: one the process may not write, or one without any
// write permission bit (read-only even for an administrator/root). Nor is a `target` that
// another program (or another open in this process) holds under a lock ("'<target>' is in use by
// another program"; on POSIX the lock is flock(), advisory, as for LockedFile). A `target` that
// is a symbolic link stays one: the file it points to is replaced and kept beside itself. Both
// paths may be relative.
// On failure `target` and an earlier backup are untouched, the temporary files and the former
// file's name of its own are removed, and OsError is raised; one whose facts are of the kind
// kBackupNotMade names the backup (or the name of its own, where a file holds it already).
// With `expected`, `target` is replaced only while it is still the file of that stamp: the same
// file with the same content (by its digest, when the stamp has one; else its size and time).
// Under the lock, the same file and size are checked before the copy is written, the content
// just before the copy takes its place; where the system swaps two names in one step (Linux),
// right after the swap instead, and the former file is swapped back when it changed. Otherwise
// FileChangedError is raised. A `target` that is gone is not created then either.
[[nodiscard]] FormerFile ReplaceFileWithCopy(
    const std::string& source, const std::string& target,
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
