// The file routines both systems share, written once over the table of file calls
// (file_calls.h): how a path is split, how a system error becomes a failure the user can read,
// reading a file whole, what a path names, the names the tool gives its own files, and the
// tidying of what killed runs left. The systems' sources keep only the calls themselves, locking
// and their error codes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/failure.h"
#include "platform/file_calls.h"
#include "platform/os.h"

namespace platform {

// ---- Paths ----

// The folder that holds `path`, as the user knows it: the folder part without its trailing
// separator, or the current folder in full where `path` is a bare name.
std::string ShownFolderOf(const std::string& path);

// ---- Failures ----

// What the user is told a system error of the class `error_class` is.
FailureKind FailureKindOf(ErrorClass error_class);

[[noreturn]] void FailWith(const std::string& message, FailureFacts facts = {});
// "'<path>' is in use by another program".
[[noreturn]] void FailInUse(const std::string& path);
// "<verb> '<path>': the file is read-only".
[[noreturn]] void FailReadOnly(const std::string& verb, const std::string& path);
// "<verb> '<path>': it is a directory" or "...: it is not a regular file", as `kind` is.
[[noreturn]] void FailNotAFile(const std::string& verb, const std::string& path,
                               FileInfo::Kind kind);
// `path` could not be opened, with `error`: in use by another program, a directory (told with
// `verb`), or else as ThrowSystemError.
[[noreturn]] void FailToOpen(const std::string& verb, const std::string& path, int error);
// A new file could not be made in the folder of `path`: where the system's error says the user
// may not write there, the failure names that folder; otherwise as ThrowSystemError.
[[noreturn]] void FailToCreateBeside(const std::string& what, const std::string& path, int error);

// ---- Reading ----

// Reads the open file `handle` from its start to its end into `out`, sized from the file's length
// (the loop still copes with a file that grows or shrinks meanwhile); returns 0 or the error.
int ReadToEnd(FileHandle handle, FileBytes* out);

// Writes all of `bytes` at `offset`; returns 0 or the error of the failure.
int WriteAll(FileHandle handle, std::uint64_t offset, std::string_view bytes);

// Reads the whole file of `handle` and gives its size and digest (ContentDigest) without holding
// more than a piece of it; returns 0 or the error.
int DigestAll(FileHandle handle, std::uint64_t* size, std::uint64_t* digest);

// Opens the regular file `path` for reading (never waiting on a named pipe) and returns its
// handle, which the caller closes. Raises OsError naming `path`.
FileHandle OpenRegularForReading(const std::string& path);

// Closes `handle` on a path where an error is already on its way, or where nothing can be lost.
void CloseQuietly(FileHandle handle);

// Removes or renames (`act`) the file held open as `handle`, and lets it go: POSIX while it is
// still held, Windows once it is closed, as nothing open is removed or renamed there. Returns
// what `act` returns.
int LetGoAnd(FileHandle handle, const std::function<int()>& act);

// ---- Replacing ----

// What replacing `path` replaces: `path` itself, or the file a symbolic link `path` ends at (a
// link stays a link). A missing `path` is fine: it is created. Raises OsError saying `verb` when
// `path` cannot be examined.
std::string ResolveForReplace(const std::string& path, const char* verb);

// Raises OsError naming `shown` unless the file `target`, of `info`, may be replaced: it is a
// regular file the process may write that has a write permission bit (POSIX) or no read-only
// attribute (Windows).
void CheckReplaceable(const std::string& target, const std::string& shown, const FileInfo& info,
                      const std::string& verb);

// ---- The names of the tool's own files ----

// True when `name` is one the tool gives its temporary files (TempFilePath), with the check
// letters that only a name it made has.
bool IsTempFileName(const std::string& name);

// The path of a temporary file for the file `name` in `folder` (empty, or ending in a
// separator): "~Zuvrex5-<name>.<random><check>.tmp", or with `shortened` a form that keeps only
// the start of `name`, for a name so long that the full form would not fit the file system.
std::string TempFilePath(const std::string& folder, const std::string& name, bool shortened);

}  // namespace platform
