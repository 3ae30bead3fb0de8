// Tests of the POSIX platform source. They run as root in CI, so every "read-only" case uses a
// file without write permission bits (which the platform treats as read-only even for root), and
// the permission-denied case switches a child process to an unprivileged user.
// It compiles to nothing on Windows.
#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_routines.h"
#include "platform/os.h"
#include "tests/fixtures/temp_folder.h"

namespace platform {
namespace {

// Exit codes of the child processes.
constexpr int kOk = 0;
constexpr int kInUse = 10;       // OsError "... is in use by another program"
constexpr int kOtherError = 11;  // another OsError
constexpr int kUnexpected = 12;  // anything else (wrong result, other exception)

// Runs `body` in a forked child and returns its exit code (or 128 + signal).
int InChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int code = kUnexpected;
    try {
      code = body();
    } catch (const OsError& e) {
      code = std::string(e.what()).find("is in use by another program") != std::string::npos
                 ? kInUse
                 : kOtherError;
    } catch (...) {
      code = kUnexpected;
    }
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Opens `path` in another process and reports how it went.
int OpenInChild(const std::string& path, LockedFile::Sharing sharing) {
  return InChild([&] {
    LockedFile file(path, sharing);
    return kOk;
  });
}

std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const OsError& e) {
    return e.what();
  }
  return "(no OsError)";
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class OsPosixTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder_.Path(name); }
  std::string Make(const std::string& name, const std::string& content, mode_t mode = 0644) {
    const std::string path = Path(name);
    WriteWholeFile(path, content);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
  // The names in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  const tests::TempFolder folder_{"zuvrex_os_test"};
  const std::string dir_ = folder_.path();
};

using Sharing = LockedFile::Sharing;

// ---- LockedFile: locking ----

TEST_F(OsPosixTest, ExclusiveLockBlocksEveryOtherOpen) {
  const std::string path = Make("a.dbf", "abc");
  {
    LockedFile held(path, Sharing::kExclusive);
    EXPECT_FALSE(held.read_only());
    EXPECT_EQ(held.path(), path);
    EXPECT_EQ(OpenInChild(path, Sharing::kExclusive), kInUse);
    EXPECT_EQ(OpenInChild(path, Sharing::kShared), kInUse);
    // The same process opening it again conflicts too.
    EXPECT_EQ(MessageOf([&] { LockedFile again(path, Sharing::kShared); }),
              "'" + path + "' is in use by another program");
  }
  // Released with the object.
  EXPECT_EQ(OpenInChild(path, Sharing::kExclusive), kOk);
}

TEST_F(OsPosixTest, SharedLocksCoexist) {
  const std::string path = Make("a.dbf", "abc");
  LockedFile first(path, Sharing::kShared);
  LockedFile second(path, Sharing::kShared);
  LockedFile reader(path, Sharing::kReading);
  EXPECT_EQ(OpenInChild(path, Sharing::kShared), kOk);
  EXPECT_EQ(OpenInChild(path, Sharing::kReading), kOk);
  EXPECT_EQ(first.ReadAll(), "abc");
  EXPECT_EQ(second.ReadAll(), "abc");
  EXPECT_EQ(reader.ReadAll(), "abc");
  EXPECT_FALSE(first.read_only());
  EXPECT_TRUE(reader.read_only());
  EXPECT_THROW(reader.ReplaceContents("xyz"), OsError);
}

TEST_F(OsPosixTest, SharedAndExclusiveConflict) {
  const std::string path = Make("a.dbf", "abc");
  for (const Sharing sharing : {Sharing::kShared, Sharing::kReading}) {
    LockedFile shared(path, sharing);
    EXPECT_EQ(OpenInChild(path, Sharing::kExclusive), kInUse);
    EXPECT_THROW(LockedFile(path, Sharing::kExclusive), OsError);
  }
  {
    LockedFile exclusive(path, Sharing::kExclusive);
    EXPECT_EQ(OpenInChild(path, Sharing::kShared), kInUse);
    EXPECT_EQ(OpenInChild(path, Sharing::kReading), kInUse);
  }
}

TEST_F(OsPosixTest, LockHeldByAChildBlocksTheParent) {
  const std::string path = Make("a.dbf", "abc");
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      LockedFile held(path, Sharing::kExclusive);
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1) ::_exit(1);
      if (::read(done[0], &c, 1) != 1) ::_exit(1);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(MessageOf([&] { LockedFile mine(path, Sharing::kShared); }),
            "'" + path + "' is in use by another program");
  ASSERT_EQ(::write(done[1], &c, 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  LockedFile mine(path, Sharing::kExclusive);  // free again
  for (const int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

// ---- LockedFile: opening ----

TEST_F(OsPosixTest, MissingFileRaises) {
  const std::string path = Path("missing.dbf");
  EXPECT_EQ(MessageOf([&] { LockedFile f(path, Sharing::kShared); }),
            "cannot open '" + path + "': No such file or directory");
  EXPECT_FALSE(FileExists(path));  // not created
}

TEST_F(OsPosixTest, DirectoryIsRefused) {
  const std::string message = MessageOf([&] { LockedFile f(dir_, Sharing::kShared); });
  EXPECT_EQ(message, "cannot open '" + dir_ + "': it is a directory");
}

TEST_F(OsPosixTest, ReadAllReadsFromTheStartEveryTime) {
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const std::string path = Make("big.dbf", big);
  LockedFile file(path, Sharing::kExclusive);
  EXPECT_EQ(file.ReadAll(), big);
  EXPECT_EQ(file.ReadAll(), big);
}

TEST_F(OsPosixTest, FileWithoutWriteBitsOpensReadOnlyAndIsNotReplaced) {
  const std::string path = Make("ro.dbf", "original", 0444);
  LockedFile file(path, Sharing::kExclusive);  // root too: the mode bits decide
  EXPECT_TRUE(file.read_only());
  EXPECT_EQ(file.ReadAll(), "original");
  EXPECT_EQ(MessageOf([&] { file.ReplaceContents("new"); }),
            "cannot replace '" + path + "': the file is read-only");
  EXPECT_EQ(ReadWholeFile(path), "original");
  EXPECT_EQ(ModeOf(path), 0444u);
  EXPECT_EQ(Names(), std::vector<std::string>{"ro.dbf"});
  // Still locked after the refusal.
  EXPECT_EQ(OpenInChild(path, Sharing::kShared), kInUse);
}

TEST_F(OsPosixTest, FileTheUserMayNotWriteOpensReadOnly) {
  // A file with write bits that the process still may not write (EACCES on the read-write open).
  // Root may write anything, so the check runs in a child switched to an unprivileged user.
  const std::string path = Make("theirs.dbf", "theirs", 0644);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  const int code = InChild([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 20;
    if (::geteuid() == 0) return 21;
    if (::access(path.c_str(), W_OK) == 0) return 22;  // a non-root user owning the file
    LockedFile file(path, Sharing::kShared);
    if (!file.read_only()) return 23;
    if (file.ReadAll() != "theirs") return 24;
    try {
      file.ReplaceContents("mine");
      return 25;
    } catch (const OsError&) {
    }
    try {
      (void)ReplaceFileWithCopy(path, path);
      return 26;
    } catch (const OsError&) {
    }
    return kOk;
  });
  if (::geteuid() != 0 && code == 22) GTEST_SKIP() << "the test user owns the file";
  EXPECT_EQ(code, kOk);
  EXPECT_EQ(ReadWholeFile(path), "theirs");
  EXPECT_EQ(Names(), std::vector<std::string>{"theirs.dbf"});
}

// ---- LockedFile: replacing ----

TEST_F(OsPosixTest, ReplaceContentsReplacesAndKeepsTheLock) {
  const std::string path = Make("a.dbf", "old content", 0640);
  LockedFile file(path, Sharing::kExclusive);
  file.ReplaceContents("new");
  EXPECT_EQ(file.ReadAll(), "new");
  EXPECT_EQ(ReadWholeFile(path), "new");
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(Names(), std::vector<std::string>{"a.dbf"});
  EXPECT_EQ(OpenInChild(path, Sharing::kShared), kInUse);
  EXPECT_EQ(OpenInChild(path, Sharing::kExclusive), kInUse);
  file.ReplaceContents("");
  EXPECT_EQ(file.ReadAll(), "");
  file.ReplaceContents(std::string(100000, 'z'));
  EXPECT_EQ(ReadWholeFile(path), std::string(100000, 'z'));
  EXPECT_EQ(OpenInChild(path, Sharing::kShared), kInUse);
}

TEST_F(OsPosixTest, ReplaceContentsUnderASharedLockKeepsItShared) {
  const std::string path = Make("a.dbf", "old");
  LockedFile file(path, Sharing::kShared);
  file.ReplaceContents("new");
  EXPECT_EQ(OpenInChild(path, Sharing::kShared), kOk);
  EXPECT_EQ(OpenInChild(path, Sharing::kExclusive), kInUse);
}

TEST_F(OsPosixTest, ReplaceContentsWithARelativePath) {
  const std::string path = Make("rel.dbf", "old");
  const int code = InChild([&] {
    if (::chdir(dir_.c_str()) != 0) return 30;
    LockedFile file("rel.dbf", Sharing::kExclusive);
    file.ReplaceContents("new");
    return file.ReadAll() == "new" ? kOk : 31;
  });
  EXPECT_EQ(code, kOk);
  EXPECT_EQ(ReadWholeFile(path), "new");
  EXPECT_EQ(Names(), std::vector<std::string>{"rel.dbf"});
}

TEST_F(OsPosixTest, ReplaceContentsFailureKeepsTheOldContent) {
  // A file size limit makes the write of the temporary file fail (EFBIG), as a full disk would.
  const std::string path = Make("a.dbf", "old content");
  const int code = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    LockedFile file(path, Sharing::kExclusive);
    struct rlimit limit = {100, 100};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 40;
    try {
      file.ReplaceContents(std::string(5000, 'n'));
      return 41;
    } catch (const OsError& e) {
      const std::string message = e.what();
      if (message != "cannot write '" + path + "': File too large") {
        std::fprintf(stderr, "unexpected message: %s\n", message.c_str());
        return 42;
      }
    }
    if (file.ReadAll() != "old content") return 43;
    file.ReplaceContents("small");  // still usable, still the owner of the lock
    return file.ReadAll() == "small" ? kOk : 44;
  });
  EXPECT_EQ(code, kOk);
  EXPECT_EQ(ReadWholeFile(path), "small");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.dbf"});
}

// ---- ReplaceFileWithCopy ----

TEST_F(OsPosixTest, ReplaceFileWithCopyReplacesAndKeepsTheMode) {
  const std::string source = Make("source.dbf", "source bytes");
  const std::string target = Make("target.dbf", "target bytes, longer than the source", 0600);
  FormerFile former = ReplaceFileWithCopy(source, target);
  // The former file waits under its name of its own until it is made the backup.
  EXPECT_EQ(former.path(), Path("~Zuvrex5-target.dbf.BAK"));
  EXPECT_EQ(ReadWholeFile(former.path()), "target bytes, longer than the source");
  EXPECT_TRUE(former.MakeBackup());
  EXPECT_EQ(former.path(), Path("target.BAK"));
  EXPECT_EQ(ReadWholeFile(target), "source bytes");
  EXPECT_EQ(ReadWholeFile(source), "source bytes");
  EXPECT_EQ(ReadWholeFile(Path("target.BAK")), "target bytes, longer than the source");
  EXPECT_EQ(ModeOf(target), 0600u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"source.dbf", "target.BAK", "target.dbf"}));
}

TEST_F(OsPosixTest, ReplaceFileWithCopyWaitsOutAShortLockAndFailsOnALongOne) {
  const std::string source = Make("source.dbf", "new");
  const std::string target = Make("target.dbf", "old");
  // A child holds a shared lock on the target (as a reading run would) for `hold_ms`.
  for (const int hold_ms : {200, 3000}) {
    SCOPED_TRACE(hold_ms);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        LockedFile held(target, Sharing::kReading);
        char c = 'r';
        if (::write(ready[1], &c, 1) != 1) ::_exit(1);
        ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    if (hold_ms < 1000) {
      EXPECT_TRUE(ReplaceFileWithCopy(source, target).MakeBackup());
      EXPECT_EQ(ReadWholeFile(target), "new");
    } else {
      EXPECT_EQ(MessageOf([&] { (void)ReplaceFileWithCopy(source, target); }),
                "'" + target + "' is in use by another program");
      EXPECT_EQ(ReadWholeFile(target), "new");  // unchanged since the first round
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    for (const int fd : {ready[0], ready[1]}) ::close(fd);
  }
}

TEST_F(OsPosixTest, ReplaceFileWithCopyCreatesAMissingTarget) {
  const std::string source = Make("source.dbf", "bytes", 0600);
  const std::string target = Path("new.dbf");
  EXPECT_TRUE(ReplaceFileWithCopy(source, target).empty());
  EXPECT_EQ(ReadWholeFile(target), "bytes");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(ModeOf(target), 0666u & ~mask);
  EXPECT_EQ(Names(), (std::vector<std::string>{"new.dbf", "source.dbf"}));
}

TEST_F(OsPosixTest, ReplaceFileWithCopyRefusesAReadOnlyTarget) {
  const std::string source = Make("source.dbf", "source bytes");
  const std::string target = Make("target.dbf", "keep me", 0444);
  EXPECT_EQ(MessageOf([&] { (void)ReplaceFileWithCopy(source, target); }),
            "cannot replace '" + target + "': the file is read-only");
  EXPECT_EQ(ReadWholeFile(target), "keep me");
  EXPECT_EQ(ModeOf(target), 0444u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"source.dbf", "target.dbf"}));
}

TEST_F(OsPosixTest, ReplaceFileWithCopyMissingSourceLeavesTheTarget) {
  const std::string target = Make("target.dbf", "keep me");
  EXPECT_THROW((void)ReplaceFileWithCopy(Path("missing.dbf"), target), OsError);
  EXPECT_EQ(ReadWholeFile(target), "keep me");
  EXPECT_EQ(Names(), std::vector<std::string>{"target.dbf"});
}

TEST_F(OsPosixTest, ReplaceFileWithCopyRefusesADirectoryTarget) {
  const std::string source = Make("source.dbf", "bytes");
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
  EXPECT_THROW((void)ReplaceFileWithCopy(source, Path("sub")), OsError);
  EXPECT_TRUE(std::filesystem::is_directory(Path("sub")));
}

TEST_F(OsPosixTest, ReplaceFileWithCopyWithRelativePaths) {
  Make("source.dbf", "relative");
  Make("target.dbf", "old");
  const int code = InChild([&] {
    if (::chdir(dir_.c_str()) != 0) return 30;
    EXPECT_TRUE(ReplaceFileWithCopy("source.dbf", "target.dbf").MakeBackup());
    return kOk;
  });
  EXPECT_EQ(code, kOk);
  EXPECT_EQ(ReadWholeFile(Path("target.dbf")), "relative");
  EXPECT_EQ(ReadWholeFile(Path("target.BAK")), "old");
  EXPECT_EQ(Names(), (std::vector<std::string>{"source.dbf", "target.BAK", "target.dbf"}));
}

TEST_F(OsPosixTest, ReplaceFileWithCopyThroughASymbolicLinkReplacesTheLinkedFile) {
  const std::string source = Make("source.dbf", "new");
  const std::string real = Make("real.dbf", "old", 0640);
  ASSERT_EQ(::symlink("real.dbf", Path("link.dbf").c_str()), 0);
  EXPECT_TRUE(ReplaceFileWithCopy(source, Path("link.dbf")).MakeBackup());
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link.dbf")));
  EXPECT_EQ(ReadWholeFile(real), "new");
  EXPECT_EQ(ModeOf(real), 0640u);
  // The former file is kept beside the file the link points to.
  EXPECT_EQ(ReadWholeFile(Path("real.BAK")), "old");
  EXPECT_EQ(Names(), (std::vector<std::string>{"link.dbf", "real.BAK", "real.dbf", "source.dbf"}));
}

TEST_F(OsPosixTest, FailedReplacementsLeaveTargetAndNoTemporaryFile) {
  // Both ways of replacing a whole file write beside it first; a file size limit makes that
  // write fail (EFBIG), as a full disk would.
  const std::string source = Make("source.dbf", std::string(5000, 's'));
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> ways = {
      {"ReplaceFileWithCopy",
       [&](const std::string& target) { (void)ReplaceFileWithCopy(source, target); }},
      {"WriteWholeFile",
       [&](const std::string& target) { WriteWholeFile(target, std::string(5000, 'w')); }},
      {"WriteWholeFile in pieces",
       [&](const std::string& target) {
         const std::string piece(2500, 'w');
         WriteWholeFile(target, std::vector<std::string_view>{piece, piece});
       }},
  };
  for (const auto& [name, replace] : ways) {
    SCOPED_TRACE(name);
    const std::string target = Make("target.dbf", "keep me");
    const int code = InChild([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {100, 100};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 40;
      try {
        replace(target);
        return 41;
      } catch (const OsError& e) {
        return std::string(e.what()) == "cannot write '" + target + "': File too large" ? kOk : 42;
      }
    });
    EXPECT_EQ(code, kOk);
    EXPECT_EQ(ReadWholeFile(target), "keep me");
    EXPECT_EQ(Names(), (std::vector<std::string>{"source.dbf", "target.dbf"}));
  }
}

TEST_F(OsPosixTest, ReplaceFileWithCopyReplacesOnlyTheFileThatWasRead) {
  // The stamp is taken as the run takes it, from the open file it read, with the digest of what
  // it read; then someone changes the target, or does not.
  const std::string source = Make("source.dbf", "result");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"left alone", [](const std::string&) {}, true},
      {"rewritten with the same size",
       [](const std::string& target) {
         // Same file and size, a later time: as a program that rewrites it in place.
         std::FILE* file = std::fopen(target.c_str(), "r+");
         std::fputs("CHANGED", file);
         std::fclose(file);
         const struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 5, 0}};
         ::utimensat(AT_FDCWD, target.c_str(), times, 0);
       },
       false},
      {"rewritten in place, its time put back",
       [](const std::string& target) {
         // As a file system that keeps whole seconds, or a program that restores the time.
         struct stat before;
         ::stat(target.c_str(), &before);
         std::FILE* file = std::fopen(target.c_str(), "r+");
         std::fputs("CHANGED", file);
         std::fclose(file);
         const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
         ::utimensat(AT_FDCWD, target.c_str(), times, 0);
       },
       false},
      {"touched, its content kept",
       [](const std::string& target) {
         const struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 5, 0}};
         ::utimensat(AT_FDCWD, target.c_str(), times, 0);
       },
       true},
      {"grown",
       [](const std::string& target) {
         std::FILE* file = std::fopen(target.c_str(), "a");
         std::fputs(" and more", file);
         std::fclose(file);
       },
       false},
      {"replaced by another file",
       [&](const std::string& target) {
         WriteWholeFile(Path("other.dbf"), "the original");
         std::filesystem::rename(Path("other.dbf"), target);
       },
       false},
      {"removed", [](const std::string& target) { std::filesystem::remove(target); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = Make("target.dbf", "the original");
    FileStamp read;
    {
      LockedFile file(target, Sharing::kReading);
      EXPECT_EQ(file.ReadAll(LockedFile::Digest::kKeep), "the original");
      read = file.stamp();  // with the digest of what was read
      EXPECT_TRUE(read.digest.has_value());
    }
    c.change(target);
    const bool existed = FileExists(target);
    const std::string before = existed ? ReadWholeFile(target) : "";
    if (c.replaced) {
      EXPECT_TRUE(ReplaceFileWithCopy(source, target, read).MakeBackup());
      EXPECT_EQ(ReadWholeFile(target), "result");
      EXPECT_EQ(ReadWholeFile(Path("target.BAK")), before);
    } else {
      EXPECT_THROW((void)ReplaceFileWithCopy(source, target, read), FileChangedError);
      EXPECT_EQ(FileExists(target), existed);
      if (existed) {
        EXPECT_EQ(ReadWholeFile(target), before);
      }
    }
    std::vector<std::string> names = {"source.dbf"};
    if (c.replaced) names.push_back("target.BAK");  // none made by a refused replace
    if (FileExists(target)) names.push_back("target.dbf");
    EXPECT_EQ(Names(), names);  // no temporary file left
    std::filesystem::remove(target);
    std::filesystem::remove(Path("target.BAK"));
  }
}

TEST_F(OsPosixTest, StampsTellFilesApart) {
  const std::string path = Make("a.dbf", "abc");
  const std::string copy = Make("copy.dbf", "abc");
  ASSERT_EQ(::link(path.c_str(), Path("hard.dbf").c_str()), 0);
  ASSERT_EQ(::symlink("a.dbf", Path("soft.dbf").c_str()), 0);
  const std::optional<FileStamp> stamp = StampOf(path);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->size, 3u);
  EXPECT_EQ(StampOf(Path("hard.dbf")), stamp);
  EXPECT_EQ(StampOf(Path("soft.dbf")), stamp);
  EXPECT_FALSE(StampOf(copy)->SameFile(*stamp));
  EXPECT_EQ(StampOf(Path("missing.dbf")), std::nullopt);
  EXPECT_EQ(LockedFile(Path("soft.dbf"), Sharing::kReading).stamp(), stamp);
}

TEST_F(OsPosixTest, NamedPipesAreRefusedWithoutWaiting) {
  // Opening a named pipe for reading would wait for a writer for ever: each attempt runs in a
  // child that an alarm ends if it waits.
  const std::string pipe = Path("pipe.dbf");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  EXPECT_EQ(FileKindOf(pipe), FileKind::kOther);
  EXPECT_EQ(FileKindOf(dir_), FileKind::kOther);
  EXPECT_EQ(FileKindOf(Make("a.dbf", "")), FileKind::kRegular);
  EXPECT_EQ(FileKindOf(Path("missing")), FileKind::kMissing);
  const std::vector<std::pair<const char*, std::function<void()>>> reads = {
      {"LockedFile for reading", [&] { LockedFile file(pipe, Sharing::kReading); }},
      {"LockedFile exclusive", [&] { LockedFile file(pipe, Sharing::kExclusive); }},
      {"ReadWholeFile", [&] { ReadWholeFile(pipe); }},
  };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    const int code = InChild([&] {
      ::alarm(5);
      try {
        read();
        return 20;
      } catch (const OsError& e) {
        return std::string(e.what()).find("'" + pipe + "': it is not a regular file") !=
                       std::string::npos
                   ? kOk
                   : 21;
      }
    });
    EXPECT_EQ(code, kOk);
  }
}

TEST_F(OsPosixTest, PendingFileAppearsWholeUnderItsNameOrNotAtAll) {
  {
    PendingFile file(dir_ + "/", "Zuvrex5.LOG");
    const std::string temp = file.temp_path();
    EXPECT_EQ(temp.rfind(Path("~Zuvrex5-Zuvrex5.LOG."), 0), 0u) << temp;
    EXPECT_EQ(temp.substr(temp.size() - 4), ".tmp");
    file.Append("one\r\n");
    file.Append("two\r\n");
    file.Reserve(20);
    EXPECT_EQ(ReadWholeFile(temp), "one\r\ntwo\r\n" + std::string(20, ' '));
    // Another run may not take it for a leftover while it is written.
    EXPECT_EQ(InChild([&] {
                const int fd = ::open(temp.c_str(), O_RDONLY);
                return ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? kOk : 30;
              }),
              kOk);
    file.Finish("end\r\n", Path("final.log"));
    EXPECT_EQ(ReadWholeFile(Path("final.log")), "one\r\ntwo\r\nend\r\n");
    EXPECT_FALSE(FileExists(temp));
  }
  {
    // Longer than the room: the file grows as needed.
    PendingFile file(dir_ + "/", "x");
    file.Reserve(2);
    file.Finish("longer than two", Path("final.log"));
  }
  EXPECT_EQ(ReadWholeFile(Path("final.log")), "longer than two");
  {
    PendingFile file(dir_ + "/", "Zuvrex5.LOG");
    file.Append("never put in place");
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"final.log"});
  EXPECT_EQ(
      MessageOf([&] { PendingFile file(Path("missing") + "/", "x"); }),
      "cannot create a temporary file in '" + Path("missing") + "/': No such file or directory");
}

TEST_F(OsPosixTest, EveryWriterOfOurFilesKeepsWhatTheReplacedFileHad) {
  // A table written back, a whole file and a finished log all go through one routine: each
  // keeps the mode and the extended attributes of the file it replaces, gives a new file what
  // new files get, and writes a file whose name is too long for the full temporary name.
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> writers = {
      {"table",
       [](const std::string& path) { LockedFile(path, Sharing::kShared).ReplaceContents("new"); }},
      {"whole file", [](const std::string& path) { WriteWholeFile(path, "new"); }},
      {"log", [this](const std::string& path) {
         PendingFile log(dir_ + "/", "x");
         log.Finish("new", path);
       }}};
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    const std::string old = Make(std::string(name) + ".old", "old content", 0640);
    const bool has_attribute = ::setxattr(old.c_str(), "user.zuvrex.note", "keep", 4, 0) == 0;
    write(old);
    EXPECT_EQ(ReadWholeFile(old), "new");
    EXPECT_EQ(ModeOf(old), 0640u);
    if (has_attribute) {
      char value[8] = {};
      EXPECT_EQ(::getxattr(old.c_str(), "user.zuvrex.note", value, sizeof value), 4);
      EXPECT_EQ(std::string(value), "keep");
    }

    // The table writer replaces only a file that exists: a new file is made as tables are.
    const std::string fresh = Path(std::string(name) + std::string(240, 'n'));
    if (std::string(name) == "table") Make(fresh.substr(dir_.size() + 1), "", 0666 & ~mask);
    write(fresh);
    EXPECT_EQ(ReadWholeFile(fresh), "new");
    EXPECT_EQ(ModeOf(fresh), 0666u & ~mask);
  }
  for (const std::string& left : Names()) {
    EXPECT_NE(left.rfind(kTempFilePrefix, 0), 0u) << "a temporary file was left: " << left;
  }
}

TEST_F(OsPosixTest, TidyingRemovesOnlyLeftoversOfOursAndMakesFormerFilesBackups) {
  // The first input is a link into another folder: its replacement writes beside the file it
  // points to, so that is where a killed delivery leaves its files.
  ASSERT_EQ(::mkdir(Path("real").c_str(), 0755), 0);
  const std::string real = Path("real") + "/";
  Make("real/A.DBF", "report");
  ASSERT_EQ(::symlink("real/A.DBF", Path("A.DBF").c_str()), 0);
  const auto temp_name = [](const std::string& folder, const std::string& name) {
    return TempFilePath(folder, name, false).substr(folder.size());
  };
  // Leftovers of ours: removed once older than a minute and held by no one.
  const std::vector<std::string> leftovers = {"real/" + temp_name(real, "A.DBF"),
                                              temp_name(dir_ + "/", "sorted.DBF")};
  // What only looks alike, or is an input of the run, a young file or one held: kept.
  const std::string input = "real/" + temp_name(real, "B.DBF");
  const std::string young = "real/" + temp_name(real, "A.DBF");
  const std::string held = "real/" + temp_name(real, "A.DBF");
  const std::vector<std::string> kept = {"real/~Zuvrex5-A.DBF.abc12345.tmp",
                                         "real/~Zuvrex5-A.DBF.tmp.txt",
                                         "real/Zuvrex5-A.tmp",
                                         input,
                                         young,
                                         held};
  ASSERT_FALSE(IsTempFileName("~Zuvrex5-A.DBF.abc12345.tmp"));  // no check letters
  for (const std::string& name : leftovers) Make(name, "x");
  for (const std::string& name : kept) Make(name, "x");
  const std::string folder = "real/" + temp_name(real, "dir");
  ASSERT_EQ(::mkdir(Path(folder).c_str(), 0755), 0);

  // Former first inputs that killed deliveries left under their names of their own.
  Make("real/B.DBF", "b");
  Make("real/C.DBF", "c");
  Make("real/A.BAK", "an earlier backup");
  Make("real/" + NameOf(FormerPathOf("A.DBF")), "the report before the merge");
  ASSERT_EQ(::link(Path("real/B.DBF").c_str(), (real + NameOf(FormerPathOf("B.DBF"))).c_str()), 0);
  Make("real/" + NameOf(FormerPathOf("C.DBF")), "c");         // a copy of its file
  Make("real/" + NameOf(FormerPathOf("D.DBF")), "d before");  // its file is gone

  const struct timespec old[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
  for (const std::string& name : Names()) {
    if (name == "real") continue;
    ASSERT_EQ(::utimensat(AT_FDCWD, Path(name).c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
  }
  for (const auto& entry : std::filesystem::directory_iterator(real)) {
    const std::string path = entry.path().string();
    if (path == Path(young)) continue;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
  }
  const int holder = ::open(Path(held).c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  const std::vector<RecoveredFormer> recovered =
      TidyFolders({Path("A.DBF"), Path("sorted.DBF")}, {Path(input)});
  ::close(holder);

  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0].file, real + "A.DBF");
  EXPECT_EQ(recovered[0].former, FormerPathOf(real + "A.DBF"));
  EXPECT_EQ(recovered[0].backup, real + "A.BAK");
  EXPECT_EQ(ReadWholeFile(Path("real/A.BAK")), "the report before the merge");
  EXPECT_EQ(ReadWholeFile(Path("A.DBF")), "report");
  for (const std::string& name : leftovers) EXPECT_FALSE(FileExists(Path(name))) << name;
  for (const std::string& name : kept) EXPECT_TRUE(FileExists(Path(name))) << name;
  EXPECT_TRUE(FileExists(Path(folder)));
  EXPECT_FALSE(FileExists(FormerPathOf(real + "B.DBF")));  // another name of its file
  EXPECT_FALSE(FileExists(FormerPathOf(real + "C.DBF")));  // an equal copy of its file
  EXPECT_EQ(ReadWholeFile(FormerPathOf(real + "D.DBF")), "d before");
  EXPECT_EQ(ReadWholeFile(Path("real/B.DBF")), "b");
  EXPECT_EQ(ReadWholeFile(Path("real/C.DBF")), "c");
}

// ---- Whole files ----

TEST_F(OsPosixTest, WriteAndReadWholeFile) {
  const std::string path = Path("log.txt");
  WriteWholeFile(path, "first\r\nsecond");
  EXPECT_EQ(ReadWholeFile(path), "first\r\nsecond");
  WriteWholeFile(path, "x");  // replaced, not appended
  EXPECT_EQ(ReadWholeFile(path), "x");
  WriteWholeFile(path, "");
  EXPECT_EQ(ReadWholeFile(path), "");
  WriteWholeFile(path, std::vector<std::string_view>{"first\r\n", "", "second"});
  EXPECT_EQ(ReadWholeFile(path), "first\r\nsecond");
  WriteWholeFile(path, std::vector<std::string_view>{});
  EXPECT_EQ(ReadWholeFile(path), "");
}

TEST_F(OsPosixTest, WholeFileErrorsSurface) {
  EXPECT_EQ(MessageOf([] { WriteWholeFile("/dev/full", "bytes"); }),
            "cannot write '/dev/full': it is not a regular file");
  EXPECT_EQ(MessageOf([&] { WriteWholeFile(dir_, "x"); }),
            "cannot write '" + dir_ + "': it is a directory");
  EXPECT_EQ(MessageOf([&] { WriteWholeFile(Path("no/such/dir.txt"), "x"); }),
            "cannot create a temporary file beside '" + Path("no/such/dir.txt") +
                "': No such file or directory");
  EXPECT_EQ(MessageOf([&] { ReadWholeFile(Path("missing")); }),
            "cannot open '" + Path("missing") + "': No such file or directory");
  EXPECT_EQ(MessageOf([&] { ReadWholeFile(dir_); }),
            "cannot read '" + dir_ + "': it is a directory");
}

TEST_F(OsPosixTest, FileExists) {
  EXPECT_TRUE(FileExists(dir_));
  EXPECT_TRUE(FileExists(Make("a", "")));
  EXPECT_FALSE(FileExists(Path("b")));
  EXPECT_FALSE(FileExists(""));
}

// ---- Process services ----

TEST(OsPosixProcessTest, RawCommandLineQuotesBlanksAndEmptyArguments) {
  const char* argv[] = {"/opt/zuvrex/Zuvrex5", "3", "a b.dbf", "", "plain", "tab\there", nullptr};
  InitCommandLine(6, const_cast<char**>(argv));
  EXPECT_EQ(RawCommandLine(), "/opt/zuvrex/Zuvrex5 3 \"a b.dbf\" \"\" plain \"tab\there\"");
  EXPECT_EQ(Arguments(), (std::vector<std::string>{"/opt/zuvrex/Zuvrex5", "3", "a b.dbf", "",
                                                   "plain", "tab\there"}));
  const char* one[] = {"prog", nullptr};
  InitCommandLine(1, const_cast<char**>(one));
  EXPECT_EQ(RawCommandLine(), "prog");
  EXPECT_EQ(Arguments(), std::vector<std::string>{"prog"});
}

TEST(OsPosixProcessTest, ExecutableDirectoryEndsInASeparator) {
  const std::string directory = ExecutableDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.front(), '/');
  EXPECT_EQ(directory.back(), '/');
  EXPECT_EQ(directory.back(), PathSeparator());
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(exe.substr(0, directory.size()), directory);
  EXPECT_EQ(exe.find('/', directory.size()), std::string::npos);
}

// Now is the C library's local time of the same second, field by field, in a zone half an hour
// off UTC's hours (so that UTC passed for local time is seen too). In a child, which may change
// its zone. The exit code names the first field that differs.
TEST(OsPosixProcessTest, NowIsTheLocalTime) {
  for (const char* zone : {"ZUV-05:30", "ZUV+09:30", "UTC0"}) {
    SCOPED_TRACE(zone);
    const int code = InChild([&] {
      if (::setenv("TZ", zone, 1) != 0) return 40;
      ::tzset();
      LocalTime now;
      std::time_t before = 0;
      // Again when the second turned over while Now ran.
      for (std::time_t after = -1; before != after;) {
        before = std::time(nullptr);
        now = Now();
        after = std::time(nullptr);
      }
      struct tm parts {};
      ::localtime_r(&before, &parts);
      const int expected[] = {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                              parts.tm_hour,        parts.tm_min,     parts.tm_sec};
      const int got[] = {now.year, now.month, now.day, now.hour, now.minute, now.second};
      for (int field = 0; field < 6; ++field) {
        if (got[field] != expected[field]) return 41 + field;
      }
      return 0;
    });
    EXPECT_EQ(code, 0) << "41 year, 42 month, 43 day, 44 hour, 45 minute, 46 second differ";
  }
}

TEST_F(OsPosixTest, MessageBoxAndBeepWriteToStandardError) {
  const std::string captured = Path("stderr.txt");
  const int code = InChild([&] {
    const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 2) < 0) return 50;
    ShowMessageBox("Zuvrex5 – помилка", "line one\r\nline two\nend", BoxIcon::kError);
    Beep();
    ShowMessageBox("", "", BoxIcon::kNone);
    RaisePriority();  // never raises, allowed or not
    return kOk;
  });
  EXPECT_EQ(code, kOk);
  EXPECT_EQ(ReadWholeFile(captured), "Zuvrex5 – помилка\nline one\r\nline two\nend\n\a\n\n");
}

}  // namespace
}  // namespace platform

#endif  // !defined(_WIN32)
