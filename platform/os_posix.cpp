// The POSIX (Linux) source of the platform layer: the file calls of the table
// (platform/file_calls.h), what the system's error codes mean, locking, and the process services
// of platform/os.h. Everything composed of file calls lives in file_routines.cpp and replace.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_calls.h"
#include "platform/file_routines.h"
#include "platform/os.h"

namespace platform {
namespace {

std::vector<std::string>& StoredArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

FileInfo InfoFrom(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = FileInfo::Kind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileInfo::Kind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = FileInfo::Kind::kLink;
  }
  info.volume = static_cast<std::uint64_t>(st.st_dev);
  info.file = static_cast<std::uint64_t>(st.st_ino);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  return info;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// True for the answers of a file system that does not keep what a metadata call sets (FAT or a
// share through FUSE answers ENOSYS, others ENOTSUP): the new file then has what every file there
// has, and so had the file it replaces.
bool NotKept(int error) { return error == ENOSYS || error == ENOTSUP; }

// Gives the open file `fd` the permissions `mode`. A file system that keeps no modes, or one that
// refuses the call (EPERM) where the file has that mode already, is no failure: nothing would
// change.
int SetMode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) == 0) return 0;
  const int error = errno;
  if (NotKept(error)) return 0;
  struct stat now;
  if (error == EPERM && ::fstat(fd, &now) == 0 && (now.st_mode & 07777) == mode) return 0;
  return error;
}

// The names of the extended attributes of the open file `fd`, or of `path` where `fd` is -1
// (each ended by a NUL).
int AttributeNames(int fd, const std::string& path, std::vector<char>* names) {
  for (;;) {
    const ssize_t size =
        fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::listxattr(path.c_str(), nullptr, 0);
    if (size < 0) return errno;
    names->resize(static_cast<std::size_t>(size));
    if (size == 0) return 0;
    const ssize_t got = fd >= 0 ? ::flistxattr(fd, names->data(), names->size())
                                : ::listxattr(path.c_str(), names->data(), names->size());
    if (got >= 0) {
      names->resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;  // grown meanwhile: ask again
  }
}

// Reads the extended attribute `name` of the open file `fd`, or of `path` where `fd` is -1.
ssize_t GetAttribute(int fd, const std::string& path, const char* name, void* value,
                     std::size_t size) {
  return fd >= 0 ? ::fgetxattr(fd, name, value, size) : ::getxattr(path.c_str(), name, value, size);
}

// ---- Requests to end the process ----

sigset_t TerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, signal);
  return signals;
}

void BlockTerminationSignals() {
  const sigset_t signals = TerminationSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void UnblockTerminationSignals() {
  const sigset_t signals = TerminationSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

// Changed only while the termination signals are blocked, so that the handler, which runs only
// while they are not, never finds them half changed.
// Made before main(), so that the handler never makes it.
std::vector<std::string> g_noted_temp_files;
int g_section_depth = 0;
bool g_held = false;

void OnTerminationRequest(int signal) {
  // unlink() may be called from a handler; the list is not being changed (see above).
  for (const std::string& path : g_noted_temp_files) ::unlink(path.c_str());
  // Then the request does what it would have done: ends the process, as by that signal.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal);
}

}  // namespace

// ---- The file calls, as the table of platform/file_calls.h holds them ----

namespace system_calls {

int Open(const std::string& path, OpenFor purpose, Share, FileHandle* handle) {
  // An existing file is opened without waiting: opening a named pipe for reading would block
  // until some program writes to it. The caller checks the kind of file it got; for a regular
  // file the flag is taken off again, so reads and writes behave as usual.
  int flags = O_CLOEXEC;
  switch (purpose) {
    case OpenFor::kReading:
    case OpenFor::kReplacing:
      flags |= O_RDONLY | O_NONBLOCK;
      break;
    case OpenFor::kWriting:
      flags |= O_RDWR | O_NONBLOCK;
      break;
    case OpenFor::kCreating:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  if ((flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *handle = fd;
  return 0;
}

int Read(FileHandle handle, std::uint64_t offset, char* data, std::size_t size, std::size_t* done) {
  for (;;) {
    const ssize_t n = ::pread(static_cast<int>(handle), data, size, static_cast<off_t>(offset));
    if (n >= 0) {
      *done = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int Write(FileHandle handle, std::uint64_t offset, const char* data, std::size_t size,
          std::size_t* done) {
  for (;;) {
    const ssize_t n = ::pwrite(static_cast<int>(handle), data, size, static_cast<off_t>(offset));
    if (n >= 0) {
      *done = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int Flush(FileHandle handle) { return ::fsync(static_cast<int>(handle)) == 0 ? 0 : errno; }

int Resize(FileHandle handle, std::uint64_t size) {
  return ::ftruncate(static_cast<int>(handle), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int Lock(FileHandle handle, Share share) {
  const int operation = (share == Share::kWithNoOne ? LOCK_EX : LOCK_SH) | LOCK_NB;
  for (;;) {
    if (::flock(static_cast<int>(handle), operation) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int Remove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int Close(FileHandle handle) { return ::close(static_cast<int>(handle)) == 0 ? 0 : errno; }

int Info(FileHandle handle, FileInfo* info) {
  struct stat st;
  if (::fstat(static_cast<int>(handle), &st) != 0) return errno;
  *info = InfoFrom(st);
  return 0;
}

int PathInfo(const std::string& path, bool follow, FileInfo* info) {
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
  *info = InfoFrom(st);
  return 0;
}

int Resolve(const std::string& path, std::string* resolved) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return errno;
  *resolved = real;
  std::free(real);
  return 0;
}

int Writable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0 ? 0 : errno; }

int CopyMetadata(FileHandle from, const std::string& from_path, FileHandle to, const std::string&) {
  const int out = static_cast<int>(to);
  const int in = static_cast<int>(from);
  if (in < 0 && from_path.empty()) return SetMode(out, 0666 & ~CurrentUmask());
  struct stat st;
  if ((in >= 0 ? ::fstat(in, &st) : ::stat(from_path.c_str(), &st)) != 0) return errno;
  // Only root may give a file away; an ordinary user's file stays theirs anyway, and may still
  // take the group, where the user belongs to it.
  if (::fchown(out, st.st_uid, st.st_gid) != 0) {
    if (::fchown(out, static_cast<uid_t>(-1), st.st_gid) != 0) { /* keeps the folder's group */
    }
  }
  if (const int error = SetMode(out, st.st_mode & 07777)) return error;
  // The access control list is an extended attribute too (system.posix_acl_access): copied
  // after the mode, it sets the group bits back to its mask, as the file had them.
  std::vector<char> names;
  if (const int listed = AttributeNames(in, from_path, &names)) {
    return NotKept(listed) ? 0 : listed;  // the file system keeps none
  }
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    const ssize_t size = GetAttribute(in, from_path, name, nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return errno;
    }
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = GetAttribute(in, from_path, name, value.data(), value.size());
    if (got < 0) return errno;
    if (::fsetxattr(out, name, value.data(), static_cast<std::size_t>(got), 0) != 0) {
      // Attributes of the system's own (security labels, trusted data) only a privileged
      // process may set; the new file then has what any new file there gets.
      const bool users =
          std::strncmp(name, "user.", 5) == 0 || std::strncmp(name, "system.posix_acl", 16) == 0;
      if (NotKept(errno) || (!users && errno == EPERM)) continue;
      return errno;
    }
  }
  return 0;
}

int Link(const std::string& existing, const std::string& link_path) {
  return ::link(existing.c_str(), link_path.c_str()) == 0 ? 0 : errno;
}

int Exchange(const std::string& a, const std::string& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
  // A file system that cannot swap (or a kernel without the call) answers EINVAL or ENOSYS.
  return errno == EINVAL || errno == ENOSYS ? EOPNOTSUPP : errno;
}

int Replace(const std::string&, const std::string&, const std::string&) {
  return EOPNOTSUPP;  // composed from a swap or renames here
}

int SyncFolder(const std::string& folder) {
  std::string path = folder.empty() ? std::string(".") : folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

int ListFolder(const std::string& folder, std::vector<std::string>* names) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return errno;
  names->clear();
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  ::closedir(listing);
  return 0;
}

}  // namespace system_calls

// ---- What the system's error codes mean ----

int ErrorCodeOf(Fault fault) {
  switch (fault) {
    case Fault::kDiskFull:
      return ENOSPC;
    case Fault::kInUse:
      return EWOULDBLOCK;
    case Fault::kNotSupported:
      return EOPNOTSUPP;
    case Fault::kNameTooLong:
      return ENAMETOOLONG;
    case Fault::kNoSystemCall:
      return ENOSYS;
    case Fault::kIoError:
      break;
  }
  return EIO;
}

ErrorClass ClassOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ErrorClass::kMissing;
    case EEXIST:
      return ErrorClass::kExists;
    case EWOULDBLOCK:
    case EBUSY:
    case ETXTBSY:
      return ErrorClass::kInUse;
    case EOPNOTSUPP:
    case ENOSYS:
      return ErrorClass::kNotSupported;
    case ENAMETOOLONG:
      return ErrorClass::kNameTooLong;
    case EACCES:
    case EPERM:
      return ErrorClass::kAccessDenied;
    case EROFS:
      return ErrorClass::kReadOnlyMedium;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ErrorClass::kDiskFull;
    case EISDIR:
      return ErrorClass::kIsFolder;
    default:
      return ErrorClass::kOther;
  }
}

ReplaceStyle SystemReplaceStyle() { return ReplaceStyle::kSwapOrRename; }

std::string SystemErrorText(int error) { return std::strerror(error); }

std::int64_t FileTimeAgo(int seconds) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<std::int64_t>(now.tv_sec) - seconds) * 1000000000 + now.tv_nsec;
}

bool ReadOnlyByAttribute() { return false; }

// ---- Our temporary files, for a request to end the process ----

TempFileSection::TempFileSection() {
  BlockTerminationSignals();
  ++g_section_depth;
}

TempFileSection::~TempFileSection() {
  if (--g_section_depth == 0 && !g_held) UnblockTerminationSignals();
}

void NoteTempFile(const std::string& path) {
  TempFileSection section;
  g_noted_temp_files.push_back(path);
}

void ForgetTempFile(const std::string& path) {
  TempFileSection section;
  std::vector<std::string>& noted = g_noted_temp_files;
  const auto found = std::find(noted.begin(), noted.end(), path);
  if (found != noted.end()) noted.erase(found);
}

void HandleTerminationRequests() {
  struct sigaction action {};
  action.sa_handler = OnTerminationRequest;
  action.sa_mask = TerminationSignals();  // one request at a time
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction current {};
    // A signal the process was started ignoring (nohup, a background job) stays ignored.
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

void HoldTerminationRequests() {
  BlockTerminationSignals();
  g_held = true;
}

void ReleaseTerminationRequests() {
  g_held = false;
  if (g_section_depth == 0) UnblockTerminationSignals();
}

// ---- Process services ----

void ShowMessageBox(const std::string& caption, const std::string& text, BoxIcon) {
  std::fwrite(caption.data(), 1, caption.size(), stderr);
  std::fputc('\n', stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void WriteStandardOutputText(const std::string& text) {
  // POSIX streams do not translate line ends, so do what a text-mode stream does elsewhere.
  std::string translated;
  translated.reserve(text.size() + 4);
  for (char c : text) {
    if (c == '\n') translated.push_back('\r');
    translated.push_back(c);
  }
  std::fwrite(translated.data(), 1, translated.size(), stdout);
  std::fflush(stdout);
}

void WriteErrorLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void Beep() {
  std::fputc('\a', stderr);
  std::fflush(stderr);
}

void RaisePriority() {
  // Only root may lower the nice value; otherwise this fails, which is fine.
  if (::setpriority(PRIO_PROCESS, 0, -10) != 0) { /* ignored: only a hint */
  }
}

void PrepareStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one, as the ones below it are open.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

void IgnoreFileSizeSignal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

void StopHereForTests(const char* moment) {
  const char* wanted = std::getenv("ZUVREX_TEST_STOP_AT");
  if (wanted != nullptr && std::strcmp(wanted, moment) == 0) ::raise(SIGSTOP);
}

void InitCommandLine(int argc, char** argv) {
  std::vector<std::string>& arguments = StoredArguments();
  arguments.clear();
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    arguments.emplace_back(argv[i]);
  }
}

std::string RawCommandLine() {
  const std::vector<std::string>& arguments = StoredArguments();
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (i > 0) line += ' ';
    if (argument.empty() || argument.find_first_of(" \t") != std::string::npos) {
      line += '"' + argument + '"';
    } else {
      line += argument;
    }
  }
  return line;
}

std::vector<std::string> Arguments() { return StoredArguments(); }

std::string ExecutableDirectory() {
  std::string path;
  std::vector<char> buffer(PATH_MAX + 1);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) break;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      path.assign(buffer.data(), static_cast<std::size_t>(n));
      break;
    }
    buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
  }
  // Linux names the running program in /proc; the tool is not built for systems without it.
  if (path.empty()) {
    ThrowSystemError("cannot tell the directory of the program", "/proc/self/exe", errno);
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    FailWith("cannot tell the directory of the program: '" + path + "' is not absolute");
  }
  return path.substr(0, slash + 1);
}

char PathSeparator() { return '/'; }

void AdviseLargeBuffer(void* data, std::size_t size) {
  // A table of a hundred megabytes otherwise costs some 25,000 page faults, which take longer
  // than reading the file; a kernel without transparent huge pages ignores the advice.
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kWorthIt = std::size_t{4} << 20;
  if (data == nullptr || size < kWorthIt) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

LocalTime Now() {
  const std::time_t now = std::time(nullptr);
  struct tm parts {};
  ::localtime_r(&now, &parts);
  LocalTime local;
  local.year = parts.tm_year + 1900;
  local.month = parts.tm_mon + 1;
  local.day = parts.tm_mday;
  local.hour = parts.tm_hour;
  local.minute = parts.tm_min;
  local.second = parts.tm_sec;
  return local;
}

}  // namespace platform
