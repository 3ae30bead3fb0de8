// The Windows source of the platform layer, on the wide-character system calls: the file calls of
// the table (platform/file_calls.h), what the system's error codes mean, locking (by the sharing
// a file is opened with), and the process services of platform/os.h. Everything composed of file
// calls lives in file_routines.cpp and replace.cpp.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_calls.h"
#include "platform/file_routines.h"
#include "platform/os.h"

namespace platform {
namespace {

// The largest piece handed to one ReadFile or WriteFile call (their sizes are 32-bit).
constexpr DWORD kMaxIoChunk = 1u << 30;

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

// The position of a read or write, as ReadFile and WriteFile take it.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED position{};
  position.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  position.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return position;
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
// (its code page is rarely UTF-8); a file or pipe gets the UTF-8 bytes with Windows' line ends,
// CR LF, which every Notepad shows as lines (that of Windows 7 and 8 shows bare LFs as one line).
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
  std::string lines;
  lines.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) lines += '\r';
    lines += text[i];
  }
  WriteToStream(handle, lines);  // nothing sensible to do about a failure here
}

// ---- Requests to end the process ----

// The temporary files of ours, changed and read only inside the section, which the handler of
// Ctrl+C (run by the system on a thread of its own) takes too.
struct Section {
  CRITICAL_SECTION lock;
  Section() { ::InitializeCriticalSection(&lock); }
};
Section g_section;
std::vector<std::string> g_noted_temp_files;
// Set while requests to end the process are held; set when one came meanwhile.
bool g_held = false;
bool g_pending = false;

// The exit status a process ended by Ctrl+C gets (STATUS_CONTROL_C_EXIT).
constexpr UINT kEndedByControlC = 0xC000013A;

// Removes our temporary files and ends the process, as the request would have. Called inside the
// section, which it never leaves: nothing is made or renamed any more meanwhile.
[[noreturn]] void EndOnRequest() {
  // Deleting is shared by our open temporary files: each goes once the process has let it go.
  for (const std::string& path : g_noted_temp_files) ::DeleteFileW(Widen(path).c_str());
  ::ExitProcess(kEndedByControlC);
}

BOOL WINAPI OnControl(DWORD event) {
  ::EnterCriticalSection(&g_section.lock);
  if (!g_held) EndOnRequest();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    g_pending = true;
    ::LeaveCriticalSection(&g_section.lock);
    return TRUE;  // held
  }
  // Closing the console, logging off, shutting down: the system ends the process once this
  // handler returns, so it returns never; the process ends when the run is done, or when the
  // system stops waiting (some seconds).
  ::LeaveCriticalSection(&g_section.lock);
  for (;;) ::Sleep(INFINITE);
}

}  // namespace

// ---- The file calls, as the table of platform/file_calls.h holds them ----

namespace system_calls {

// Sharing modes: an exclusive holder lets no one else open the file; shared holders let each
// other read and write, so an exclusive open fails while any of them is there. Neither lets
// the file be deleted or renamed, which is what makes a replacement fail while it is held.
int Open(const std::string& path, OpenFor purpose, Share share, FileHandle* handle) {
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
      // Held without sharing, so that no other run takes it for a leftover while it is written;
      // only deleting is shared, so that a run ended by Ctrl+C can remove it while it is open
      // (it goes once closed).
      access = GENERIC_READ | GENERIC_WRITE;
      share_mode = FILE_SHARE_DELETE;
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

int Read(FileHandle handle, std::uint64_t offset, char* data, std::size_t size, std::size_t* done) {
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

int Write(FileHandle handle, std::uint64_t offset, const char* data, std::size_t size,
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

int Flush(FileHandle handle) {
  return ::FlushFileBuffers(ToHandle(handle)) ? 0 : static_cast<int>(::GetLastError());
}

int Resize(FileHandle handle, std::uint64_t size) {
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(ToHandle(handle), end, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(ToHandle(handle))) {
    return static_cast<int>(::GetLastError());
  }
  return 0;
}

int Lock(FileHandle, Share) {
  return 0;  // the sharing mode given to the open is the lock
}

// MoveFileEx with these flags renames within the volume in one step, replacing the target, and
// returns only once the rename is on disk.
int Rename(const std::string& from, const std::string& to) {
  return ::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : static_cast<int>(::GetLastError());
}

int Remove(const std::string& path) {
  return ::DeleteFileW(Widen(path).c_str()) ? 0 : static_cast<int>(::GetLastError());
}

int Close(FileHandle handle) {
  return ::CloseHandle(ToHandle(handle)) ? 0 : static_cast<int>(::GetLastError());
}

int Info(FileHandle handle, FileInfo* info) {
  BY_HANDLE_FILE_INFORMATION data;
  if (!::GetFileInformationByHandle(ToHandle(handle), &data)) {
    return static_cast<int>(::GetLastError());
  }
  *info = InfoFrom(data, ::GetFileType(ToHandle(handle)), false);
  return 0;
}

int PathInfo(const std::string& path, bool follow, FileInfo* info) {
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

int Resolve(const std::string& path, std::string* resolved) {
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

int Writable(const std::string&) {
  return 0;  // the read-only attribute is what keeps a file from being written here
}

int CopyMetadata(FileHandle, const std::string& from_path, FileHandle, const std::string& to_path) {
  // Taken and set by name, also while either file is open without sharing: attributes and
  // rights are not among what sharing keeps others from.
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

int Link(const std::string& existing, const std::string& link_path) {
  return ::CreateHardLinkW(Widen(link_path).c_str(), Widen(existing).c_str(), nullptr)
             ? 0
             : static_cast<int>(::GetLastError());
}

int Exchange(const std::string&, const std::string&) {
  return ERROR_NOT_SUPPORTED;  // Windows swaps no two names in one step
}

int Replace(const std::string& target, const std::string& replacement, const std::string& backup) {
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

int SyncFolder(const std::string&) {
  return 0;  // a rename with MOVEFILE_WRITE_THROUGH, or ReplaceFileW, is on disk when it returns
}

int ListFolder(const std::string& folder, std::vector<std::string>* names) {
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

}  // namespace system_calls

// ---- What the system's error codes mean ----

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
    case Fault::kNoSystemCall:
      return ERROR_INVALID_FUNCTION;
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
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return ErrorClass::kMissing;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorClass::kExists;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ErrorClass::kNotSupported;
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrorClass::kNameTooLong;
    case ERROR_ACCESS_DENIED:
      return ErrorClass::kAccessDenied;
    case ERROR_WRITE_PROTECT:
      return ErrorClass::kReadOnlyMedium;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return ErrorClass::kDiskFull;
    default:
      return ErrorClass::kOther;
  }
}

ReplaceStyle SystemReplaceStyle() { return ReplaceStyle::kReplaceClosed; }

std::string SystemErrorText(int error) { return SystemReason(static_cast<DWORD>(error)); }

std::int64_t FileTimeAgo(int seconds) {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return ticks - static_cast<std::int64_t>(seconds) * 10000000;
}

bool ReadOnlyByAttribute() { return true; }

// ---- Our temporary files, for a request to end the process ----

TempFileSection::TempFileSection() { ::EnterCriticalSection(&g_section.lock); }

TempFileSection::~TempFileSection() { ::LeaveCriticalSection(&g_section.lock); }

void NoteTempFile(const std::string& path) {
  TempFileSection section;
  g_noted_temp_files.push_back(path);
}

void ForgetTempFile(const std::string& path) {
  TempFileSection section;
  const auto found = std::find(g_noted_temp_files.begin(), g_noted_temp_files.end(), path);
  if (found != g_noted_temp_files.end()) g_noted_temp_files.erase(found);
}

void HandleTerminationRequests() { ::SetConsoleCtrlHandler(OnControl, TRUE); }

void HoldTerminationRequests() {
  TempFileSection section;
  g_held = true;
}

void ReleaseTerminationRequests() {
  TempFileSection section;
  g_held = false;
  // What was held acts now, as it would have without the hold.
  if (g_pending) EndOnRequest();
}

// ---- Process services ----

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

}  // namespace platform
