// The POSIX (Linux) implementation of platform/os.h.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"

#include "platform/file_calls.h"
#include "platform/temp_file.h"

namespace platform {
namespace {

std::vector<std::string>& StoredArguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

// The kind of trouble an errno value stands for, for the line the user reads.
FailureKind KindOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return FailureKind::kFileMissing;
    case EACCES:
    case EPERM:
      return FailureKind::kAccessDenied;
    case EROFS:
      return FailureKind::kFileReadOnly;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FailureKind::kDiskFull;
    case EWOULDBLOCK:
    case EBUSY:
    case ETXTBSY:
      return FailureKind::kFileInUse;
    default:
      return FailureKind::kUnknown;
  }
}

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw OsError(what + " '" + path + "': " + std::strerror(error), {KindOf(error), path});
}

[[noreturn]] void FailWith(const std::string& message) { throw OsError(message); }

[[noreturn]] void FailInUse(const std::string& path) {
  throw OsError("'" + path + "' is in use by another program", {FailureKind::kFileInUse, path});
}

[[noreturn]] void FailReadOnly(const std::string& verb, const std::string& path) {
  throw OsError(verb + " '" + path + "': the file is read-only",
                {FailureKind::kFileReadOnly, path});
}

FileStamp StampFrom(const FileInfo& info) {
  FileStamp stamp;
  stamp.volume = info.volume;
  stamp.file = info.file;
  stamp.size = info.size;
  stamp.modified = info.modified;
  return stamp;
}

// ---- The file calls, as the table of platform/file_calls.h holds them ----

int SystemOpen(const std::string& path, OpenFor purpose, Share, FileHandle* handle) {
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

int SystemRead(FileHandle handle, std::uint64_t offset, char* data, std::size_t size,
               std::size_t* done) {
  for (;;) {
    const ssize_t n = ::pread(static_cast<int>(handle), data, size, static_cast<off_t>(offset));
    if (n >= 0) {
      *done = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int SystemWrite(FileHandle handle, std::uint64_t offset, const char* data, std::size_t size,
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

int SystemFlush(FileHandle handle) { return ::fsync(static_cast<int>(handle)) == 0 ? 0 : errno; }

int SystemResize(FileHandle handle, std::uint64_t size) {
  return ::ftruncate(static_cast<int>(handle), static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int SystemLock(FileHandle handle, Share share) {
  const int operation = (share == Share::kWithNoOne ? LOCK_EX : LOCK_SH) | LOCK_NB;
  for (;;) {
    if (::flock(static_cast<int>(handle), operation) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

int SystemRename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int SystemRemove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int SystemClose(FileHandle handle) { return ::close(static_cast<int>(handle)) == 0 ? 0 : errno; }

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

int SystemInfo(FileHandle handle, FileInfo* info) {
  struct stat st;
  if (::fstat(static_cast<int>(handle), &st) != 0) return errno;
  *info = InfoFrom(st);
  return 0;
}

int SystemPathInfo(const std::string& path, bool follow, FileInfo* info) {
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return errno;
  *info = InfoFrom(st);
  return 0;
}

int SystemResolve(const std::string& path, std::string* resolved) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return errno;
  *resolved = real;
  std::free(real);
  return 0;
}

int SystemWritable(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The names of the extended attributes of the open file `fd` (each ended by a NUL).
int AttributeNames(int fd, std::vector<char>* names) {
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno;
    names->resize(static_cast<std::size_t>(size));
    if (size == 0) return 0;
    const ssize_t got = ::flistxattr(fd, names->data(), names->size());
    if (got >= 0) {
      names->resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;  // grown meanwhile: ask again
  }
}

// The names of the extended attributes of the file `path` names (each ended by a NUL).
int AttributeNames(const std::string& path, std::vector<char>* names) {
  for (;;) {
    const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
    if (size < 0) return errno;
    names->resize(static_cast<std::size_t>(size));
    if (size == 0) return 0;
    const ssize_t got = ::listxattr(path.c_str(), names->data(), names->size());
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

int SystemCopyMetadata(FileHandle from, const std::string& from_path, FileHandle to,
                       const std::string&) {
  const int out = static_cast<int>(to);
  const int in = static_cast<int>(from);
  if (in < 0 && from_path.empty()) return ::fchmod(out, 0666 & ~CurrentUmask()) == 0 ? 0 : errno;
  struct stat st;
  if ((in >= 0 ? ::fstat(in, &st) : ::stat(from_path.c_str(), &st)) != 0) return errno;
  // Only root may give a file away; an ordinary user's file stays theirs anyway, and may still
  // take the group, where the user belongs to it.
  if (::fchown(out, st.st_uid, st.st_gid) != 0) {
    if (::fchown(out, static_cast<uid_t>(-1), st.st_gid) != 0) { /* keeps the folder's group */
    }
  }
  if (::fchmod(out, st.st_mode & 07777) != 0) return errno;
  // The access control list is an extended attribute too (system.posix_acl_access): copied
  // after the mode, it sets the group bits back to its mask, as the file had them.
  std::vector<char> names;
  const int listed = in >= 0 ? AttributeNames(in, &names) : AttributeNames(from_path, &names);
  if (listed != 0) return listed == ENOTSUP ? 0 : listed;  // the file system keeps none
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
      if (!users && (errno == EPERM || errno == ENOTSUP)) continue;
      return errno;
    }
  }
  return 0;
}

int SystemLink(const std::string& existing, const std::string& link_path) {
  return ::link(existing.c_str(), link_path.c_str()) == 0 ? 0 : errno;
}

int SystemExchange(const std::string& a, const std::string& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
  // A file system that cannot swap (or a kernel without the call) answers EINVAL or ENOSYS.
  return errno == EINVAL || errno == ENOSYS ? EOPNOTSUPP : errno;
}

int SystemReplace(const std::string&, const std::string&, const std::string&) {
  return EOPNOTSUPP;  // composed from a swap or renames here
}

int SystemSyncFolder(const std::string& folder) {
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

int SystemListFolder(const std::string& folder, std::vector<std::string>* names) {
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

const FileCalls& Calls() { return CurrentFileCalls(); }

// Closes `handle` on a path where an error is already on its way.
void CloseQuietly(FileHandle handle) {
  if (handle >= 0) Calls().close(handle);
}

// Reads `handle` from its start to its end.
int ReadToEnd(FileHandle handle, FileBytes* out) {
  // Reading straight into memory sized from the file's length avoids growing it chunk by
  // chunk, which copies a large table many times; the loop still copes with a file that grows
  // or shrinks meanwhile.
  FileInfo info;
  if (const int error = Calls().info(handle, &info)) return error;
  const std::size_t size =
      info.kind == FileInfo::Kind::kRegular ? static_cast<std::size_t>(info.size) : 0;
  out->size = 0;
  out->Reserve(std::max<std::size_t>(size + 1, 65536));
  AdviseLargeBuffer(out->data.get(), out->capacity);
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

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A target that may not be written is left alone: one the process may not write, or one
// without any write permission bit (read-only even for root). Raises OsError naming `shown`.
void CheckReplaceable(const std::string& target, const std::string& shown, const FileInfo& info,
                      const std::string& verb) {
  if (info.kind == FileInfo::Kind::kDirectory) Fail(verb, shown, EISDIR);
  if (info.kind != FileInfo::Kind::kRegular) {
    FailWith(verb + " '" + shown + "': it is not a regular file");
  }
  if (const int error = Calls().writable(target)) Fail(verb, shown, error);
  if (info.read_only) FailReadOnly(verb, shown);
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
      return ENOSPC;
    case Fault::kInUse:
      return EWOULDBLOCK;
    case Fault::kNotSupported:
      return EOPNOTSUPP;
    case Fault::kNameTooLong:
      return ENAMETOOLONG;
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
    default:
      return ErrorClass::kOther;
  }
}

ReplaceStyle SystemReplaceStyle() { return ReplaceStyle::kSwapOrRename; }

std::string SystemErrorText(int error) { return std::strerror(error); }

void ThrowSystemError(const std::string& what, const std::string& path, int error) {
  Fail(what, path, error);
}

namespace {

// Opens an existing file through the file calls, without waiting on a named pipe. Returns the
// handle or -1 with `*error` set.
FileHandle OpenExisting(const std::string& path, OpenFor purpose, int* error) {
  FileHandle handle = -1;
  *error = Calls().open(path, purpose, Share::kWithOthers, &handle);
  return *error == 0 ? handle : -1;
}

}  // namespace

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

namespace {

sigset_t TerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

void HoldTerminationRequests() {
  const sigset_t signals = TerminationSignals();
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
}

void ReleaseTerminationRequests() {
  const sigset_t signals = TerminationSignals();
  ::sigprocmask(SIG_UNBLOCK, &signals, nullptr);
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
  if (path.empty()) Fail("cannot tell the directory of the program", "/proc/self/exe", errno);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    FailWith("cannot tell the directory of the program: '" + path + "' is not absolute");
  }
  return path.substr(0, slash + 1);
}

char PathSeparator() { return '/'; }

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
  FileInfo info;
  if (Calls().path_info(path, true, &info) != 0) return std::nullopt;
  return StampFrom(info);
}

void RequireReplaceable(const std::string& path) {
  const std::string target = ResolveForReplace(path, "cannot write");
  FileInfo info;
  if (const int error = Calls().path_info(target, true, &info)) {
    if (error == ENOENT) return;
    Fail("cannot write", path, error);
  }
  CheckReplaceable(target, path, info, "cannot write");
}

namespace {

// How old a temporary file must be before a later run takes it for a leftover: a run that is
// still writing it holds it locked anyway; the age also covers the moment between its creation
// and its lock.
constexpr std::time_t kLeftoverAgeSeconds = 60;

bool IsTempFileName(const std::string& name) {
  const std::size_t prefix = sizeof kTempFilePrefix - 1;
  const std::size_t suffix = sizeof kTempFileSuffix - 1;
  return name.size() > prefix + suffix && name.compare(0, prefix, kTempFilePrefix) == 0 &&
         name.compare(name.size() - suffix, suffix, kTempFileSuffix) == 0;
}

void RemoveLeftoversIn(const std::string& directory) {
  std::vector<std::string> names;
  if (Calls().list_folder(directory, &names) != 0) return;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) * 1000000000;
  for (const std::string& name : names) {
    if (!IsTempFileName(name)) continue;
    const std::string path = directory + "/" + name;
    FileInfo named;
    if (Calls().path_info(path, false, &named) != 0) continue;
    if (named.kind != FileInfo::Kind::kRegular) continue;
    if (named.modified > now - std::int64_t{kLeftoverAgeSeconds} * 1000000000) continue;
    int error = 0;
    const FileHandle handle = OpenExisting(path, OpenFor::kReading, &error);
    if (handle < 0) continue;
    // Held by a run that is still writing it: not a leftover. The identity check makes sure the
    // file locked is the one examined, not something put under its name meanwhile.
    FileInfo locked;
    if (Calls().lock(handle, Share::kWithNoOne) == 0 && Calls().info(handle, &locked) == 0 &&
        locked.volume == named.volume && locked.file == named.file) {
      Calls().remove(path);
    }
    Calls().close(handle);
  }
}

}  // namespace

void RemoveLeftoverTempFiles(const std::vector<std::string>& files) {
  std::vector<std::string> done;
  for (const std::string& file : files) {
    std::string directory;
    try {
      directory = DirectoryOf(ResolveForReplace(file, "cannot write"));
    } catch (const OsError&) {
      continue;  // what cannot be examined is left alone
    }
    if (std::find(done.begin(), done.end(), directory) != done.end()) continue;
    done.push_back(directory);
    RemoveLeftoversIn(directory);
  }
}

std::string ReadWholeFile(const std::string& path) {
  int error = 0;
  const FileHandle handle = OpenExisting(path, OpenFor::kReading, &error);
  if (handle < 0) Fail("cannot open", path, error);
  FileInfo info;
  if ((error = Calls().info(handle, &info)) != 0) {
    CloseQuietly(handle);
    Fail("cannot read", path, error);
  }
  if (info.kind == FileInfo::Kind::kDirectory) {
    CloseQuietly(handle);
    Fail("cannot read", path, EISDIR);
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

LockedFile::LockedFile(const std::string& path, Sharing sharing) : path_(path), sharing_(sharing) {
  const Share share = sharing == Sharing::kExclusive ? Share::kWithNoOne : Share::kWithOthers;
  // The loop catches a replacement of the file between our open and our lock (another
  // LockedFile's ReplaceContents): the lock must be on the file that the path names.
  for (int attempt = 0;; ++attempt) {
    read_only_ = sharing == Sharing::kReading;
    int error = 0;
    FileHandle handle =
        OpenExisting(path, read_only_ ? OpenFor::kReading : OpenFor::kWriting, &error);
    if (handle < 0 && !read_only_ && (error == EACCES || error == EROFS || error == EPERM)) {
      handle = OpenExisting(path, OpenFor::kReading, &error);
      read_only_ = true;
    }
    if (handle < 0) Fail("cannot open", path, error);

    FileInfo info;
    if ((error = Calls().info(handle, &info)) != 0) {
      CloseQuietly(handle);
      Fail("cannot open", path, error);
    }
    if (info.kind == FileInfo::Kind::kDirectory) {
      CloseQuietly(handle);
      Fail("cannot open", path, EISDIR);
    }
    if (info.kind != FileInfo::Kind::kRegular) {
      CloseQuietly(handle);
      FailWith("cannot open '" + path + "': it is not a regular file");
    }
    // A file without any write permission bit is read-only, even for root.
    if (info.read_only) read_only_ = true;

    error = Calls().lock(handle, share);
    if (error != 0) {
      CloseQuietly(handle);
      if (error == EWOULDBLOCK) FailInUse(path);
      Fail("cannot lock", path, error);
    }

    FileInfo now;
    if (Calls().path_info(path, true, &now) == 0 && now.volume == info.volume &&
        now.file == info.file) {
      handle_ = handle;
      stamp_ = StampFrom(info);
      return;
    }
    CloseQuietly(handle);
    if (attempt >= 10) FailInUse(path);
  }
}

LockedFile::~LockedFile() {
  CloseQuietly(handle_);  // closing releases the lock
}

FileBytes LockedFile::ReadAllBytes(Digest digest) {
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

  // The new file is locked from its creation and takes this object's kind of lock before it is
  // renamed over the path, so the file under the path is held at every moment.
  const std::string target = ResolveForReplace(path_, "cannot write");
  TempFile temp = TempFile::Beside(target, path_);
  const Share share = sharing_ == Sharing::kExclusive ? Share::kWithNoOne : Share::kWithOthers;
  WriteAndPutInPlace(temp, target, path_, pieces, handle_, path_, [&] {
    if (const int error = Calls().lock(temp.handle(), share)) {
      Fail("cannot lock a temporary file beside", path_, error);
    }
  });
  // The old file (now unnamed) is let go.
  CloseQuietly(handle_);
  handle_ = temp.Release();
}

}  // namespace platform
