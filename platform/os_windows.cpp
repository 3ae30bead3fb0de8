// The Windows implementation of platform/os.h, on the wide-character system calls.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"

#include "platform/file_calls.h"
#include "platform/temp_file.h"

namespace platform {
namespace {

// The largest piece handed to one ReadFile or WriteFile call (their sizes are 32-bit).
constexpr DWORD kMaxIoChunk = 1u << 30;

// How long a reopen after a replacement keeps trying while another program (a virus scanner,
// an indexer) briefly holds the new file: kReopenAttempts tries, kReopenPauseMs apart.
constexpr int kReopenAttempts = 40;
constexpr DWORD kReopenPauseMs = 25;

// Attributes a replaced file keeps. "Archive" is left to the system: new content is exactly
// what a backup program should see as changed.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

struct CommandLine {
  std::string raw;
  std::vector<std::string> arguments;
};

CommandLine& StoredCommandLine() {
  static CommandLine command_line;
  return command_line;
}

HANDLE ToHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], size);
  return wide;
}

std::string Narrow(const wchar_t* text, std::size_t length) {
  if (length == 0) return std::string();
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &narrow[0], size, nullptr,
                        nullptr);
  return narrow;
}

std::string Narrow(const std::wstring& text) { return Narrow(text.data(), text.size()); }

// The system's own wording of `error`, without the trailing line end and full stop, so that it
// reads like the rest of a message ("Access is denied (error 5)").
std::string SystemReason(DWORD error) {
  wchar_t buffer[512];
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, buffer, static_cast<DWORD>(sizeof buffer / sizeof buffer[0]), nullptr);
  std::string reason = Narrow(buffer, length);
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "system error";
  return reason + " (error " + std::to_string(error) + ")";
}

bool IsSharingConflict(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// The kind of trouble a system error stands for, for the line the user reads.
FailureKind KindOf(DWORD error) {
  if (IsSharingConflict(error)) return FailureKind::kFileInUse;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return FailureKind::kFileMissing;
    case ERROR_ACCESS_DENIED:
      return FailureKind::kAccessDenied;
    case ERROR_WRITE_PROTECT:
      return FailureKind::kFileReadOnly;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return FailureKind::kDiskFull;
    default:
      return FailureKind::kUnknown;
  }
}

[[noreturn]] void Fail(const std::string& what, const std::string& path, DWORD error) {
  throw OsError(what + " '" + path + "': " + SystemReason(error), {KindOf(error), path});
}

[[noreturn]] void FailWith(const std::string& message) { throw OsError(message); }

[[noreturn]] void FailInUse(const std::string& path) {
  throw OsError("'" + path + "' is in use by another program", {FailureKind::kFileInUse, path});
}

[[noreturn]] void FailReadOnly(const std::string& verb, const std::string& path) {
  throw OsError(verb + " '" + path + "': the file is read-only",
                {FailureKind::kFileReadOnly, path});
}

// ---- The file calls, as the table of platform/file_calls.h holds them ----

// A handle that is no open file, as the table's FileHandle holds it (INVALID_HANDLE_VALUE).
constexpr FileHandle kNoHandle = -1;

// Sharing modes: an exclusive holder lets no one else open the file; shared holders let each
// other read and write, so an exclusive open fails while any of them is there. Neither lets
// the file be deleted or renamed, which is what makes a replacement fail while it is held.
int SystemOpen(const std::string& path, OpenFor purpose, Share share, FileHandle* handle) {
  DWORD access = GENERIC_READ;
  DWORD share_mode = share == Share::kWithNoOne ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
  DWORD disposition = OPEN_EXISTING;
  switch (purpose) {
    case OpenFor::kReading:
      break;
    case OpenFor::kWriting:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    case OpenFor::kCreating:
      // Held with no sharing, so that no other run removes it as a leftover while it is written.
      access = GENERIC_READ | GENERIC_WRITE;
      share_mode = 0;
      disposition = CREATE_NEW;
      break;
    case OpenFor::kReplacing:
      // Asking for the rights a replacement needs, while allowing others only to read, fails
      // when the file may not be written or someone holds it open for writing or without
      // letting it be deleted; once open, no one can change, replace or delete it.
      access = GENERIC_READ | GENERIC_WRITE | DELETE;
      share_mode = FILE_SHARE_READ;
      break;
  }
  const HANDLE opened = ::CreateFileW(Widen(path).c_str(), access, share_mode, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  *handle = FromHandle(opened);
  return 0;
}

// The position of a read or write, as ReadFile and WriteFile take it.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
}

int SystemRead(FileHandle handle, std::uint64_t offset, char* data, std::size_t size,
               std::size_t* done) {
  const DWORD chunk = size > kMaxIoChunk ? kMaxIoChunk : static_cast<DWORD>(size);
  OVERLAPPED position = At(offset);
  DWORD got = 0;
  if (!::ReadFile(ToHandle(handle), data, chunk, &got, &position)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE) return static_cast<int>(error);
    got = 0;
  }
  *done = got;
  return 0;
}

int SystemWrite(FileHandle handle, std::uint64_t offset, const char* data, std::size_t size,
                std::size_t* done) {
  const DWORD chunk = size > kMaxIoChunk ? kMaxIoChunk : static_cast<DWORD>(size);
  OVERLAPPED position = At(offset);
  DWORD written = 0;
  if (!::WriteFile(ToHandle(handle), data, chunk, &written, &position)) {
    return static_cast<int>(::GetLastError());
  }
  *done = written;
  return 0;
}

int SystemFlush(FileHandle handle) {
  return ::FlushFileBuffers(ToHandle(handle)) ? 0 : static_cast<int>(::GetLastError());
}

int SystemResize(FileHandle handle, std::uint64_t size) {
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(ToHandle(handle), end, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(ToHandle(handle))) {
    return static_cast<int>(::GetLastError());
  }
  return 0;
}

int SystemLock(FileHandle, Share) {
  return 0;  // the sharing mode given to the open is the lock
}

// MoveFileEx with these flags renames within the volume in one step, replacing the target, and
// returns only once the rename is on disk.
int SystemRename(const std::string& from, const std::string& to) {
  return ::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : static_cast<int>(::GetLastError());
}

int SystemRemove(const std::string& path) {
  return ::DeleteFileW(Widen(path).c_str()) ? 0 : static_cast<int>(::GetLastError());
}

int SystemClose(FileHandle handle) {
  return ::CloseHandle(ToHandle(handle)) ? 0 : static_cast<int>(::GetLastError());
}

FileInfo InfoFrom(const BY_HANDLE_FILE_INFORMATION& data, DWORD type, bool link) {
  FileInfo info;
  if (link) {
    info.kind = FileInfo::Kind::kLink;
  } else if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.kind = FileInfo::Kind::kDirectory;
  } else if (type == FILE_TYPE_DISK && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0) {
    info.kind = FileInfo::Kind::kRegular;
  }
  info.volume = data.dwVolumeSerialNumber;
  info.file = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
  info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.modified = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime);
  info.read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return info;
}

int SystemInfo(FileHandle handle, FileInfo* info) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!::GetFileInformationByHandle(ToHandle(handle), &data)) {
    return static_cast<int>(::GetLastError());
  }
  *info = InfoFrom(data, ::GetFileType(ToHandle(handle)), false);
  return 0;
}

int SystemPathInfo(const std::string& path, bool follow, FileInfo* info) {
  // Reading attributes only: this works even while another program holds the file exclusively.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle = ::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  BY_HANDLE_FILE_INFORMATION data;
  const bool known = ::GetFileInformationByHandle(handle, &data) != 0;
  const DWORD error = ::GetLastError();
  const DWORD type = ::GetFileType(handle);
  ::CloseHandle(handle);
  if (!known) return static_cast<int>(error);
  const bool link = !follow && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  *info = InfoFrom(data, type, link);
  return 0;
}

int SystemResolve(const std::string& path, std::string* resolved) {
  const HANDLE handle = ::CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  std::wstring wide(MAX_PATH, L'\0');
  int error = 0;
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        handle, &wide[0], static_cast<DWORD>(wide.size()), FILE_NAME_NORMALIZED);
    if (length == 0) {
      error = static_cast<int>(::GetLastError());
      break;
    }
    if (length < wide.size()) {
      wide.resize(length);
      break;
    }
    wide.assign(length + 1, L'\0');  // too small: `length` is the size needed
  }
  ::CloseHandle(handle);
  if (error == 0) *resolved = Narrow(wide);
  return error;
}

int SystemWritable(const std::string&) {
  return 0;  // the read-only attribute is what keeps a file from being written here
}

void CopyOwnAccessRights(const std::wstring& from, const std::wstring& temp);

int SystemCopyMetadata(FileHandle, const std::string& from_path, FileHandle,
                       const std::string& to_path) {
  // Taken by name: the replaced file may be open without sharing, the new one closed.
  if (from_path.empty()) return 0;  // a new file gets the folder's rights
  const std::wstring wide = Widen(from_path);
  const std::wstring temp = Widen(to_path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kKeptAttributes) != 0) {
    if (!::SetFileAttributesW(temp.c_str(), attributes & kKeptAttributes)) {
      return static_cast<int>(::GetLastError());
    }
  }
  CopyOwnAccessRights(wide, temp);
  return 0;
}

int SystemLink(const std::string& existing, const std::string& link_path) {
  return ::CreateHardLinkW(Widen(link_path).c_str(), Widen(existing).c_str(), nullptr)
             ? 0
             : static_cast<int>(::GetLastError());
}

int SystemExchange(const std::string&, const std::string&) {
  return ERROR_NOT_SUPPORTED;  // Windows swaps no two names in one step
}

int SystemReplace(const std::string& target, const std::string& replacement,
                  const std::string& backup) {
  const std::wstring wide_target = Widen(target);
  const std::wstring wide_backup = Widen(backup);
  if (::ReplaceFileW(wide_target.c_str(), Widen(replacement).c_str(), wide_backup.c_str(),
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    return 0;
  }
  const DWORD error = ::GetLastError();
  // The former target was moved to the backup's name, but the replacement could not take its
  // place: the former target goes back under its name, so that nothing is lost.
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    ::MoveFileExW(wide_backup.c_str(), wide_target.c_str(), MOVEFILE_WRITE_THROUGH);
  }
  return static_cast<int>(error);
}

int SystemSyncFolder(const std::string&) {
  return 0;  // a rename with MOVEFILE_WRITE_THROUGH, or ReplaceFileW, is on disk when it returns
}

int SystemListFolder(const std::string& folder, std::vector<std::string>* names) {
  WIN32_FIND_DATAW found;
  std::string pattern = folder.empty() ? std::string(".") : folder;
  if (pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  const HANDLE search = ::FindFirstFileW(Widen(pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  names->clear();
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names->push_back(Narrow(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return 0;
}

const FileCalls& Calls() { return CurrentFileCalls(); }

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  Fail(what, path, static_cast<DWORD>(error));
}

bool IsSharingConflict(int error) { return IsSharingConflict(static_cast<DWORD>(error)); }

// Closes `handle` on a path where an error is already on its way.
void CloseQuietly(FileHandle handle) {
  if (handle != kNoHandle) Calls().close(handle);
}

// Reads `handle` from its start to its end; returns 0 or the error of the failure.
int ReadToEnd(FileHandle handle, FileBytes* out) {
  // Reading straight into memory sized from the file's length avoids growing it chunk by
  // chunk, which copies a large table many times; the loop still copes with a file that grows
  // or shrinks meanwhile.
  FileInfo info;
  if (const int error = Calls().info(handle, &info)) return error;
  const std::size_t size = static_cast<std::size_t>(info.size);
  out->size = 0;
  out->Reserve(std::max<std::size_t>(size + 1, 65536));
  for (;;) {
    if (out->size == out->capacity) out->Reserve(out->capacity * 2);
    std::size_t got = 0;
    if (const int error = Calls().read(handle, out->size, out->data.get() + out->size,
                                       out->capacity - out->size, &got)) {
      out->size = 0;
      return error;
    }
    if (got == 0) return 0;
    out->size += got;
  }
}

// Opens an existing file through the file calls. Returns the handle, or kNoHandle with
// `*error` set.
FileHandle OpenExisting(const std::string& path, OpenFor purpose, Share share, int* error) {
  FileHandle handle = kNoHandle;
  *error = Calls().open(path, purpose, share, &handle);
  return *error == 0 ? handle : kNoHandle;
}

// Opens a file for a LockedFile: read-write unless it is read-only (by attribute or because
// access is denied), then read-only.
FileHandle OpenForLock(const std::string& path, Share share, bool reading, bool* read_only,
                       int* error) {
  FileInfo info;
  if (!reading) {
    *error = Calls().path_info(path, true, &info);
    if (*error != 0) return kNoHandle;
  }
  if (reading || info.read_only) {
    *read_only = true;
    return OpenExisting(path, OpenFor::kReading, share, error);
  }
  const FileHandle handle = OpenExisting(path, OpenFor::kWriting, share, error);
  if (handle == kNoHandle && *error == ERROR_ACCESS_DENIED) {
    *read_only = true;
    return OpenExisting(path, OpenFor::kReading, share, error);
  }
  *read_only = false;
  return handle;
}

// Opens the file again after a replacement. A program that looks at every new file (a virus
// scanner) may hold it for a moment, so a sharing conflict is retried for a short while.
FileHandle ReopenForLock(const std::string& path, Share share, bool* read_only, int* error) {
  for (int attempt = 1;; ++attempt) {
    const FileHandle handle = OpenForLock(path, share, false, read_only, error);
    if (handle != kNoHandle) return handle;
    if (!IsSharingConflict(*error) || attempt >= kReopenAttempts) return handle;
    ::Sleep(kReopenPauseMs);
  }
}

Share ShareFor(LockedFile::Sharing sharing) {
  return sharing == LockedFile::Sharing::kExclusive ? Share::kWithNoOne : Share::kWithOthers;
}

// The folder part of `path` with its trailing separator ("" for a bare name).
std::wstring FolderOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/:");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

FileStamp StampFrom(const FileInfo& info) {
  FileStamp stamp;
  stamp.volume = info.volume;
  stamp.file = info.file;
  stamp.size = info.size;
  stamp.modified = info.modified;
  return stamp;
}

// True when the security descriptor `descriptor` gives rights of the file's own: a protected
// access list, or an entry the file did not inherit from its folder.
bool HasOwnAccessRights(PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) return false;
  if ((control & SE_DACL_PROTECTED) != 0) return true;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted)) return false;
  if (!present || list == nullptr) return true;  // no list at all: everyone may do anything
  for (DWORD i = 0; i < list->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(list, i, &entry)) return false;
    if ((static_cast<const ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE) == 0) return true;
  }
  return false;
}

// Gives the replacement `temp` the access rights set on the file it replaces. Rights inherited
// from the folder need nothing: the replacement, made in the same folder, inherits the same.
// Best effort: when the rights cannot be read or set, the folder's rights are a sound fallback.
void CopyOwnAccessRights(const std::wstring& from, const std::wstring& temp) {
  DWORD needed = 0;
  ::GetFileSecurityW(from.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return;
  std::vector<unsigned char> buffer(needed);
  const PSECURITY_DESCRIPTOR descriptor = buffer.data();
  if (!::GetFileSecurityW(from.c_str(), DACL_SECURITY_INFORMATION, descriptor, needed, &needed)) {
    return;
  }
  if (!HasOwnAccessRights(descriptor)) return;
  if (!::SetFileSecurityW(temp.c_str(), DACL_SECURITY_INFORMATION, descriptor)) { /* ignored */
  }
}

// Writes `text` to a stream (standard error), from where the stream stands; returns 0 or the
// error of the failure.
DWORD WriteToStream(HANDLE handle, std::string_view text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const DWORD chunk = left > kMaxIoChunk ? kMaxIoChunk : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(handle, data, chunk, &written, nullptr)) return ::GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;  // no progress; never loop forever
    data += written;
    left -= written;
  }
  return 0;
}

// Dialogs are replaced by lines on standard error when ZUVREX_NO_DIALOGS is set (to anything
// but "0"): a scripted run, or one without a desktop, must never wait for a click.
bool DialogsSuppressed() {
  wchar_t value[16];
  const DWORD capacity = static_cast<DWORD>(sizeof value / sizeof value[0]);
  const DWORD length = ::GetEnvironmentVariableW(L"ZUVREX_NO_DIALOGS", value, capacity);
  if (length == 0) return false;        // not set, or set to nothing
  if (length >= capacity) return true;  // a longer value than fits: surely not "0"
  return !(length == 1 && value[0] == L'0');
}

// The window a box belongs to. A box owned by the console window always stands in front of it,
// so a run started from Explorer cannot hide its box behind its own console. A console that is
// hidden or minimized (a shortcut set to run minimized, a terminal that keeps its console
// window invisible) would take its box out of sight with it: then the box has no owner and is
// shown in front of every window instead (MB_TOPMOST).
HWND BoxOwner() {
  const HWND console = ::GetConsoleWindow();
  if (console == nullptr || !::IsWindowVisible(console) || ::IsIconic(console)) return nullptr;
  return console;
}

// Standard error takes UTF-8 text. A console shows it only through the wide-character call
// (its code page is rarely UTF-8); a file or pipe gets the UTF-8 bytes as they are.
void WriteStandardError(const std::string& text) {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    const std::wstring wide = Widen(text);
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  WriteToStream(handle, text);  // nothing sensible to do about a failure here
}

}  // namespace

FileCalls SystemFileCalls() {
  FileCalls calls;
  calls.open = SystemOpen;
  calls.read = SystemRead;
  calls.write = SystemWrite;
  calls.flush = SystemFlush;
  calls.resize = SystemResize;
  calls.lock = SystemLock;
  calls.rename = SystemRename;
  calls.remove = SystemRemove;
  calls.close = SystemClose;
  calls.info = SystemInfo;
  calls.path_info = SystemPathInfo;
  calls.resolve = SystemResolve;
  calls.writable = SystemWritable;
  calls.copy_metadata = SystemCopyMetadata;
  calls.link = SystemLink;
  calls.exchange = SystemExchange;
  calls.replace = SystemReplace;
  calls.sync_folder = SystemSyncFolder;
  calls.list_folder = SystemListFolder;
  return calls;
}

FileCalls& CurrentFileCalls() {
  static FileCalls calls = SystemFileCalls();
  return calls;
}

int ErrorCodeOf(Fault fault) {
  switch (fault) {
    case Fault::kDiskFull:
      return ERROR_DISK_FULL;
    case Fault::kInUse:
      return ERROR_SHARING_VIOLATION;
    case Fault::kNotSupported:
      return ERROR_NOT_SUPPORTED;
    case Fault::kNameTooLong:
      return ERROR_FILENAME_EXCED_RANGE;
    case Fault::kIoError:
      break;
  }
  return ERROR_IO_DEVICE;
}

ErrorClass ClassOf(int error) {
  const DWORD code = static_cast<DWORD>(error);
  if (IsSharingConflict(code)) return ErrorClass::kInUse;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorClass::kMissing;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorClass::kExists;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ErrorClass::kNotSupported;
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrorClass::kNameTooLong;
    default:
      return ErrorClass::kOther;
  }
}

ReplaceStyle SystemReplaceStyle() { return ReplaceStyle::kReplaceClosed; }

std::string SystemErrorText(int error) { return SystemReason(static_cast<DWORD>(error)); }

void ThrowSystemError(const std::string& what, const std::string& path, int error) {
  Fail(what, path, error);
}

void ShowMessageBox(const std::string& caption, const std::string& text, BoxIcon icon) {
  if (DialogsSuppressed()) {
    WriteStandardError(caption + "\n" + text + "\n");
    return;
  }
  UINT type = MB_OK | MB_SETFOREGROUND;
  if (icon == BoxIcon::kInformation) type |= MB_ICONINFORMATION;
  if (icon == BoxIcon::kError) type |= MB_ICONERROR;
  const HWND owner = BoxOwner();
  if (owner == nullptr) type |= MB_TOPMOST;
  ::MessageBoxW(owner, Widen(text).c_str(), Widen(caption).c_str(), type);
}

void WriteStandardOutputText(const std::string& text) {
  // The C runtime's text mode turns every "\n" into "\r\n" on the way out.
  std::fflush(stdout);
  const int descriptor = _fileno(stdout);  // negative when the process has no standard output
  if (descriptor < 0) return;
  _setmode(descriptor, _O_TEXT);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void WriteErrorLine(const std::string& text) { WriteStandardError(text + "\n"); }

void Beep() {
  // 0xFFFFFFFF asks for the simple beep, not one of the configured message sounds.
  ::MessageBeep(0xFFFFFFFF);
}

void RaisePriority() {
  // Either request may be refused (by policy or for lack of rights); that is fine, it is a hint.
  if (!::SetPriorityClass(::GetCurrentProcess(), HIGH_PRIORITY_CLASS)) { /* ignored */
  }
  if (!::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST)) { /* ignored */
  }
}

void PrepareStandardStreams() {
  // A file the tool opens never takes the place of a closed standard handle here, and a write to
  // a pipe nobody reads fails without ending the process.
}

namespace {

// Set while requests to end the process are held.
volatile LONG g_termination_held = 0;
// Set when a Ctrl+C or Ctrl+Break came while held.
volatile LONG g_termination_pending = 0;

// The exit status a process ended by Ctrl+C gets (STATUS_CONTROL_C_EXIT).
constexpr UINT kEndedByControlC = 0xC000013A;

BOOL WINAPI HoldingHandler(DWORD event) {
  if (::InterlockedCompareExchange(&g_termination_held, 0, 0) == 0) return FALSE;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    ::InterlockedExchange(&g_termination_pending, 1);
    return TRUE;  // held
  }
  // Closing the console, logging off, shutting down: the system ends the process once this
  // handler returns, so it returns never; the process ends when the run is done, or when the
  // system stops waiting (some seconds).
  for (;;) ::Sleep(INFINITE);
}

}  // namespace

void HoldTerminationRequests() {
  static const bool installed = ::SetConsoleCtrlHandler(HoldingHandler, TRUE) != 0;
  (void)installed;
  ::InterlockedExchange(&g_termination_held, 1);
}

void ReleaseTerminationRequests() {
  ::InterlockedExchange(&g_termination_held, 0);
  // What was held acts now, as it would have without the hold.
  if (::InterlockedExchange(&g_termination_pending, 0) != 0) ::ExitProcess(kEndedByControlC);
}

void IgnoreFileSizeSignal() {
  // Windows has no such signal: a write beyond what the disk takes simply fails.
}

void StopHereForTests(const char*) {
  // Only the POSIX build can be stopped and continued from a test.
}

void InitCommandLine(int argc, char** argv) {
  // main() gets its arguments in the ANSI code page, which loses every character outside it.
  // The wide command line has them all, split by the system's own rules.
  CommandLine& stored = StoredCommandLine();
  stored = CommandLine();
  const wchar_t* raw = ::GetCommandLineW();
  stored.raw = Narrow(std::wstring(raw != nullptr ? raw : L""));
  int count = 0;
  wchar_t** wide = raw != nullptr ? ::CommandLineToArgvW(raw, &count) : nullptr;
  if (wide != nullptr) {
    for (int i = 0; i < count; ++i) stored.arguments.push_back(Narrow(std::wstring(wide[i])));
    ::LocalFree(wide);
    return;
  }
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    stored.arguments.emplace_back(argv[i]);  // out of memory: the runtime's split is next best
  }
}

std::string RawCommandLine() { return StoredCommandLine().raw; }

std::vector<std::string> Arguments() { return StoredCommandLine().arguments; }

std::string ExecutableDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) {
      FailWith("cannot tell the directory of the program: " + SystemReason(::GetLastError()));
    }
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // truncated: try a larger buffer
  }
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) {
    FailWith("cannot tell the directory of the program: '" + Narrow(path) + "' is not absolute");
  }
  return Narrow(path.substr(0, separator)) + '\\';
}

char PathSeparator() { return '\\'; }

bool FileExists(const std::string& path) {
  FileInfo info;
  return Calls().path_info(path, true, &info) == 0;
}

FileKind KindOf(const std::string& path) {
  FileInfo info;
  if (const int error = Calls().path_info(path, true, &info)) {
    return ClassOf(error) == ErrorClass::kMissing ? FileKind::kMissing : FileKind::kOther;
  }
  return info.kind == FileInfo::Kind::kRegular ? FileKind::kRegular : FileKind::kOther;
}

std::optional<FileStamp> StampOf(const std::string& path) {
  // Reading attributes only: this works even while another program holds the file exclusively.
  FileInfo info;
  if (Calls().path_info(path, true, &info) != 0) return std::nullopt;
  return StampFrom(info);
}

void RequireReplaceable(const std::string& path) {
  const std::string target = ResolveForReplace(path, "cannot write");
  FileInfo info;
  if (const int error = Calls().path_info(target, true, &info)) {
    if (ClassOf(error) == ErrorClass::kMissing) return;
    Fail("cannot write", path, error);
  }
  if (info.kind == FileInfo::Kind::kDirectory) {
    FailWith("cannot write '" + path + "': it is a directory");
  }
  if (info.kind != FileInfo::Kind::kRegular) {
    FailWith("cannot write '" + path + "': it is not a regular file");
  }
  if (info.read_only) FailReadOnly("cannot write", path);
}

namespace {

// How old a temporary file must be before a later run takes it for a leftover, in the 100 ns
// units of file times: one minute. A run still writing it holds it without sharing anyway.
constexpr std::uint64_t kLeftoverAge = 60ull * 10000000ull;

void RemoveLeftoversIn(const std::wstring& folder) {
  const std::string prefix = kTempFilePrefix;
  const std::string suffix = kTempFileSuffix;
  std::vector<std::string> names;
  if (Calls().list_folder(Narrow(folder), &names) != 0) return;
  FILETIME now_time;
  ::GetSystemTimeAsFileTime(&now_time);
  const std::int64_t now = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(now_time.dwHighDateTime) << 32) | now_time.dwLowDateTime);
  for (const std::string& name : names) {
    const bool ours = name.size() > prefix.size() + suffix.size() &&
                      name.compare(0, prefix.size(), prefix) == 0 &&
                      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (!ours) continue;
    const std::string path = Narrow(folder) + name;
    FileInfo info;
    if (Calls().path_info(path, false, &info) != 0) continue;
    if (info.kind == FileInfo::Kind::kRegular &&
        info.modified + static_cast<std::int64_t>(kLeftoverAge) < now) {
      Calls().remove(path);  // fails while a run holds it: then it stays
    }
  }
}

}  // namespace

void RemoveLeftoverTempFiles(const std::vector<std::string>& files) {
  std::vector<std::wstring> done;
  for (const std::string& file : files) {
    std::wstring folder;
    try {
      folder = FolderOf(Widen(ResolveForReplace(file, "cannot write")));
    } catch (const OsError&) {
      continue;  // what cannot be examined is left alone
    }
    if (folder.empty()) folder = L".\\";
    if (std::find(done.begin(), done.end(), folder) != done.end()) continue;
    done.push_back(folder);
    RemoveLeftoversIn(folder);
  }
}

std::string ReadWholeFile(const std::string& path) {
  FileInfo named;
  if (Calls().path_info(path, true, &named) == 0 && named.kind == FileInfo::Kind::kDirectory) {
    FailWith("cannot read '" + path + "': it is a directory");
  }
  int error = 0;
  const FileHandle handle = OpenExisting(path, OpenFor::kReading, Share::kWithOthers, &error);
  if (handle == kNoHandle) {
    if (IsSharingConflict(error)) FailInUse(path);
    Fail("cannot open", path, error);
  }
  FileInfo info;
  if ((error = Calls().info(handle, &info)) != 0) {
    CloseQuietly(handle);
    Fail("cannot read", path, error);
  }
  if (info.kind != FileInfo::Kind::kRegular) {
    CloseQuietly(handle);
    FailWith("cannot read '" + path + "': it is not a regular file");
  }
  FileBytes content;
  error = ReadToEnd(handle, &content);
  CloseQuietly(handle);  // read-only: nothing can be lost here
  if (error != 0) Fail("cannot read", path, error);
  return std::string(content.view());
}

void AdviseLargeBuffer(void*, std::size_t) {
  // Large pages need a privilege that ordinary users lack on Windows; the hint is left out.
}

LocalTime Now() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  LocalTime local;
  local.year = now.wYear;
  local.month = now.wMonth;
  local.day = now.wDay;
  local.hour = now.wHour;
  local.minute = now.wMinute;
  local.second = now.wSecond;
  return local;
}

LockedFile::LockedFile(const std::string& path, Sharing sharing) : path_(path), sharing_(sharing) {
  FileInfo named;
  if (const int missing = Calls().path_info(path, true, &named)) Fail("cannot open", path, missing);
  if (named.kind == FileInfo::Kind::kDirectory) {
    FailWith("cannot open '" + path + "': it is a directory");
  }
  int error = 0;
  const FileHandle handle =
      OpenForLock(path, ShareFor(sharing), sharing == Sharing::kReading, &read_only_, &error);
  if (handle == kNoHandle) {
    if (IsSharingConflict(error)) FailInUse(path);
    Fail("cannot open", path, error);
  }
  FileInfo info;
  if ((error = Calls().info(handle, &info)) != 0) {
    CloseQuietly(handle);
    Fail("cannot open", path, error);
  }
  if (info.kind != FileInfo::Kind::kRegular) {
    CloseQuietly(handle);
    FailWith("cannot open '" + path + "': it is not a regular file");
  }
  stamp_ = StampFrom(info);
  handle_ = handle;
}

LockedFile::~LockedFile() { CloseQuietly(handle_); }

FileBytes LockedFile::ReadAllBytes(Digest digest) {
  if (handle_ == kNoHandle) FailWith("cannot read '" + path_ + "': the file is no longer open");
  FileBytes content;
  if (const int error = ReadToEnd(handle_, &content)) Fail("cannot read", path_, error);
  // What a reader read is what a later replace of the file checks it against.
  if (digest == Digest::kKeep) stamp_.digest = ContentDigest(content.view());
  return content;
}

void LockedFile::ReplaceContents(const std::string& bytes) {
  ReplaceContents(std::vector<std::string_view>{bytes});
}

void LockedFile::ReplaceContents(const std::vector<std::string_view>& pieces) {
  if (read_only_) FailReadOnly("cannot replace", path_);
  if (handle_ == kNoHandle) {
    FailWith("cannot replace '" + path_ + "': the file is no longer open");
  }
  const std::string target = ResolveForReplace(path_, "cannot write");
  TempFile temp = TempFile::Beside(target, path_);
  const Share share = ShareFor(sharing_);
  bool read_only = false;
  int error = 0;
  try {
    // Windows renames nothing over a file that is open, ours included, so the old file is let go
    // just before the rename and the new one taken straight after (see os.h).
    WriteAndPutInPlace(temp, target, path_, pieces, kNoHandle, target, [&] {
      CloseQuietly(handle_);
      handle_ = kNoHandle;
    });
  } catch (...) {
    if (handle_ == kNoHandle) {  // let go for a rename that failed: the old file is held again
      handle_ = ReopenForLock(path_, share, &read_only, &error);
    }
    throw;
  }
  const FileHandle fresh = ReopenForLock(path_, share, &read_only, &error);
  if (fresh == kNoHandle) {
    FailWith("'" + path_ + "' was replaced but cannot be held again: " +
             (IsSharingConflict(error) ? std::string("it is in use by another program")
                                       : SystemReason(static_cast<DWORD>(error))));
  }
  handle_ = fresh;
  read_only_ = read_only;
}

}  // namespace platform
