// The protected replace of a file by a copy of another (os.h: ReplaceFileWithCopy, FormerFile),
// and the writing of the tool's own files (temp_file.h: TempFile, WriteAndPutInPlace; os.h:
// PendingFile, WriteWholeFile), composed once over the table of file calls, so that a test
// reaches every step: hold, read, compare, copy, metadata, flush, the former file's name of its
// own, swap or rename, folder flush, backup. The systems differ only in the calls of the table and
// in how a file is put in place (file_calls.h: ReplaceStyle).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_calls.h"
#include "platform/file_routines.h"
#include "platform/os.h"
#include "platform/temp_file.h"

namespace platform {
namespace {

const FileCalls& Calls() { return CurrentFileCalls(); }

[[noreturn]] void FailChanged(const std::string& path, const std::string& why) {
  throw FileChangedError("cannot replace '" + path + "': " + why,
                         {FailureKind::kChangedByOther, path});
}

[[noreturn]] void FailBackup(const std::string& backup, const std::string& why) {
  FailWith("cannot keep the former file as '" + backup + "': " + why,
           {FailureKind::kBackupNotMade, backup});
}

[[noreturn]] void FailToPutInPlace(const std::string& shown, int error) {
  if (ClassOf(error) == ErrorClass::kInUse) FailInUse(shown);
  ThrowSystemError("cannot replace", shown, error);
}

// How long the hold on a target that another program holds for a moment is waited for.
constexpr int kHoldAttempts = 20;
constexpr auto kHoldPause = std::chrono::milliseconds(50);

// An open file that is closed when the object goes, unless it was handed on.
struct Open {
  FileHandle handle = kNoHandle;
  Open() = default;
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;
  ~Open() { Close(); }
  void Close() {
    CloseQuietly(handle);
    handle = kNoHandle;
  }
  FileHandle Release() {
    const FileHandle released = handle;
    handle = kNoHandle;
    return released;
  }
};

// Opens `target` for its replacement and holds it, so that no other program changes, replaces
// or removes it meanwhile (POSIX: a lock that binds programs that lock too). A hold of only a
// moment by another program (another run reading the same report before it gives up) is waited
// out briefly.
void HoldTarget(const std::string& target, const std::string& shown, Open* held) {
  for (int attempt = 1;; ++attempt) {
    int error = Calls().open(target, OpenFor::kReplacing, Share::kWithNoOne, &held->handle);
    if (error == 0) {
      error = Calls().lock(held->handle, Share::kWithNoOne);
      if (error == 0) return;
      held->Close();
    } else {
      held->handle = kNoHandle;
    }
    if (ClassOf(error) == ErrorClass::kInUse) {
      if (attempt < kHoldAttempts) {
        std::this_thread::sleep_for(kHoldPause);
        continue;
      }
      FailInUse(shown);
    }
    ThrowSystemError("cannot replace", shown, error);
  }
}

// How closely a file is compared with what was read: by what the system tells of it (the same
// file, its size), or also by its content (which means reading it whole).
enum class Check { kQuick, kContent };

// Raises FileChangedError unless the file `held` is still the file of `expected`, named `path`,
// with the content that was read. A stamp without a digest is compared by size and time.
void RequireUnchanged(FileHandle held, const std::string& path, const std::string& shown,
                      const FileStamp& expected, Check check) {
  FileInfo now;
  if (const int error = Calls().info(held, &now)) ThrowSystemError("cannot replace", shown, error);
  FileInfo named;
  const bool still_named = Calls().path_info(path, false, &named) == 0 && named.SameFile(now);
  if (!still_named || !now.SameFile(expected)) {
    FailChanged(shown, "it is no longer the file that was read; another program has replaced it");
  }
  bool same = now.size == expected.size;
  if (same && expected.digest) {
    if (check == Check::kQuick) return;
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
    if (const int error = DigestAll(held, &size, &digest)) {
      ThrowSystemError("cannot read", shown, error);
    }
    same = size == expected.size && digest == *expected.digest;
  } else if (same) {
    same = now.modified == expected.modified;
  }
  if (!same)
    FailChanged(shown, "its content is no longer what was read; another program has changed it");
}

// Holds the requests to end the process from the moment a file is put in place, when asked to.
// They stay held: after a delivery until the process ends, after a failure until the caller has
// said why and lets them go.
void HoldFromHere(const ReplaceOptions& options) {
  if (options.hold_termination_requests) HoldTerminationRequests();
}

// The name of its own that the former file gets before the copy takes its place (POSIX). Until
// the delivery stands, it is ours: a failed delivery removes it (it is then only another name, or
// a copy, of the target still in place), and so does a run ended by a request to end it.
class PendingFormer {
 public:
  PendingFormer() = default;
  PendingFormer(const PendingFormer&) = delete;
  PendingFormer& operator=(const PendingFormer&) = delete;
  ~PendingFormer() {
    if (path_.empty()) return;
    TempFileSection section;
    LetGoAnd(handle_, [&] { return Calls().remove(path_); });
    ForgetTempFile(path_);
  }

  // The former file has the name `path`, made by this run; `handle` (or kNoHandle) holds it. Call
  // inside the TempFileSection that made the name.
  void Named(const std::string& path, FileHandle handle) {
    NoteTempFile(path);
    path_ = path;
    handle_ = handle;
  }
  FileHandle handle() const { return handle_; }
  // The name is not the former file's: left as it is.
  void Forget() {
    TempFileSection section;
    ForgetTempFile(path_);
    path_.clear();
  }

  // The delivery stands: the name is the former file's from now on.
  FormerFile Keep(const std::string& backup, FileHandle held) {
    TempFileSection section;
    ForgetTempFile(path_);
    const FileHandle handle = handle_ != kNoHandle ? handle_ : held;
    FormerFile former(std::move(path_), backup, handle);
    path_.clear();
    handle_ = kNoHandle;
    return former;
  }

 private:
  std::string path_;
  FileHandle handle_ = kNoHandle;
};

// Everything the steps of one replace share.
struct Replace {
  std::string target;  // resolved
  std::string shown;   // as given
  std::string folder;
  std::string backup;
  std::string former;  // the former file's name of its own
  const std::optional<FileStamp>& expected;
  ReplaceOptions options;
  Open held;

  void RequireUnchangedAt(const std::string& path, Check check) const {
    if (expected) RequireUnchanged(held.handle, path, shown, *expected, check);
  }
};

// Gives the former file (the target as it is now, held) its name of its own: a second name where
// the file system has them, else a copy, written under a temporary name and renamed once whole.
// Raises OsError of the kind kBackupNotMade, or FileChangedError when the target is no longer the
// file held.
void NameTheFormer(Replace& job, PendingFormer* former) {
  FileInfo held;
  if (const int error = Calls().info(job.held.handle, &held)) {
    ThrowSystemError("cannot replace", job.shown, error);
  }
  int error = 0;
  {
    TempFileSection section;
    error = Calls().link(job.target, job.former);
    if (error == 0) former->Named(job.former, kNoHandle);
  }
  if (error == 0) {
    // The second name must be of the file held: another program may have put a file of its own
    // under the target's name meanwhile.
    FileInfo linked;
    if (const int unknown = Calls().path_info(job.former, false, &linked)) {
      ThrowSystemError("cannot replace", job.shown, unknown);
    }
    if (!linked.SameFile(held)) {
      FileInfo now;
      if (Calls().path_info(job.target, false, &now) == 0 && now.SameFile(linked)) {
        Calls().remove(job.former);  // only another name of that program's file
      }
      former->Forget();
      FailChanged(job.shown,
                  "it is no longer the file that was read; another program has replaced it");
    }
    return;
  }
  if (ClassOf(error) == ErrorClass::kExists) FailBackup(job.former, SystemErrorText(error));
  // No second names here (FAT, exFAT, many network shares).
  try {
    FileBytes content;
    if (const int read = ReadToEnd(job.held.handle, &content)) {
      ThrowSystemError("cannot read", job.shown, read);
    }
    TempFile copy(job.folder, NameOf(job.backup), job.backup);
    copy.Write(0, content.view());
    copy.KeepMetadataOf(job.held.handle, job.target);
    copy.Flush();
    TempFileSection section;
    if (const int moved = copy.MoveOver(job.former, false)) {
      ThrowSystemError("cannot write", job.former, moved);
    }
    former->Named(job.former, copy.Release());
  } catch (const OsError& failure) {
    FailBackup(job.backup, failure.what());
  }
}

// POSIX: the former file gets its name of its own and the folder is flushed; then the copy is
// swapped with the target in one step and the former file checked once more (swapped back when
// it changed), or, where no swap is possible, the copy is renamed over the target. Only when the
// swap back fails does the result stay delivered over a changed file, which then waits as the
// former file: a run reported failed although delivered would be run again, its amounts added
// twice.
FormerFile PutInPlaceBySwap(Replace& job, TempFile& copy) {
  PendingFormer former;
  NameTheFormer(job, &former);
  // The former file's name is on disk before the target changes: after a power loss too, the
  // report is the target or has that name.
  Calls().sync_folder(job.folder);
  // The content is compared once, after the swap: that covers every change up to the swap.
  job.RequireUnchangedAt(job.target, Check::kQuick);
  HoldFromHere(job.options);
  int error = 0;
  {
    TempFileSection section;
    error = copy.MoveOver(job.target, true);
  }
  if (error == 0) {
    // The copy's name now names the former file, and the target the copy.
    std::exception_ptr changed;
    try {
      job.RequireUnchangedAt(copy.path(), Check::kContent);
    } catch (...) {
      changed = std::current_exception();  // changed, or it cannot be told
    }
    if (changed) {
      int back = 0;
      {
        TempFileSection section;
        back = Calls().exchange(copy.path(), job.target);
        if (back == 0) copy.Reclaim();  // the copy is ours again
      }
      // Nothing delivered: the copy and the former file's name go with the objects.
      if (back == 0) std::rethrow_exception(changed);
    }
    // The former file has its name of its own: the copy's name is only another name of it. Where
    // the swap back failed, it names what was in the target's place: removed only where that is
    // the former file too.
    FileInfo left;
    FileInfo held;
    if (!changed || (Calls().path_info(copy.path(), false, &left) == 0 &&
                     Calls().info(job.held.handle, &held) == 0 && left.SameFile(held))) {
      Calls().remove(copy.path());
    }
  } else {
    if (ClassOf(error) != ErrorClass::kNotSupported) FailToPutInPlace(job.shown, error);
    // No swap here: the content is compared just before the rename.
    job.RequireUnchangedAt(job.target, Check::kContent);
    TempFileSection section;
    if (const int moved = copy.MoveOver(job.target, false)) FailToPutInPlace(job.shown, moved);
  }
  Calls().sync_folder(job.folder);
  // The former file stays held: by the copy of it, or as the target that was held.
  const bool held_as_copy = former.handle() != kNoHandle;
  FormerFile kept = former.Keep(job.backup, job.held.handle);
  if (!held_as_copy) job.held.Release();
  return kept;
}

// Windows: the copy is closed, the target let go just before the system's replace, which keeps
// the target's attributes and rights and the former file under its name of its own.
FormerFile PutInPlaceClosed(Replace& job, TempFile& copy) {
  job.RequireUnchangedAt(job.target, Check::kContent);
  job.held.Close();
  HoldFromHere(job.options);
  {
    TempFileSection section;
    if (const int error = Calls().replace(job.target, copy.path(), job.former)) {
      FailToPutInPlace(job.shown, error);
    }
    copy.Keep();
  }
  return FormerFile(job.former, job.backup, kNoHandle);
}

// Each step is a one-to-one function of the state for given words, and of each word for a given
// state and other word: two contents that differ in one word never meet again. Four independent
// lanes take two words each, so that the multiplications overlap; the rotation brings the high
// bits a multiplication makes back down to where the next one spreads them.
std::uint64_t DigestStep(std::uint64_t state, std::uint64_t word) {
  const std::uint64_t mixed = (state ^ word) * 0x9E3779B97F4A7C15ull;
  return (mixed << 31) | (mixed >> 33);
}
std::uint64_t DigestStep(std::uint64_t state, std::uint64_t word, std::uint64_t second) {
  return DigestStep(state, word) + second;
}

// One block of the content, eight words, into the four lanes.
void DigestBlock(const char* block, std::uint64_t* lanes) {
  std::uint64_t words[8];
  std::memcpy(words, block, sizeof words);
  for (int lane = 0; lane < 4; ++lane) {
    lanes[lane] = DigestStep(lanes[lane], words[2 * lane], words[2 * lane + 1]);
  }
}

}  // namespace

// ---- Temporary files ----

TempFile::TempFile(const std::string& folder, const std::string& name, const std::string& shown)
    : shown_(shown) {
  bool shortened = false;
  int error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = TempFilePath(folder, name, shortened);
    {
      TempFileSection section;
      error = Calls().open(path_, OpenFor::kCreating, Share::kWithNoOne, &handle_);
      if (error == 0) {
        NoteTempFile(path_);
        named_ = true;
        break;
      }
    }
    if (ClassOf(error) == ErrorClass::kNameTooLong && !shortened) {
      shortened = true;  // the name itself is long: a shorter form fits
    } else if (ClassOf(error) != ErrorClass::kExists) {
      break;
    }
  }
  if (error != 0) {
    handle_ = kNoHandle;
    if (shown.empty()) FailToCreateBeside("cannot create a temporary file in", folder, error);
    FailToCreateBeside("cannot create a temporary file beside", shown, error);
  }
  if (const int lock_error = Calls().lock(handle_, Share::kWithNoOne)) {
    Discard();
    if (shown.empty()) ThrowSystemError("cannot lock a temporary file in", folder, lock_error);
    ThrowSystemError("cannot lock a temporary file beside", shown, lock_error);
  }
  if (shown_.empty()) shown_ = path_;
}

TempFile TempFile::Beside(const std::string& target, const std::string& shown) {
  return TempFile(FolderOf(target), NameOf(target), shown);
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      shown_(std::move(other.shown_)),
      handle_(other.handle_),
      named_(other.named_) {
  other.handle_ = kNoHandle;
  other.named_ = false;
}

TempFile::~TempFile() { Discard(); }

void TempFile::Discard() {
  if (named_) {
    TempFileSection section;
    LetGoAnd(handle_, [&] { return Calls().remove(path_); });
    ForgetTempFile(path_);
  } else {
    CloseQuietly(handle_);
  }
  handle_ = kNoHandle;
  named_ = false;
}

void TempFile::Write(std::uint64_t offset, std::string_view bytes) {
  if (const int error = WriteAll(handle_, offset, bytes)) {
    ThrowSystemError("cannot write", shown_, error);
  }
}

void TempFile::Resize(std::uint64_t size) {
  if (const int error = Calls().resize(handle_, size)) {
    ThrowSystemError("cannot write", shown_, error);
  }
}

void TempFile::Flush() {
  if (const int error = Calls().flush(handle_)) ThrowSystemError("cannot write", shown_, error);
}

void TempFile::Close() {
  const FileHandle handle = handle_;
  handle_ = kNoHandle;
  if (const int error = Calls().close(handle)) ThrowSystemError("cannot write", shown_, error);
}

void TempFile::KeepMetadataOf(FileHandle from, const std::string& from_path) {
  if (const int error = Calls().copy_metadata(from, from_path, handle_, path_)) {
    ThrowSystemError("cannot set the permissions of", shown_, error);
  }
}

void TempFile::Reclaim() {
  NoteTempFile(path_);
  named_ = true;
}

int TempFile::MoveOver(const std::string& target, bool swap) {
  const int error = swap ? Calls().exchange(path_, target) : Calls().rename(path_, target);
  if (error == 0) Keep();
  return error;
}

void TempFile::Keep() {
  if (named_) ForgetTempFile(path_);
  named_ = false;
}

void TempFile::PutInPlace(const std::string& target, const std::string& target_shown) {
  {
    TempFileSection section;
    if (const int error = MoveOver(target, false)) FailToPutInPlace(target_shown, error);
  }
  // A failure here is not worth an error: the rename itself has happened.
  Calls().sync_folder(FolderOf(target));
}

FileHandle TempFile::Release() {
  const FileHandle handle = handle_;
  handle_ = kNoHandle;
  return handle;
}

void WriteAndPutInPlace(TempFile& temp, const std::vector<std::string_view>& pieces,
                        FileHandle from, const std::string& from_path,
                        const std::function<void()>& put_in_place) {
  std::uint64_t offset = 0;
  for (const std::string_view piece : pieces) {
    temp.Write(offset, piece);
    offset += piece.size();
  }
  // The metadata first, so that the flush makes it as lasting as the bytes.
  temp.KeepMetadataOf(from, from_path);
  temp.Flush();
  if (SystemReplaceStyle() == ReplaceStyle::kReplaceClosed) temp.Close();
  put_in_place();
}

void WriteAndPutInPlace(TempFile& temp, const std::string& target, const std::string& shown,
                        const std::vector<std::string_view>& pieces, FileHandle from,
                        const std::string& from_path, const std::function<void()>& before_rename) {
  WriteAndPutInPlace(temp, pieces, from, from_path, [&] {
    if (before_rename) before_rename();
    temp.PutInPlace(target, shown);
  });
}

// ---- Files of the tool's own ----

PendingFile::PendingFile(const std::string& directory, const std::string& name)
    : file_(std::make_unique<TempFile>(directory, name, std::string())),
      temp_path_(file_->path()) {}

PendingFile::~PendingFile() = default;

void PendingFile::Append(std::string_view bytes) {
  file_->Write(size_, bytes);
  size_ += bytes.size();
}

void PendingFile::Reserve(std::size_t size) {
  file_->Write(size_, std::string(size, ' '));
  file_->Flush();
}

void PendingFile::Finish(std::string_view bytes, const std::string& path) {
  // Writing over the reserved room and cutting the file after the last byte takes no new room.
  file_->Write(size_, bytes);
  size_ += bytes.size();
  file_->Resize(size_);
  FileInfo existing;
  const int missing = Calls().path_info(path, true, &existing);
  if (missing != 0 && ClassOf(missing) != ErrorClass::kMissing) {
    ThrowSystemError("cannot write", path, missing);
  }
  const bool exists = missing == 0 && existing.kind == FileInfo::Kind::kRegular;
  WriteAndPutInPlace(*file_, path, path, {}, kNoHandle, exists ? path : std::string());
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  WriteWholeFile(path, std::vector<std::string_view>{bytes});
}

void WriteWholeFile(const std::string& path, const std::vector<std::string_view>& pieces) {
  // Written beside and renamed over, so that a failed write (a full disk) never leaves a cut-off
  // file behind, and a file that may not be written stays as it is.
  RequireReplaceable(path);
  const std::string target = ResolveForReplace(path, "cannot write");
  FileInfo info;
  const int missing = Calls().path_info(target, true, &info);
  if (missing != 0 && ClassOf(missing) != ErrorClass::kMissing) {
    ThrowSystemError("cannot write", path, missing);
  }
  const bool exists = missing == 0;
  TempFile temp = TempFile::Beside(target, path);
  WriteAndPutInPlace(temp, target, path, pieces, kNoHandle, exists ? target : std::string());
}

// ---- Digests ----

void ContentDigester::Add(std::string_view bytes) {
  size_ += bytes.size();
  if (pending_size_ > 0) {
    const std::size_t taken = std::min(bytes.size(), sizeof pending_ - pending_size_);
    std::memcpy(pending_ + pending_size_, bytes.data(), taken);
    pending_size_ += taken;
    bytes.remove_prefix(taken);
    if (pending_size_ < sizeof pending_) return;
    DigestBlock(pending_, lanes_);
    pending_size_ = 0;
  }
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  // The lanes in locals, so that they stay in registers through the loop.
  std::uint64_t lanes[4] = {lanes_[0], lanes_[1], lanes_[2], lanes_[3]};
  for (; end - at >= static_cast<std::ptrdiff_t>(sizeof pending_); at += sizeof pending_) {
    DigestBlock(at, lanes);
  }
  std::memcpy(lanes_, lanes, sizeof lanes);
  pending_size_ = static_cast<std::size_t>(end - at);
  std::memcpy(pending_, at, pending_size_);
}

std::uint64_t ContentDigester::Digest() const {
  std::uint64_t lane0 = lanes_[0];
  std::size_t at = 0;
  for (; pending_size_ - at >= 8; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, pending_ + at, 8);
    lane0 = DigestStep(lane0, word);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, pending_ + at, pending_size_ - at);
  std::uint64_t state = DigestStep(lane0, tail);
  for (int lane = 1; lane < 4; ++lane) state = DigestStep(state, lanes_[lane]);
  state = DigestStep(state, size_);
  // A final mix, one-to-one too, so that every bit of the digest depends on every lane.
  state ^= state >> 33;
  state *= 0xFF51AFD7ED558CCDull;
  state ^= state >> 33;
  return state;
}

std::uint64_t ContentDigest(std::string_view bytes) {
  ContentDigester digester;
  digester.Add(bytes);
  return digester.Digest();
}

// ---- The former file of a replace ----

FormerFile::FormerFile(std::string path, std::string backup, std::intptr_t handle)
    : path_(std::move(path)), backup_(std::move(backup)), handle_(handle) {}

FormerFile::FormerFile(FormerFile&& other) noexcept
    : path_(std::move(other.path_)), backup_(std::move(other.backup_)), handle_(other.handle_) {
  other.path_.clear();
  other.handle_ = kNoHandle;
}

FormerFile& FormerFile::operator=(FormerFile&& other) noexcept {
  if (this != &other) {
    LetGo();
    path_ = std::move(other.path_);
    backup_ = std::move(other.backup_);
    handle_ = other.handle_;
    other.path_.clear();
    other.handle_ = kNoHandle;
  }
  return *this;
}

FormerFile::~FormerFile() { LetGo(); }

void FormerFile::LetGo() {
  CloseQuietly(handle_);
  handle_ = kNoHandle;
}

bool FormerFile::MakeBackup() {
  if (path_.empty() || path_ == backup_) return true;
  const int error = LetGoAnd(handle_, [&] { return Calls().rename(path_, backup_); });
  handle_ = kNoHandle;
  if (error != 0) return false;
  Calls().sync_folder(FolderOf(backup_));
  path_ = backup_;
  return true;
}

// ---- The protected replace ----

FormerFile ReplaceFileWithCopy(const std::string& source, const std::string& given_target,
                               const std::optional<FileStamp>& expected,
                               const ReplaceOptions& options) {
  Replace job{ResolveForReplace(given_target, "cannot replace"),
              given_target,
              {},
              {},
              {},
              expected,
              options,
              {}};
  job.folder = FolderOf(job.target);
  FileInfo info;
  const int missing = Calls().path_info(job.target, true, &info);
  const bool exists = missing == 0;
  if (!exists && ClassOf(missing) != ErrorClass::kMissing) {
    ThrowSystemError("cannot replace", given_target, missing);
  }
  if (!exists && expected)
    FailChanged(given_target, "it is gone; another program has moved or deleted it");
  if (exists) {
    CheckReplaceable(job.target, given_target, info, "cannot replace");
    job.backup = BackupPathOf(job.target);
    job.former = FormerPathOf(job.target);
    // A backup that cannot take the former file's place stops the replace before anything is
    // written: a folder or a device of that name, or a backup the user made read-only; so does
    // a former file of an earlier run that still waits (a run going on holds it).
    FileInfo backup;
    const int absent = Calls().path_info(job.backup, false, &backup);
    if (absent == 0 && backup.kind != FileInfo::Kind::kRegular) {
      FailBackup(job.backup, "it is not a regular file");
    }
    if (absent == 0 && backup.read_only) FailBackup(job.backup, "the file is read-only");
    if (absent != 0 && ClassOf(absent) != ErrorClass::kMissing)
      FailBackup(job.backup, SystemErrorText(absent));
    FileInfo waiting;
    if (Calls().path_info(job.former, false, &waiting) == 0) {
      FailBackup(job.former, "a file of that name is there already");
    }
    HoldTarget(job.target, given_target, &job.held);
  }
  // A file that plainly changed is refused before its copy is written; its content is compared
  // just before the copy takes its place.
  job.RequireUnchangedAt(job.target, Check::kQuick);

  FileBytes content;
  {
    const FileHandle read = OpenRegularForReading(source);
    const int error = ReadToEnd(read, &content);
    CloseQuietly(read);
    if (error != 0) ThrowSystemError("cannot read", source, error);
  }
  // Windows' replace keeps the target's attributes and rights by itself, and a new file gets the
  // folder's; elsewhere the copy takes them over.
  const bool closed = SystemReplaceStyle() == ReplaceStyle::kReplaceClosed;
  const FileHandle from = closed ? kNoHandle : job.held.handle;
  const std::string from_path = closed || !exists ? std::string() : job.target;
  TempFile copy(job.folder, NameOf(job.target), given_target);
  FormerFile former;
  WriteAndPutInPlace(copy, {content.view()}, from, from_path, [&] {
    if (!exists) {
      HoldFromHere(options);
      copy.PutInPlace(job.target, given_target);
    } else {
      former = closed ? PutInPlaceClosed(job, copy) : PutInPlaceBySwap(job, copy);
    }
  });
  return former;
}

}  // namespace platform
