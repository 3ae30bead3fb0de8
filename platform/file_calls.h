// The file calls the platform layer makes, gathered in one table that a test can replace: unit
// tests make any call fail (a short write, a full disk, a failed flush or rename, a file held by
// another program, a metadata call that fails) and check what the layer does then. The program
// itself never changes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// An open file: a file descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;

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

// What a path or an open file is, as far as replacing it goes.
struct FileInfo {
  enum class Kind { kRegular, kDirectory, kLink, kOther };
  Kind kind = Kind::kOther;
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the system's finest unit (ns on POSIX, 100 ns on Windows)
  bool read_only = false;     // no write permission bit at all (POSIX), the read-only attribute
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

// What an error code of this system means where the layer must act on it.
enum class ErrorClass {
  kOther,
  kMissing,       // no such file or folder
  kExists,        // a file of that name exists already
  kInUse,         // a lock or sharing conflict
  kNotSupported,  // the system or the file system cannot do this (links, a swap, ...)
  kNameTooLong,   // the name is longer than the file system allows
};
ErrorClass ClassOf(int error);

// How the system puts a file in place of another.
enum class ReplaceStyle {
  // POSIX: files may be renamed over while open; the target stays locked throughout, the new
  // file is swapped in (or renamed over), the former one is kept by a link or a copy.
  kSwapOrRename,
  // Windows: nothing open may be renamed over; the hold on the target ends just before the
  // system's replace, which keeps the backup itself.
  kReplaceClosed,
};
ReplaceStyle SystemReplaceStyle();

// The system's own words for `error`.
std::string SystemErrorText(int error);

// Raises OsError: `what` and `path` with the system's reason for `error`, and the kind of
// trouble it stands for.
[[noreturn]] void ThrowSystemError(const std::string& what, const std::string& path, int error);

// The path of a temporary file for the file `name` in `folder` (empty, or ending in a
// separator): "~Zuvrex5-<name>.<random>.tmp", or with `shortened` a form that keeps only the
// start of `name`, for a name so long that the full form would not fit the file system.
std::string TempFilePath(const std::string& folder, const std::string& name, bool shortened);

// Failures a test injects, and the system's error code for each on this system.
enum class Fault {
  kDiskFull,      // ENOSPC, ERROR_DISK_FULL
  kInUse,         // a lock or sharing conflict: EWOULDBLOCK, ERROR_SHARING_VIOLATION
  kIoError,       // EIO, ERROR_IO_DEVICE
  kNotSupported,  // EOPNOTSUPP, ERROR_NOT_SUPPORTED
  kNameTooLong,   // ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE
};
int ErrorCodeOf(Fault fault);

}  // namespace platform
