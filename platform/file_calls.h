// The file calls the platform layer makes, gathered in one table that a test can replace: unit
// tests make any call fail (a short write, a full disk, a failed flush or rename, a file held by
// another program) and check what the layer does then. The program itself never changes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// An open file: a file descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;

// What a file is opened for.
enum class OpenFor {
  kReading,    // an existing file, read only
  kWriting,    // an existing file, read and written
  kCreating,   // a new file that must not exist yet (a temporary file), read and written
  kReplacing,  // an existing file about to be replaced: kept from being written or removed by
               // others meanwhile (Windows: write and delete rights, others may only read;
               // POSIX: opened for reading, the lock does the keeping)
};

// How others may use a file that is open (Windows) or locked (POSIX).
enum class Share { kWithOthers, kWithNoOne };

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
};

// The table in use. A test may change its entries (keeping a copy to call through and to put
// back); nothing else does.
FileCalls& CurrentFileCalls();

// The table of the real system calls.
FileCalls SystemFileCalls();

// Failures a test injects, and the system's error code for each on this system.
enum class Fault {
  kDiskFull,  // ENOSPC, ERROR_DISK_FULL
  kInUse,     // a lock or sharing conflict: EWOULDBLOCK, ERROR_SHARING_VIOLATION
  kIoError,   // EIO, ERROR_IO_DEVICE
};
int ErrorCodeOf(Fault fault);

}  // namespace platform
