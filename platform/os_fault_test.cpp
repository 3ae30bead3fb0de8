// Operating-system faults injected through the platform layer's table of file calls
// (platform/file_calls.h), at every call of writing a table, creating one, reading one and
// delivering a file or a log. The same tests run against the POSIX source and, built with MinGW
// and run under wine (scripts/test-windows.sh), against the Windows source.
//
// Each case first runs its operation without faults and records the calls it makes; then, for
// every one of those calls and every fault that call can meet, it runs the operation again from
// a fresh folder with that fault injected there, and checks what must hold whatever happens:
// - the target holds its old content or the complete new one, never anything else;
// - an operation that reports success has put the new content in place; a short read or write
//   alone (which the system may always do) never makes it fail;
// - a failure is an OsError naming a file of the folder, and (but where the platform documents
//   otherwise) leaves the old content;
// - no temporary file is left behind (unless the fault kept it from being removed), and every
//   file handle opened is closed again;
// - every file the operation made and put in place got its metadata before its last flush, so
//   that the flush makes the metadata as lasting as the bytes;
// - a table that failed to be written is still open, still reads its old content, and can be
//   written again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_calls.h"
#include "platform/os.h"
#include "tests/fixtures/temp_folder.h"

namespace platform {
namespace {

enum class Call {
  kOpen,
  kRead,
  kWrite,
  kFlush,
  kResize,
  kLock,
  kRename,
  kRemove,
  kClose,
  kInfo,
  kPathInfo,
  kResolve,
  kWritable,
  kCopyMetadata,
  kLink,
  kExchange,
  kReplace,
  kSyncFolder,
  kListFolder,
};

const char* NameOf(Call call) {
  switch (call) {
    case Call::kOpen:
      return "open";
    case Call::kRead:
      return "read";
    case Call::kWrite:
      return "write";
    case Call::kFlush:
      return "flush";
    case Call::kResize:
      return "resize";
    case Call::kLock:
      return "lock";
    case Call::kRename:
      return "rename";
    case Call::kRemove:
      return "remove";
    case Call::kClose:
      return "close";
    case Call::kInfo:
      return "info";
    case Call::kPathInfo:
      return "path info";
    case Call::kResolve:
      return "resolve";
    case Call::kWritable:
      return "writable";
    case Call::kCopyMetadata:
      return "copy metadata";
    case Call::kLink:
      return "link";
    case Call::kExchange:
      return "exchange";
    case Call::kReplace:
      return "replace";
    case Call::kSyncFolder:
      return "sync folder";
    case Call::kListFolder:
      return "list folder";
  }
  return "?";
}

// What an injected fault does to the call it meets.
enum class Effect {
  kFail,           // the call fails with the fault's error, and does nothing
  kShort,          // a read or write does half of what was asked and reports success
  kShortThenFail,  // a write does half, and every write after it fails with the fault's error
};

// What the operation must do when it meets a fault.
enum class Expect {
  kSuccess,  // go on (the system may always read or write less than asked)
  kFailure,  // fail: anything else would report a lost or unflushed write as done
  kEither,   // either: a failed cleanup (removing or closing a file) may be ignored
};

struct FaultCase {
  Call call;
  Effect effect;
  Fault error;
  bool lasting;  // the failure holds for every later call of the kind (a full disk, a holder)
  Expect expect;
  const char* name;
};

// Every fault each call can meet.
const std::vector<FaultCase>& FaultCases() {
  static const std::vector<FaultCase> cases = {
      {Call::kOpen, Effect::kFail, Fault::kInUse, true, Expect::kFailure, "sharing conflict"},
      {Call::kOpen, Effect::kFail, Fault::kDiskFull, false, Expect::kFailure, "full disk"},
      {Call::kRead, Effect::kShort, Fault::kIoError, false, Expect::kSuccess, "short read"},
      {Call::kRead, Effect::kFail, Fault::kIoError, false, Expect::kFailure, "read error"},
      {Call::kWrite, Effect::kShort, Fault::kIoError, false, Expect::kSuccess, "short write"},
      {Call::kWrite, Effect::kShortThenFail, Fault::kDiskFull, true, Expect::kFailure,
       "short write, then full disk"},
      {Call::kWrite, Effect::kFail, Fault::kDiskFull, true, Expect::kFailure, "full disk"},
      {Call::kFlush, Effect::kFail, Fault::kIoError, false, Expect::kFailure, "failed flush"},
      {Call::kResize, Effect::kFail, Fault::kDiskFull, false, Expect::kFailure, "failed resize"},
      {Call::kLock, Effect::kFail, Fault::kInUse, true, Expect::kFailure, "sharing conflict"},
      {Call::kRename, Effect::kFail, Fault::kIoError, false, Expect::kFailure, "failed rename"},
      {Call::kRename, Effect::kFail, Fault::kInUse, true, Expect::kFailure, "sharing conflict"},
      {Call::kRemove, Effect::kFail, Fault::kIoError, false, Expect::kEither, "failed remove"},
      {Call::kClose, Effect::kFail, Fault::kIoError, false, Expect::kEither, "failed close"},
      {Call::kInfo, Effect::kFail, Fault::kIoError, false, Expect::kFailure, "failed info"},
      {Call::kPathInfo, Effect::kFail, Fault::kIoError, true, Expect::kFailure, "failed path info"},
      {Call::kResolve, Effect::kFail, Fault::kIoError, false, Expect::kFailure, "failed resolve"},
      {Call::kWritable, Effect::kFail, Fault::kIoError, false, Expect::kFailure,
       "failed access check"},
      {Call::kCopyMetadata, Effect::kFail, Fault::kIoError, false, Expect::kFailure,
       "failed metadata copy"},
      // Where no second name can be made, the former file is copied instead.
      {Call::kLink, Effect::kFail, Fault::kNotSupported, false, Expect::kSuccess, "no hard links"},
      {Call::kLink, Effect::kFail, Fault::kIoError, false, Expect::kSuccess, "failed link"},
      {Call::kExchange, Effect::kFail, Fault::kIoError, false, Expect::kFailure, "failed swap"},
      {Call::kExchange, Effect::kFail, Fault::kInUse, true, Expect::kFailure, "sharing conflict"},
      // Where the file system cannot swap, the copy is renamed over the target.
      {Call::kExchange, Effect::kFail, Fault::kNotSupported, true, Expect::kSuccess, "no swap"},
      {Call::kReplace, Effect::kFail, Fault::kIoError, false, Expect::kFailure, "failed replace"},
      {Call::kReplace, Effect::kFail, Fault::kInUse, true, Expect::kFailure, "sharing conflict"},
      {Call::kSyncFolder, Effect::kFail, Fault::kIoError, false, Expect::kEither,
       "failed folder flush"},
      {Call::kListFolder, Effect::kFail, Fault::kIoError, false, Expect::kEither, "failed listing"},
  };
  return cases;
}

// The file calls of the platform layer, counted, recorded and, where asked, made to fail. The
// wrappers are plain functions (the table holds no state), so they reach the one object that
// is installed through a pointer.
class FaultyCalls {
 public:
  FaultyCalls() : real_(CurrentFileCalls()) {
    installed_ = this;
    FileCalls& calls = CurrentFileCalls();
    calls.open = Open;
    calls.read = Read;
    calls.write = Write;
    calls.flush = Flush;
    calls.resize = Resize;
    calls.lock = Lock;
    calls.rename = Rename;
    calls.remove = Remove;
    calls.close = Close;
    calls.info = Info;
    calls.path_info = PathInfo;
    calls.resolve = Resolve;
    calls.writable = Writable;
    calls.copy_metadata = CopyMetadata;
    calls.link = Link;
    calls.exchange = Exchange;
    calls.replace = Replace;
    calls.sync_folder = SyncFolder;
    calls.list_folder = ListFolder;
  }
  ~FaultyCalls() {
    CurrentFileCalls() = real_;
    installed_ = nullptr;
  }
  FaultyCalls(const FaultyCalls&) = delete;
  FaultyCalls& operator=(const FaultyCalls&) = delete;

  // What the file system cannot do, whatever the fault: swap two names, make hard links.
  void Limit(bool no_swap, bool no_links) {
    no_swap_ = no_swap;
    no_links_ = no_links;
  }

  // Injects `fault` (when given) at the call of its kind numbered `index` (from 0), and records
  // the calls made, until Disarm.
  void Arm(const std::optional<FaultCase>& fault, int index) {
    fault_ = fault;
    index_ = index;
    made_.clear();
    armed_ = true;
  }
  void Disarm() {
    armed_ = false;
    fault_.reset();
  }
  const std::vector<Call>& made() const { return made_; }
  int open_handles() const { return open_handles_; }
  bool injected() const { return injected_; }
  // The files made and put in place without a flush after their metadata.
  const std::vector<std::string>& unflushed_metadata() const { return unflushed_metadata_; }

 private:
  // The error to return for this call of `call`, or 0; sets `*effect` to what happens.
  int Decide(Call call, Effect* effect) {
    if (!armed_) return 0;
    const int seen = static_cast<int>(std::count(made_.begin(), made_.end(), call));
    made_.push_back(call);
    if (!fault_ || fault_->call != call || seen < index_) return 0;
    if (seen == index_) {
      injected_ = true;
      *effect = fault_->effect;
      return ErrorCodeOf(fault_->error);
    }
    const bool goes_on = fault_->effect == Effect::kShortThenFail ||
                         (fault_->lasting && fault_->effect == Effect::kFail);
    if (!goes_on) return 0;
    *effect = Effect::kFail;
    return ErrorCodeOf(fault_->error);
  }

  static int Open(const std::string& path, OpenFor purpose, Share share, FileHandle* handle) {
    Effect effect = Effect::kFail;
    if (const int error = installed_->Decide(Call::kOpen, &effect)) return error;
    const int error = installed_->real_.open(path, purpose, share, handle);
    if (error == 0) ++installed_->open_handles_;
    if (error == 0 && purpose == OpenFor::kCreating) {
      installed_->made_files_[*handle] = path;
      installed_->written_[path] = Written();
    }
    return error;
  }
  static int Read(FileHandle handle, std::uint64_t offset, char* data, std::size_t size,
                  std::size_t* done) {
    Effect effect = Effect::kFail;
    const int error = installed_->Decide(Call::kRead, &effect);
    if (error != 0 && effect == Effect::kFail) return error;
    if (error != 0 && size > 1) size /= 2;  // short
    return installed_->real_.read(handle, offset, data, size, done);
  }
  static int Write(FileHandle handle, std::uint64_t offset, const char* data, std::size_t size,
                   std::size_t* done) {
    Effect effect = Effect::kFail;
    const int error = installed_->Decide(Call::kWrite, &effect);
    if (error != 0 && effect == Effect::kFail) return error;
    if (error != 0 && size > 1) size /= 2;  // short
    return installed_->real_.write(handle, offset, data, size, done);
  }
  static int Flush(FileHandle handle) {
    Effect effect = Effect::kFail;
    if (const int error = installed_->Decide(Call::kFlush, &effect)) return error;
    const int error = installed_->real_.flush(handle);
    const auto made = installed_->made_files_.find(handle);
    if (error == 0 && made != installed_->made_files_.end()) {
      Written& written = installed_->written_[made->second];
      written.flushed_after_metadata = written.metadata;
    }
    return error;
  }
  static int Resize(FileHandle handle, std::uint64_t size) {
    Effect effect = Effect::kFail;
    if (const int error = installed_->Decide(Call::kResize, &effect)) return error;
    return installed_->real_.resize(handle, size);
  }
  static int Lock(FileHandle handle, Share share) {
    Effect effect = Effect::kFail;
    if (const int error = installed_->Decide(Call::kLock, &effect)) return error;
    return installed_->real_.lock(handle, share);
  }
  static int Rename(const std::string& from, const std::string& to) {
    Effect effect = Effect::kFail;
    if (const int error = installed_->Decide(Call::kRename, &effect)) return error;
    installed_->PutInPlace(from);
    return installed_->real_.rename(from, to);
  }
  static int Remove(const std::string& path) {
    Effect effect = Effect::kFail;
    if (const int error = installed_->Decide(Call::kRemove, &effect)) return error;
    return installed_->real_.remove(path);
  }
  static int Close(FileHandle handle) {
    // A close that reports a failure has still let the handle go, as the systems' calls do.
    Effect effect = Effect::kFail;
    const int error = installed_->Decide(Call::kClose, &effect);
    --installed_->open_handles_;
    installed_->made_files_.erase(handle);
    const int real_error = installed_->real_.close(handle);
    return error != 0 ? error : real_error;
  }

  static int Info(FileHandle handle, FileInfo* info) {
    Effect effect = Effect::kFail;
    if (const int error = installed_->Decide(Call::kInfo, &effect)) return error;
    return installed_->real_.info(handle, info);
  }
  static int PathInfo(const std::string& path, bool follow, FileInfo* info) {
    Effect effect = Effect::kFail;
    if (const int error = installed_->Decide(Call::kPathInfo, &effect)) return error;
    return installed_->real_.path_info(path, follow, info);
  }
  static int Resolve(const std::string& path, std::string* resolved) {
    Effect effect = Effect::kFail;
    if (const int error = installed_->Decide(Call::kResolve, &effect)) return error;
    return installed_->real_.resolve(path, resolved);
  }
  static int Writable(const std::string& path) {
    Effect effect = Effect::kFail;
    if (const int error = installed_->Decide(Call::kWritable, &effect)) return error;
    return installed_->real_.writable(path);
  }
  static int CopyMetadata(FileHandle from, const std::string& from_path, FileHandle to,
                          const std::string& to_path) {
    Effect effect = Effect::kFail;
    if (const int error = installed_->Decide(Call::kCopyMetadata, &effect)) return error;
    const int error = installed_->real_.copy_metadata(from, from_path, to, to_path);
    if (error == 0) installed_->written_[to_path] = {true, false};
    return error;
  }
  static int Link(const std::string& existing, const std::string& link_path) {
    Effect effect = Effect::kFail;
    if (const int error = installed_->Decide(Call::kLink, &effect)) return error;
    if (installed_->no_links_) return ErrorCodeOf(Fault::kNotSupported);
    return installed_->real_.link(existing, link_path);
  }
  static int Exchange(const std::string& a, const std::string& b) {
    Effect effect = Effect::kFail;
    if (const int error = installed_->Decide(Call::kExchange, &effect)) return error;
    if (installed_->no_swap_) return ErrorCodeOf(Fault::kNotSupported);
    if (installed_->before_exchange_) installed_->before_exchange_(b);
    installed_->PutInPlace(a);
    return installed_->real_.exchange(a, b);
  }
  static int Replace(const std::string& target, const std::string& replacement,
                     const std::string& backup) {
    Effect effect = Effect::kFail;
    if (const int error = installed_->Decide(Call::kReplace, &effect)) return error;
    installed_->PutInPlace(replacement);
    return installed_->real_.replace(target, replacement, backup);
  }
  static int SyncFolder(const std::string& folder) {
    Effect effect = Effect::kFail;
    if (const int error = installed_->Decide(Call::kSyncFolder, &effect)) return error;
    return installed_->real_.sync_folder(folder);
  }
  static int ListFolder(const std::string& folder, std::vector<std::string>* names) {
    Effect effect = Effect::kFail;
    if (const int error = installed_->Decide(Call::kListFolder, &effect)) return error;
    return installed_->real_.list_folder(folder, names);
  }

 public:
  // Called with the second path just before a swap of two names: another program at work there.
  std::function<void(const std::string&)> before_exchange_;

 private:
  // What happened to a file the operation made.
  struct Written {
    bool metadata = false;
    bool flushed_after_metadata = false;
  };
  // A file made by the operation is put in place from `path`: it must have been flushed after
  // its metadata was set.
  void PutInPlace(const std::string& path) {
    const auto written = written_.find(path);
    if (written != written_.end() && !written->second.flushed_after_metadata) {
      unflushed_metadata_.push_back(path);
    }
  }

  static FaultyCalls* installed_;
  bool no_swap_ = false;
  bool no_links_ = false;
  FileCalls real_;
  std::vector<Call> made_;
  std::optional<FaultCase> fault_;
  int index_ = -1;
  bool armed_ = false;
  bool injected_ = false;
  int open_handles_ = 0;
  std::map<FileHandle, std::string> made_files_;  // open files made by the operation
  std::map<std::string, Written> written_;
  std::vector<std::string> unflushed_metadata_;
};

FaultyCalls* FaultyCalls::installed_ = nullptr;

const std::string kOld = std::string("old content\r\n") + std::string(3000, 'o');
const std::string kNew =
    std::string("new content, longer than the old\r\n") + std::string(70000, 'n');

std::string ReadFileOrNothing(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) return "(missing)";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileDirectly(const std::string& path, const std::string& content) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  out << content;
}

// What a content is, in words: the old one, the new one, or something else.
std::string Describe(const std::string& content) {
  if (content == kOld) return "the old content";
  if (content == kNew) return "the new content";
  if (content == "(missing)") return "no file";
  return "other content of " + std::to_string(content.size()) + " bytes";
}

bool IsTempName(const std::string& name) {
  const std::string suffix = kTempFileSuffix;
  return name.rfind(kTempFilePrefix, 0) == 0 && name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A folder of its own for every run of an operation.
class Folder : public tests::TempFolder {
 public:
  Folder() : TempFolder("zuvrex_fault") {}
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(path()))) {
      const std::string name = entry.path().filename().u8string();
      if (IsTempName(name)) names.push_back(name);
    }
    return names;
  }
};

// An operation under test: it starts from `target` holding kOld (when `old_exists`) in a fresh
// folder, and should end with kNew in it.
struct Operation {
  const char* name;
  bool old_exists;
  // Prepares what the operation needs before the faults begin (say, a table held open); the
  // result lives as long as the run. May be empty.
  std::function<std::shared_ptr<void>(const Folder&)> prepare;
  std::function<void(const Folder&, void* prepared)> run;
  // Reads the target's content (or "(missing)"). When empty, the file is read directly.
  std::function<std::string(const Folder&, void* prepared)> read_target;
  // Once the faults are gone: checks that what `prepare` made is still sound after the operation
  // succeeded or (`failed`) did not. May be empty.
  std::function<void(const Folder&, void* prepared, bool failed)> check_after;
  // The name of a file of ours the operation kept on purpose (may be empty): a former file that
  // waits under its name of its own.
  std::function<std::string(void* prepared)> kept_file;
  // What the file system cannot do.
  bool no_swap = false;
  bool no_links = false;
};

std::string Target(const Folder& folder) { return folder.Path("TARGET.DBF"); }

// The outcome of one run.
struct Outcome {
  bool failed = false;
  std::string message;
  std::vector<Call> made;
  bool injected = false;
  std::string kept_file;  // a file of ours kept on purpose
};

Outcome RunOnce(const Operation& operation, const std::optional<FaultCase>& fault, int index) {
  Folder folder;
  if (operation.old_exists) WriteFileDirectly(Target(folder), kOld);
  Outcome outcome;
  FaultyCalls calls;  // counts every handle from here on; faults only while the operation runs
  std::string kept_file;
  {
    std::shared_ptr<void> prepared;
    if (operation.prepare) prepared = operation.prepare(folder);
    calls.Limit(operation.no_swap, operation.no_links);
    calls.Arm(fault, index);
    try {
      operation.run(folder, prepared.get());
    } catch (const OsError& error) {
      outcome.failed = true;
      outcome.message = error.what();
    }
    calls.Disarm();
    outcome.made = calls.made();
    outcome.injected = calls.injected();

    // Windows lets a table's lock go for the moment of the rename (see os.h): a program that
    // takes the file then can leave it replaced but no longer held.
    const bool replaced_not_held =
        outcome.message.find("was replaced but cannot be held again") != std::string::npos;
    // A table held without sharing cannot be read beside its holder (Windows): then the
    // holder reads it.
    const std::string content = operation.read_target && !replaced_not_held
                                    ? operation.read_target(folder, prepared.get())
                                    : ReadFileOrNothing(Target(folder));
    if (!outcome.failed) {
      EXPECT_EQ(Describe(content), Describe(kNew))
          << "reported success, but the new content is not in place";
    } else {
      EXPECT_NE(outcome.message.find(folder.path()), std::string::npos)
          << "the error names no file: " << outcome.message;
      const std::string old_content = operation.old_exists ? kOld : std::string("(missing)");
      if (!replaced_not_held) {
        EXPECT_EQ(Describe(content), Describe(old_content))
            << "failed (" << outcome.message << ") but the target changed";
      }
    }
    if (replaced_not_held) {
      EXPECT_EQ(Describe(content), Describe(kNew));
    } else if (operation.check_after) {
      operation.check_after(folder, prepared.get(), outcome.failed);
    }
    if (operation.kept_file) kept_file = operation.kept_file(prepared.get());
  }
  EXPECT_EQ(calls.open_handles(), 0) << "a file handle was not closed";
  EXPECT_EQ(calls.unflushed_metadata(), std::vector<std::string>())
      << "a file was put in place without a flush after its metadata";
  outcome.kept_file = kept_file;
  const bool kept_by_fault = fault && fault->call == Call::kRemove && outcome.injected;
  if (!kept_by_fault) {
    std::vector<std::string> left = folder.TempFiles();
    left.erase(std::remove(left.begin(), left.end(), kept_file), left.end());
    EXPECT_EQ(left, std::vector<std::string>()) << "a temporary file was left";
  }
  return outcome;
}

// Runs `operation` once without faults, then once for every call it made and every fault that
// call can meet.
void RunWithEveryFault(const Operation& operation) {
  SCOPED_TRACE(operation.name);
  const Outcome clean = RunOnce(operation, std::nullopt, 0);
  ASSERT_FALSE(clean.failed) << clean.message;
  ASSERT_FALSE(clean.made.empty()) << "the operation made no file call through the table";
  for (const FaultCase& fault : FaultCases()) {
    const int count =
        static_cast<int>(std::count(clean.made.begin(), clean.made.end(), fault.call));
    for (int index = 0; index < count; ++index) {
      SCOPED_TRACE(std::string(fault.name) + " at " + NameOf(fault.call) + " call " +
                   std::to_string(index + 1) + " of " + std::to_string(count));
      const Outcome outcome = RunOnce(operation, fault, index);
      if (fault.expect == Expect::kSuccess) {
        EXPECT_FALSE(outcome.failed) << "the operation failed: " << outcome.message;
      } else if (fault.expect == Expect::kFailure) {
        // Success is right only where the new content could no longer be taken back, its
        // former content kept aside (a delivery whose every rename fails after the first).
        EXPECT_TRUE(outcome.failed || !outcome.kept_file.empty())
            << "the operation reported success";
      }
    }
  }
}

// ---- Writing a table: the file is held under a lock and its content replaced ----

struct HeldTable {
  std::unique_ptr<LockedFile> file;
};

Operation ReplaceTableContents(LockedFile::Sharing sharing, const char* name) {
  Operation operation;
  operation.name = name;
  operation.old_exists = true;
  operation.prepare = [sharing](const Folder& folder) {
    auto held = std::make_shared<HeldTable>();
    held->file = std::make_unique<LockedFile>(Target(folder), sharing);
    return std::static_pointer_cast<void>(held);
  };
  operation.run = [](const Folder&, void* prepared) {
    LockedFile& file = *static_cast<HeldTable*>(prepared)->file;
    const std::string_view all = kNew;
    file.ReplaceContents({all.substr(0, 32), all.substr(32, 1000), all.substr(1032)});
  };
  operation.read_target = [](const Folder&, void* prepared) {
    try {
      return static_cast<HeldTable*>(prepared)->file->ReadAll();
    } catch (const OsError& error) {
      ADD_FAILURE() << "the table cannot be read after the write: " << error.what();
      return std::string("(unreadable)");
    }
  };
  operation.check_after = [](const Folder&, void* prepared, bool failed) {
    LockedFile& file = *static_cast<HeldTable*>(prepared)->file;
    if (!failed) return;
    file.ReplaceContents(kNew);  // the fault has passed: writing again succeeds
    EXPECT_EQ(Describe(file.ReadAll()), Describe(kNew));
  };
  return operation;
}

TEST(OsFaultTest, WritingATableHeldExclusively) {
  RunWithEveryFault(ReplaceTableContents(LockedFile::Sharing::kExclusive, "exclusive table"));
}

TEST(OsFaultTest, WritingATableHeldShared) {
  RunWithEveryFault(ReplaceTableContents(LockedFile::Sharing::kShared, "shared table"));
}

// ---- Opening and reading a table ----

TEST(OsFaultTest, OpeningAndReadingATable) {
  Operation operation;
  operation.name = "open and read";
  operation.old_exists = true;
  operation.run = [](const Folder& folder, void*) {
    std::string content;
    {
      LockedFile file(Target(folder), LockedFile::Sharing::kExclusive);
      content = file.ReadAll();
    }
    EXPECT_EQ(Describe(content), Describe(kOld)) << "a table was read wrongly without an error";
    // Reading changes nothing; the check of success wants the new content.
    WriteFileDirectly(Target(folder), kNew);
  };
  RunWithEveryFault(operation);
}

// ---- Creating a table, and writing any whole file ----

TEST(OsFaultTest, WritingAWholeFile) {
  for (const bool old_exists : {true, false}) {
    Operation operation;
    operation.name = old_exists ? "whole file over an old one" : "whole new file";
    operation.old_exists = old_exists;
    operation.run = [](const Folder& folder, void*) {
      const std::string_view all = kNew;
      WriteWholeFile(Target(folder), {all.substr(0, 100), all.substr(100)});
    };
    RunWithEveryFault(operation);
  }
}

// ---- Delivering a file: the result copied over the first input, if it is still the same ----

const std::string kEarlierBackup = "the backup of an earlier run";

// The stamp of the target as a run takes it: from the open file it read, with its digest.
FileStamp StampOfRead(const std::string& path) {
  LockedFile file(path, LockedFile::Sharing::kReading);
  file.ReadAll(LockedFile::Digest::kKeep);
  return file.stamp();
}

Operation Delivery(const char* name, bool no_swap, bool no_links) {
  Operation operation;
  operation.name = name;
  operation.old_exists = true;
  operation.no_swap = no_swap;
  operation.no_links = no_links;
  struct Delivered {
    FileStamp stamp;
    FormerFile former;
    bool backup_made = false;
  };
  operation.prepare = [](const Folder& folder) {
    WriteFileDirectly(folder.Path("RESULT.DBF"), kNew);
    WriteFileDirectly(folder.Path("TARGET.BAK"), kEarlierBackup);
    auto delivered = std::make_shared<Delivered>();
    delivered->stamp = StampOfRead(Target(folder));
    return std::static_pointer_cast<void>(delivered);
  };
  operation.run = [](const Folder& folder, void* prepared) {
    Delivered& delivered = *static_cast<Delivered*>(prepared);
    ASSERT_TRUE(delivered.stamp.digest.has_value());
    delivered.former =
        ReplaceFileWithCopy(folder.Path("RESULT.DBF"), Target(folder), delivered.stamp);
    EXPECT_EQ(delivered.former.path(), FormerPathOf(Target(folder)));
    // Until it becomes the backup, the former file waits under its name of its own.
    EXPECT_EQ(Describe(ReadFileOrNothing(delivered.former.path())), Describe(kOld));
    delivered.backup_made = delivered.former.MakeBackup();
  };
  // A delivery keeps the former file as the backup; one that failed leaves the earlier backup
  // and no name of its own for the former file. Only where the former file could not be made the
  // backup (a rename that keeps failing) does it wait under its name of its own, for the next
  // run to make it the backup.
  operation.check_after = [](const Folder& folder, void* prepared, bool failed) {
    const Delivered& delivered = *static_cast<Delivered*>(prepared);
    const std::string former = FormerPathOf(Target(folder));
    if (failed) {
      EXPECT_EQ(ReadFileOrNothing(folder.Path("TARGET.BAK")), kEarlierBackup);
      EXPECT_EQ(ReadFileOrNothing(former), "(missing)");
    } else if (delivered.backup_made) {
      EXPECT_EQ(delivered.former.path(), folder.Path("TARGET.BAK"));
      EXPECT_EQ(Describe(ReadFileOrNothing(folder.Path("TARGET.BAK"))), Describe(kOld));
      EXPECT_EQ(ReadFileOrNothing(former), "(missing)");
    } else {
      EXPECT_EQ(ReadFileOrNothing(folder.Path("TARGET.BAK")), kEarlierBackup);
      EXPECT_EQ(Describe(ReadFileOrNothing(former)), Describe(kOld));
    }
  };
  operation.kept_file = [](void* prepared) {
    const Delivered& delivered = *static_cast<Delivered*>(prepared);
    return delivered.backup_made ? std::string() : platform::NameOf(delivered.former.path());
  };
  return operation;
}

TEST(OsFaultTest, DeliveringAFile) { RunWithEveryFault(Delivery("delivery", false, false)); }

TEST(OsFaultTest, DeliveringAFileWhereNoSwapIsPossible) {
  RunWithEveryFault(Delivery("delivery by rename", true, false));
}

TEST(OsFaultTest, DeliveringAFileWhereNeitherSwapNorLinkIsPossible) {
  RunWithEveryFault(Delivery("delivery by rename and copy", true, true));
}

// Another program writes the target between the last check and the swap (as one that ignores
// the lock): the swap is undone, nothing is delivered, and that program's bytes stay.
TEST(OsFaultTest, DeliveringAFileChangedJustBeforeTheSwap) {
  if (SystemReplaceStyle() != ReplaceStyle::kSwapOrRename) {
    GTEST_SKIP() << "no swap of two names on this system";
  }
  Folder folder;
  WriteFileDirectly(Target(folder), kOld);
  WriteFileDirectly(folder.Path("RESULT.DBF"), kNew);
  const FileStamp stamp = StampOfRead(Target(folder));
  const std::string changed = std::string("CHANGED") + kOld.substr(7);
  FaultyCalls calls;
  calls.before_exchange_ = [&](const std::string& target) {
    std::fstream out(std::filesystem::u8path(target),
                     std::ios::binary | std::ios::in | std::ios::out);
    out << "CHANGED";
  };
  EXPECT_THROW(ReplaceFileWithCopy(folder.Path("RESULT.DBF"), Target(folder), stamp),
               FileChangedError);
  EXPECT_EQ(ReadFileOrNothing(Target(folder)), changed);
  EXPECT_EQ(ReadFileOrNothing(folder.Path("TARGET.BAK")), "(missing)");
  EXPECT_EQ(ReadFileOrNothing(FormerPathOf(Target(folder))), "(missing)");
  EXPECT_EQ(folder.TempFiles(), std::vector<std::string>());
}

// ---- Delivering a log: written as the run goes, room reserved, finished under its name ----

TEST(OsFaultTest, DeliveringALog) {
  Operation operation;
  operation.name = "log";
  operation.old_exists = true;
  operation.run = [](const Folder& folder, void*) {
    const std::string_view all = kNew;
    PendingFile log(folder.path() + PathSeparator(), "TARGET.DBF");
    log.Append(all.substr(0, 10));
    log.Append(all.substr(10, all.size() - 40));
    log.Reserve(60);
    log.Finish(all.substr(all.size() - 30), Target(folder));
  };
  RunWithEveryFault(operation);
}

// ---- Names the delivery gives the files it makes ----

TEST(ReplaceNamesTest, BackupNames) {
  const std::string sep(1, PathSeparator());
  const struct {
    std::string path;
    std::string backup;
  } cases[] = {
      {"REPORT.DBF", "REPORT.BAK"},
      {"REPORT", "REPORT.BAK"},
      {"REPORT.BAK", "REPORT.BAK.BAK"},
      {"report.bak", "report.bak.BAK"},
      {"my.report.dbf", "my.report.BAK"},
      {".hidden", ".hidden.BAK"},
      {"dir.x" + sep + "REPORT", "dir.x" + sep + "REPORT.BAK"},
      {"dir.x" + sep + "A.DBF", "dir.x" + sep + "A.BAK"},
      {"/" + std::string("x.y/REPORT"), "/x.y/REPORT.BAK"},
  };
  for (const auto& c : cases) EXPECT_EQ(BackupPathOf(c.path), c.backup) << c.path;
}

TEST(ReplaceNamesTest, DigestsTellEveryOneByteChangeApart) {
  // Every length around the word and block sizes, every position, a change of one bit or of the
  // byte.
  for (std::size_t length = 0; length <= 136; ++length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    const std::uint64_t digest = ContentDigest(bytes);
    EXPECT_NE(ContentDigest(bytes + std::string(1, '\0')), digest) << length;
    // Given in pieces, cut anywhere, the content has the same digest.
    for (std::size_t cut = 0; cut <= length; ++cut) {
      for (const std::size_t second : {std::size_t{1}, std::size_t{7}, std::size_t{65}}) {
        ContentDigester pieces;
        const std::size_t middle = std::min(length - cut, second);
        pieces.Add(std::string_view(bytes).substr(0, cut));
        pieces.Add(std::string_view(bytes).substr(cut, middle));
        pieces.Add(std::string_view(bytes).substr(cut + middle));
        EXPECT_EQ(pieces.Digest(), digest) << length << " cut at " << cut << "+" << second;
      }
    }
    for (std::size_t at = 0; at < length; ++at) {
      for (const char flip : {'\x01', '\x80', '\xff'}) {
        std::string changed = bytes;
        changed[at] = static_cast<char>(changed[at] ^ flip);
        EXPECT_NE(ContentDigest(changed), digest) << length << " at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace platform
