// The file calls the platform layer makes, gathered in one table that a test can replace: unit
// tests make any call fail (a short write, a full disk, a failed flush or rename, a file held by
// another program, a metadata call that fails) and check what the layer does then. The program
// itself never changes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/os.h"

namespace platform {

// An open file: a file descriptor on POSIX, a HANDLE on Windows; -1 is none.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoHandle = -1;

// What a file is opened for.
enum class OpenFor {
  kReading,    // an existing file, read only
  kWriting,    // an existing file, read and written
  kCreating,   // a new file that must not exist yet (a temporary file), read and written
  kReplacing,  // an existing file about to be replaced: read, and kept from being written or
               // removed by others meanwhile (Windows: write and delete rights, others may only
               // read; POSIX: opened for reading, the lock does the keeping)
};

// How others may use a file that is open (Windows) or locked (POSIX).
enum class Share { kWithOthers, kWithNoOne };

// What a path or an open file is: which file, its size and time (the stamp, without a digest),
// and, as far as replacing it goes, its kind and whether it is read-only.
struct FileInfo : FileStamp {
  enum class Kind { kRegular, kDirectory, kLink, kOther };
  Kind kind = Kind::kOther;
  bool read_only = false;  // no write permission bit at all (POSIX), the read-only attribute
};

// Every entry returns 0 on success or the system's error code (errno on POSIX, GetLastError()
// on Windows). Paths are UTF-8. Reads and writes are at an offset and may do less than asked
// (`*done` tells how much), as the system calls may.
struct FileCalls {
  int (*open)(const std::string& path, OpenFor purpose, Share share, FileHandle* handle);
  int (*read)(FileHandle handle, std::uint64_t offset, char* data, std::size_t size,
              std::size_t* done);
  int (*write)(FileHandle handle, std::uint64_t offset, const char* data, std::size_t size,
               std::size_t* done);
  int (*flush)(FileHandle handle);  // the file's content to disk
  int (*resize)(FileHandle handle, std::uint64_t size);
  int (*lock)(FileHandle handle, Share share);  // POSIX: flock() without waiting; Windows: the
                                                // sharing given to open is the lock, so nothing
  int (*rename)(const std::string& from, const std::string& to);  // replacing `to`
  int (*remove)(const std::string& path);
  int (*close)(FileHandle handle);

  // What the open file is.
  int (*info)(FileHandle handle, FileInfo* info);
  // What `path` names; with `follow`, a symbolic link is followed to what it points to.
  int (*path_info)(const std::string& path, bool follow, FileInfo* info);
  // The path of the file a symbolic link `path` ends at.
  int (*resolve)(const std::string& path, std::string* resolved);
  // 0 when this process may write the file `path`, else why not.
  int (*writable)(const std::string& path);
  // Gives the new file `to` what the file `from` has beyond its bytes: owner, permissions, access
  // control list and extended attributes (POSIX); kept attributes and own access rights
  // (Windows). With `from` -1, `to` gets what a new file gets (POSIX: 0666 less the umask).
  int (*copy_metadata)(FileHandle from, const std::string& from_path, FileHandle to,
                       const std::string& to_path);
  // Makes `link_path` a second name of the file `existing` (a hard link).
  int (*link)(const std::string& existing, const std::string& link_path);
  // Swaps the files two paths name, in one step (Linux: renameat2 with RENAME_EXCHANGE).
  // Fails as not supported where the system or the file system cannot.
  int (*exchange)(const std::string& a, const std::string& b);
  // Puts `replacement` in place of `target` and keeps the former `target` as `backup`, which is
  // replaced (Windows: ReplaceFileW, which keeps the target's attributes, rights and streams).
  // Fails as not supported on POSIX. When the system fails half-way, the primitive puts the
  // former target back under its name before it returns the error.
  int (*replace)(const std::string& target, const std::string& replacement,
                 const std::string& backup);
  // Flushes a folder's entries (a rename in it) to disk. Nothing where the system has no such
  // call.
  int (*sync_folder)(const std::string& folder);
  // The names in a folder ("." and ".." left out).
  int (*list_folder)(const std::string& folder, std::vector<std::string>* names);
};

// The table in use. A test may change its entries (keeping a copy to call through and to put
// back); nothing else does.
FileCalls& CurrentFileCalls();

// The table of the real system calls.
FileCalls SystemFileCalls();

// The real system calls of the table, as each system's source (os_posix.cpp, os_windows.cpp)
// makes them; only SystemFileCalls calls them.
namespace system_calls {
int Open(const std::string& path, OpenFor purpose, Share share, FileHandle* handle);
int Read(FileHandle handle, std::uint64_t offset, char* data, std::size_t size, std::size_t* done);
int Write(FileHandle handle, std::uint64_t offset, const char* data, std::size_t size,
          std::size_t* done);
int Flush(FileHandle handle);
int Resize(FileHandle handle, std::uint64_t size);
int Lock(FileHandle handle, Share share);
int Rename(const std::string& from, const std::string& to);
int Remove(const std::string& path);
int Close(FileHandle handle);
int Info(FileHandle handle, FileInfo* info);
int PathInfo(const std::string& path, bool follow, FileInfo* info);
int Resolve(const std::string& path, std::string* resolved);
int Writable(const std::string& path);
int CopyMetadata(FileHandle from, const std::string& from_path, FileHandle to,
                 const std::string& to_path);
int Link(const std::string& existing, const std::string& link_path);
int Exchange(const std::string& a, const std::string& b);
int Replace(const std::string& target, const std::string& replacement, const std::string& backup);
int SyncFolder(const std::string& folder);
int ListFolder(const std::string& folder, std::vector<std::string>* names);
}  // namespace system_calls

// What an error code of this system means: the one classification of the system's errors, from
// which both what the layer does and what the user reads follow.
enum class ErrorClass {
  kOther,
  kMissing,         // no such file or folder
  kExists,          // a file of that name exists already
  kInUse,           // a lock or sharing conflict
  kNotSupported,    // the system or the file system cannot do this (links, a swap, ...)
  kNameTooLong,     // the name is longer than the file system allows
  kAccessDenied,    // the user may not do this to the file or its folder
  kReadOnlyMedium,  // the disk or file system takes no writes
  kDiskFull,        // no room left (or a file size limit)
  kIsFolder,        // a folder where a file was meant
};
ErrorClass ClassOf(int error);

// How the system puts a file in place of another.
enum class ReplaceStyle {
  // POSIX: files may be renamed over while open; the target stays locked throughout, the new
  // file is swapped in (or renamed over), the former one is kept by a link or a copy.
  kSwapOrRename,
  // Windows: nothing open may be renamed over; the hold on the target ends just before the
  // system's replace, which keeps the former file under the name it is given.
  kReplaceClosed,
};
ReplaceStyle SystemReplaceStyle();

// The system's own words for `error`.
std::string SystemErrorText(int error);

// The time `seconds` seconds ago, in the unit and from the epoch of FileInfo::modified.
std::int64_t FileTimeAgo(int seconds);

// Raises OsError: `what` and `path` with the system's reason for `error`, and the kind of
// trouble it stands for.
[[noreturn]] void ThrowSystemError(const std::string& what, const std::string& path, int error);

// Our temporary files that exist under their names at this moment, so that a run ended by a
// request to end it (HandleTerminationRequests) removes them on its way out. A file is made and
// noted, or put in place (or removed) and forgotten, inside one TempFileSection: a request that
// comes meanwhile waits until the section ends, so that it never finds a file made but not
// noted, or a name noted that already holds something else. Never raise.
void NoteTempFile(const std::string& path);
void ForgetTempFile(const std::string& path);
class TempFileSection {
 public:
  TempFileSection();
  ~TempFileSection();
  TempFileSection(const TempFileSection&) = delete;
  TempFileSection& operator=(const TempFileSection&) = delete;
};

// Failures a test injects, and the system's error code for each on this system.
enum class Fault {
  kDiskFull,      // ENOSPC, ERROR_DISK_FULL
  kInUse,         // a lock or sharing conflict: EWOULDBLOCK, ERROR_SHARING_VIOLATION
  kIoError,       // EIO, ERROR_IO_DEVICE
  kNotSupported,  // EOPNOTSUPP, ERROR_NOT_SUPPORTED
  kNameTooLong,   // ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE
  kNoSystemCall,  // ENOSYS, ERROR_INVALID_FUNCTION: the file system does not have the call
};
int ErrorCodeOf(Fault fault);

}  // namespace platform
