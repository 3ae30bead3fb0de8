// The POSIX (Linux) implementation of platform/os.h.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"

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

// Closes `fd` and keeps errno as it was (for cleanup on an error path).
void CloseQuietly(int fd) {
  const int saved = errno;
  if (fd >= 0) ::close(fd);
  errno = saved;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens an existing file without waiting: opening a named pipe for reading would block until
// some program writes to it. The caller checks the kind of file it got; for a regular file the
// flag is taken off again, so reads and writes behave as usual.
int OpenWithoutWaiting(const char* path, int flags) {
  const int fd = OpenRetrying(path, flags | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

FileStamp StampFrom(const struct stat& info) {
  FileStamp stamp;
  stamp.volume = static_cast<std::uint64_t>(info.st_dev);
  stamp.file = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.modified =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return stamp;
}

// Writes all of `bytes` to `fd`; returns 0 or the errno of the failure.
int WriteAll(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress; never loop forever
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Reads `fd` from `offset` (or from its current position when offset < 0) to its end.
int ReadToEnd(int fd, std::string* out, off_t offset) {
  // Reading straight into a string sized from the file's length avoids growing it chunk by
  // chunk, which copies a large table many times; the loop still copes with a file that grows
  // or shrinks meanwhile.
  struct stat info;
  std::size_t size = 0;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    size = static_cast<std::size_t>(info.st_size);
  }
  const std::size_t initial = std::max<std::size_t>(size + 1, 65536);
  out->reserve(initial);
  AdviseLargeBuffer(out->data(), initial);
  out->resize(initial);
  std::size_t filled = 0;
  for (;;) {
    if (filled == out->size()) out->resize(out->size() * 2);
    const std::size_t room = out->size() - filled;
    const ssize_t n = offset >= 0 ? ::pread(fd, out->data() + filled, room, offset)
                                  : ::read(fd, out->data() + filled, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      out->clear();
      return errno;
    }
    if (n == 0) {
      out->resize(filled);
      return 0;
    }
    filled += static_cast<std::size_t>(n);
    if (offset >= 0) offset += n;
  }
}

int FlockRetrying(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result < 0 && errno == EINTR);
  return result;
}

// True when no one (owner, group, others) has the write permission bit: such a file is treated
// as read-only even for a process that could write it anyway (root).
bool HasNoWriteBits(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// A symbolic link is replaced by replacing the file it points to, not the link itself.
std::string ResolveForReplace(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      std::string resolved = real;
      std::free(real);
      return resolved;
    }
  }
  return path;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The random part of a temporary file's name, as mkstemps() fills it in.
constexpr char kTempRandomPart[] = ".XXXXXX";

// The name pattern of a temporary file for `name` in `directory` (ending in '/').
std::string TempPatternIn(const std::string& directory, const std::string& name) {
  return directory + kTempFilePrefix + name + kTempRandomPart + kTempFileSuffix;
}

// The name pattern of a temporary file beside `path`.
std::string TempPatternFor(const std::string& path) {
  return TempPatternIn(DirectoryOf(path) + "/", BaseNameOf(path));
}

// Creates a temporary file from `*pattern` (rewritten to the actual name) and locks it, so that
// no other run removes it as a leftover while it is being written. Returns the descriptor or -1
// with errno set (the file is then gone again).
int MakeTemp(std::string* pattern) {
  std::vector<char> name(pattern->begin(), pattern->end());
  name.push_back('\0');
  const int suffix_length = static_cast<int>(sizeof kTempFileSuffix - 1);
  const int fd = ::mkstemps(name.data(), suffix_length);
  if (fd < 0) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (FlockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(name.data());
    errno = error;
    return -1;
  }
  *pattern = name.data();
  return fd;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Flushes the directory entry of a rename to disk. A failure here is not worth an error:
// the rename itself has happened.
void SyncDirectory(const std::string& directory) {
  const int fd = OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// How long ReplaceFileWithCopy waits for another program's lock on its target: 20 x 50 ms.
constexpr int kLockAttempts = 20;
constexpr useconds_t kLockPauseMicroseconds = 50000;

// Fills the temporary file `fd` with `pieces`, flushes it to disk and gives it `mode` and, where
// the process may, the owner in `owner`. Returns 0 or an errno, with `*step` naming the step
// that failed.
int FillTemp(int fd, const std::vector<std::string_view>& pieces, mode_t mode,
             const struct stat* owner, const char** step) {
  for (const std::string_view piece : pieces) {
    if (const int error = WriteAll(fd, piece)) {
      *step = "cannot write";
      return error;
    }
  }
  if (::fsync(fd) != 0) {
    *step = "cannot write";
    return errno;
  }
  if (owner != nullptr) {
    // Keeps the owner when the process may (root); an ordinary user's file stays theirs anyway.
    if (::fchown(fd, owner->st_uid, owner->st_gid) != 0) { /* not allowed: keep ours */
    }
  }
  if (::fchmod(fd, mode) != 0) {
    *step = "cannot set the permissions of";
    return errno;
  }
  return 0;
}

// Writes `pieces` into a new temporary file beside `target` and renames it over `target`, so
// that `target` is always either its old content or the complete new one. `existing` (the
// target's stat, or null for a new file) gives the mode and owner to keep. `before_rename`, when
// given, is called once the new file is complete, just before the rename, and may raise to stop
// it. On failure the temporary file is removed and OsError (or what `before_rename` raised) names
// `shown`.
void WriteBesideAndRename(const std::string& target, const std::string& shown,
                          const std::vector<std::string_view>& pieces, const struct stat* existing,
                          const std::function<void()>& before_rename = nullptr) {
  std::string temp = TempPatternFor(target);
  const int fd = MakeTemp(&temp);
  if (fd < 0) Fail("cannot create a temporary file beside", shown, errno);
  const mode_t mode = existing != nullptr ? (existing->st_mode & 07777) : (0666 & ~CurrentUmask());
  const char* step = "cannot write";
  int error = FillTemp(fd, pieces, mode, existing, &step);
  if (error == 0 && before_rename) {
    try {
      before_rename();
    } catch (...) {
      CloseQuietly(fd);
      ::unlink(temp.c_str());
      throw;
    }
  }
  // Closed only after the rename: until then the lock keeps other runs from removing the file.
  // The content is on disk already (FillTemp flushed it), so closing cannot lose any of it.
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
    step = "cannot replace";
    error = errno;
  }
  CloseQuietly(fd);
  if (error != 0) {
    ::unlink(temp.c_str());
    Fail(step, shown, error);
  }
  SyncDirectory(DirectoryOf(target));
}

// A target that may not be written is left alone: one the process may not write, or one
// without any write permission bit (read-only even for root). Raises OsError naming `shown`.
void CheckReplaceable(const std::string& target, const std::string& shown, const struct stat& info,
                      const std::string& verb) {
  if (S_ISDIR(info.st_mode)) Fail(verb, shown, EISDIR);
  if (!S_ISREG(info.st_mode)) FailWith(verb + " '" + shown + "': it is not a regular file");
  if (::access(target.c_str(), W_OK) != 0) Fail(verb, shown, errno);
  if (HasNoWriteBits(info.st_mode)) FailReadOnly(verb, shown);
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
  if (path.empty()) {
    // No /proc: resolve argument 0 as the shell did (a name without '/' came from PATH).
    const std::vector<std::string>& arguments = StoredArguments();
    if (arguments.empty() || arguments[0].empty()) {
      FailWith("cannot tell the directory of the program: its path is unknown");
    }
    std::string candidate = arguments[0];
    if (candidate.find('/') == std::string::npos) {
      const char* search = std::getenv("PATH");
      std::string directories = search ? search : "";
      std::size_t start = 0;
      candidate.clear();
      while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos) end = directories.size();
        std::string directory = directories.substr(start, end - start);
        if (directory.empty()) directory = ".";
        const std::string full = directory + "/" + arguments[0];
        if (::access(full.c_str(), X_OK) == 0) {
          candidate = full;
          break;
        }
        start = end + 1;
      }
      if (candidate.empty()) {
        FailWith("cannot tell the directory of the program: '" + arguments[0] +
                 "' is not found in PATH");
      }
    }
    char* real = ::realpath(candidate.c_str(), nullptr);
    if (real == nullptr) Fail("cannot tell the directory of the program", candidate, errno);
    path = real;
    std::free(real);
  }
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    FailWith("cannot tell the directory of the program: '" + path + "' is not absolute");
  }
  return path.substr(0, slash + 1);
}

char PathSeparator() { return '/'; }

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

FileKind KindOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? FileKind::kMissing : FileKind::kOther;
  }
  return S_ISREG(st.st_mode) ? FileKind::kRegular : FileKind::kOther;
}

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return StampFrom(st);
}

void RequireReplaceable(const std::string& path) {
  const std::string target = ResolveForReplace(path);
  struct stat info;
  if (::stat(target.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    Fail("cannot write", path, errno);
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
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> names;
  while (const struct dirent* entry = ::readdir(listing)) {
    if (IsTempFileName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) continue;
    if (named.st_mtim.tv_sec > now - kLeftoverAgeSeconds) continue;
    const int fd = OpenWithoutWaiting(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) continue;
    // Held by a run that is still writing it: not a leftover.
    struct stat locked;
    if (FlockRetrying(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &locked) == 0 &&
        locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

}  // namespace

void RemoveLeftoverTempFiles(const std::vector<std::string>& files) {
  std::vector<std::string> done;
  for (const std::string& file : files) {
    const std::string directory = DirectoryOf(ResolveForReplace(file));
    if (std::find(done.begin(), done.end(), directory) != done.end()) continue;
    done.push_back(directory);
    RemoveLeftoversIn(directory);
  }
}

PendingFile::PendingFile(const std::string& directory, const std::string& name) {
  std::string temp = TempPatternIn(directory, name);
  const int fd = MakeTemp(&temp);
  if (fd < 0) Fail("cannot create a temporary file in", directory, errno);
  temp_path_ = temp;
  handle_ = fd;
}

PendingFile::~PendingFile() {
  if (!finished_) ::unlink(temp_path_.c_str());  // while still locked
  ::close(static_cast<int>(handle_));
}

void PendingFile::Append(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  if (::lseek(fd, static_cast<off_t>(size_), SEEK_SET) < 0) Fail("cannot write", temp_path_, errno);
  if (const int error = WriteAll(fd, bytes)) Fail("cannot write", temp_path_, error);
  size_ += bytes.size();
}

void PendingFile::Reserve(std::size_t size) {
  const int fd = static_cast<int>(handle_);
  if (::lseek(fd, static_cast<off_t>(size_), SEEK_SET) < 0) Fail("cannot write", temp_path_, errno);
  if (const int error = WriteAll(fd, std::string(size, ' '))) {
    Fail("cannot write", temp_path_, error);
  }
  if (::fsync(fd) != 0) Fail("cannot write", temp_path_, errno);
}

void PendingFile::Finish(std::string_view bytes, const std::string& path) {
  const int fd = static_cast<int>(handle_);
  // Writing over the reserved room and cutting the file after the last byte takes no new room.
  if (::lseek(fd, static_cast<off_t>(size_), SEEK_SET) < 0) Fail("cannot write", temp_path_, errno);
  if (const int error = WriteAll(fd, bytes)) Fail("cannot write", temp_path_, error);
  size_ += bytes.size();
  if (::ftruncate(fd, static_cast<off_t>(size_)) != 0) Fail("cannot write", temp_path_, errno);
  struct stat existing;
  const mode_t mode = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                          ? (existing.st_mode & 07777)
                          : (0666 & ~CurrentUmask());
  if (::fchmod(fd, mode) != 0) Fail("cannot set the permissions of", temp_path_, errno);
  if (::fsync(fd) != 0) Fail("cannot write", temp_path_, errno);
  if (::rename(temp_path_.c_str(), path.c_str()) != 0) Fail("cannot write", path, errno);
  finished_ = true;
  SyncDirectory(DirectoryOf(path));
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  WriteWholeFile(path, std::vector<std::string_view>{bytes});
}

void WriteWholeFile(const std::string& path, const std::vector<std::string_view>& pieces) {
  const std::string target = ResolveForReplace(path);
  struct stat info;
  const bool exists = ::stat(target.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) Fail("cannot write", path, errno);
  if (exists) CheckReplaceable(target, path, info, "cannot write");
  WriteBesideAndRename(target, path, pieces, exists ? &info : nullptr);
}

std::string ReadWholeFile(const std::string& path) {
  const int fd = OpenWithoutWaiting(path.c_str(), O_RDONLY);
  if (fd < 0) Fail("cannot open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    CloseQuietly(fd);
    Fail("cannot read", path, error);
  }
  if (S_ISDIR(st.st_mode)) {
    CloseQuietly(fd);
    Fail("cannot read", path, EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    CloseQuietly(fd);
    FailWith("cannot read '" + path + "': it is not a regular file");
  }
  std::string content;
  if (st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  if (const int error = ReadToEnd(fd, &content, -1)) {
    CloseQuietly(fd);
    Fail("cannot read", path, error);
  }
  ::close(fd);  // read-only: nothing can be lost here
  return content;
}

void ReplaceFileWithCopy(const std::string& source, const std::string& given_target,
                         const std::optional<FileStamp>& expected) {
  const std::string target = ResolveForReplace(given_target);
  struct stat target_stat;
  const bool target_exists = ::stat(target.c_str(), &target_stat) == 0;
  if (!target_exists && errno != ENOENT) Fail("cannot replace", given_target, errno);
  if (!target_exists && expected) {
    throw FileChangedError("cannot replace '" + given_target +
                           "': it is gone; another program has moved or deleted it");
  }
  if (target_exists) CheckReplaceable(target, given_target, target_stat, "cannot replace");

  // A program that holds the target open under a lock (a reader of the old report, another
  // run of the tool) keeps it: the target is replaced only while no one else locks it, and
  // the lock taken here is held until the new file has taken its place. A lock held only for
  // a moment (another run reading the same report before it gives up) is waited out briefly.
  int held = -1;
  if (target_exists) {
    held = OpenWithoutWaiting(target.c_str(), O_RDONLY);
    if (held < 0) Fail("cannot replace", given_target, errno);
    for (int attempt = 1;; ++attempt) {
      if (FlockRetrying(held, LOCK_EX | LOCK_NB) == 0) break;
      const int error = errno;
      if (error == EWOULDBLOCK && attempt < kLockAttempts) {
        ::usleep(kLockPauseMicroseconds);
        continue;
      }
      CloseQuietly(held);
      if (error == EWOULDBLOCK) FailInUse(given_target);
      Fail("cannot lock", given_target, error);
    }
  }

  // With a stamp, the file under the lock must still be the one that was read: the path must
  // still name the file that is locked, and that file must have kept its size and time. Checked
  // before the copy is written and again just before it is renamed into place.
  const auto require_expected = [&] {
    if (!expected) return;
    struct stat locked;
    struct stat named;
    if (::fstat(held, &locked) != 0) Fail("cannot replace", given_target, errno);
    const bool still_named = ::stat(target.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
                             named.st_ino == locked.st_ino;
    if (!still_named || StampFrom(locked) != *expected) {
      throw FileChangedError("cannot replace '" + given_target +
                             "': it is no longer the file that was read; another program has "
                             "replaced or changed it");
    }
  };
  try {
    require_expected();
    const std::string content = ReadWholeFile(source);
    WriteBesideAndRename(target, given_target, {content}, target_exists ? &target_stat : nullptr,
                         require_expected);
  } catch (...) {
    CloseQuietly(held);
    throw;
  }
  CloseQuietly(held);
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
  const int operation = (sharing == Sharing::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  // The loop catches a replacement of the file between our open and our lock (another
  // LockedFile's ReplaceContents): the lock must be on the file that the path names.
  for (int attempt = 0;; ++attempt) {
    read_only_ = sharing == Sharing::kReading;
    int fd = OpenWithoutWaiting(path.c_str(), read_only_ ? O_RDONLY : O_RDWR);
    if (fd < 0 && !read_only_ && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      fd = OpenWithoutWaiting(path.c_str(), O_RDONLY);
      read_only_ = true;
    }
    if (fd < 0) Fail("cannot open", path, errno);

    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      CloseQuietly(fd);
      Fail("cannot open", path, error);
    }
    if (S_ISDIR(st.st_mode)) {
      CloseQuietly(fd);
      Fail("cannot open", path, EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
      CloseQuietly(fd);
      FailWith("cannot open '" + path + "': it is not a regular file");
    }
    if (HasNoWriteBits(st.st_mode)) read_only_ = true;

    if (FlockRetrying(fd, operation) != 0) {
      const int error = errno;
      CloseQuietly(fd);
      if (error == EWOULDBLOCK) FailInUse(path);
      Fail("cannot lock", path, error);
    }

    struct stat now;
    if (::stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      handle_ = fd;
      stamp_ = StampFrom(st);
      return;
    }
    CloseQuietly(fd);
    if (attempt >= 10) FailInUse(path);
  }
}

LockedFile::~LockedFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing releases the lock
}

std::string LockedFile::ReadAll() {
  std::string content;
  if (const int error = ReadToEnd(static_cast<int>(handle_), &content, 0)) {
    Fail("cannot read", path_, error);
  }
  return content;
}

void LockedFile::ReplaceContents(const std::string& bytes) {
  ReplaceContents(std::vector<std::string_view>{bytes});
}

void LockedFile::ReplaceContents(const std::vector<std::string_view>& pieces) {
  if (read_only_) FailReadOnly("cannot replace", path_);
  const int old_fd = static_cast<int>(handle_);
  struct stat old_stat;
  if (::fstat(old_fd, &old_stat) != 0) Fail("cannot replace", path_, errno);

  const std::string target = ResolveForReplace(path_);
  std::string temp = TempPatternFor(target);
  const int fd = MakeTemp(&temp);
  if (fd < 0) Fail("cannot create a temporary file beside", path_, errno);

  const int operation = (sharing_ == Sharing::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const char* step = "cannot lock a temporary file beside";
  int error = FlockRetrying(fd, operation) == 0 ? 0 : errno;
  if (error == 0) error = FillTemp(fd, pieces, old_stat.st_mode & 07777, &old_stat, &step);
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
    step = "cannot replace";
    error = errno;
  }
  if (error != 0) {
    CloseQuietly(fd);
    ::unlink(temp.c_str());
    Fail(step, path_, error);
  }
  // The new file holds the lock already; the old one (now unnamed) is let go.
  ::close(old_fd);
  handle_ = fd;
  SyncDirectory(DirectoryOf(target));
}

}  // namespace platform
