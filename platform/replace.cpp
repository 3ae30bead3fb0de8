// The protected replace of a file by a copy of another (os.h: ReplaceFileWithCopy), and the
// writing of the tool's own files (temp_file.h: TempFile, WriteAndPutInPlace; os.h: PendingFile,
// WriteWholeFile), composed once over the table of file calls, so that a test reaches every step:
// hold, read, compare, copy, flush, metadata, backup, rename, folder flush. The systems differ
// only in the calls of the table and in how a file is put in place (file_calls.h: ReplaceStyle).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_calls.h"
#include "platform/os.h"
#include "platform/temp_file.h"

namespace platform {
namespace {

const FileCalls& Calls() { return CurrentFileCalls(); }

[[noreturn]] void FailWith(const std::string& message, FailureFacts facts = {}) {
  throw OsError(message, std::move(facts));
}

[[noreturn]] void FailInUse(const std::string& path) {
  FailWith("'" + path + "' is in use by another program", {FailureKind::kFileInUse, path});
}

[[noreturn]] void FailChanged(const std::string& path, const std::string& why) {
  throw FileChangedError("cannot replace '" + path + "': " + why,
                         {FailureKind::kChangedByOther, path});
}

[[noreturn]] void FailBackup(const std::string& backup, const std::string& why) {
  FailWith("cannot keep the former file as '" + backup + "': " + why,
           {FailureKind::kBackupNotMade, backup});
}

std::string ReasonOf(int error) { return SystemErrorText(error); }

// Windows takes '/' as well as its own separator, and a drive's colon ends a folder part too.
bool IsSeparator(char c) {
  return c == '/' || (PathSeparator() == '\\' && (c == '\\' || c == ':'));
}

// The folder part of `path` with its separator ("" for a bare name), and the name after it.
std::size_t NameStart(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i;
  }
  return 0;
}
std::string FolderOf(const std::string& path) { return path.substr(0, NameStart(path)); }
std::string NameOf(const std::string& path) { return path.substr(NameStart(path)); }

// How long the hold on a target that another program holds for a moment is waited for.
constexpr int kHoldAttempts = 20;
constexpr auto kHoldPause = std::chrono::milliseconds(50);

// An open file that is closed when the object goes.
struct Open {
  FileHandle handle = -1;
  Open() = default;
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;
  ~Open() { Close(); }
  void Close() {
    if (handle != -1) Calls().close(handle);
    handle = -1;
  }
};

// Reads the open file `handle` from its start to its end.
int ReadAll(FileHandle handle, std::string* out) {
  FileInfo info;
  out->clear();
  if (const int error = Calls().info(handle, &info)) return error;
  out->reserve(static_cast<std::size_t>(info.size) + 1);
  std::string chunk(std::size_t{1} << 20, '\0');
  for (;;) {
    std::size_t got = 0;
    if (const int error = Calls().read(handle, out->size(), &chunk[0], chunk.size(), &got)) {
      out->clear();
      return error;
    }
    if (got == 0) return 0;
    out->append(chunk.data(), got);
  }
}

// Reads the whole file of `handle` and gives its size and digest (ContentDigest), without
// holding more than a piece of it; returns 0 or the error of the failure.
int DigestAll(FileHandle handle, std::uint64_t* size, std::uint64_t* digest) {
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  const std::unique_ptr<char[]> piece(new char[kPiece]);
  ContentDigester digester;
  std::uint64_t offset = 0;
  for (;;) {
    std::size_t got = 0;
    if (const int error = Calls().read(handle, offset, piece.get(), kPiece, &got)) return error;
    if (got == 0) break;
    digester.Add(std::string_view(piece.get(), got));
    offset += got;
  }
  *size = offset;
  *digest = digester.Digest();
  return 0;
}

// Writes all of `bytes` at `offset`; returns 0 or the error of the failure.
int WriteAll(FileHandle handle, std::uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t done = 0;
    if (const int error = Calls().write(handle, offset, bytes.data(), bytes.size(), &done)) {
      return error;
    }
    if (done == 0) return ErrorCodeOf(Fault::kIoError);  // no progress; never loop forever
    bytes.remove_prefix(done);
    offset += done;
  }
  return 0;
}

// Reads the whole regular file `path`.
std::string ReadSource(const std::string& path) {
  Open file;
  if (const int error = Calls().open(path, OpenFor::kReading, Share::kWithOthers, &file.handle)) {
    file.handle = -1;
    if (ClassOf(error) == ErrorClass::kInUse) FailInUse(path);
    ThrowSystemError("cannot open", path, error);
  }
  FileInfo info;
  if (const int error = Calls().info(file.handle, &info))
    ThrowSystemError("cannot read", path, error);
  if (info.kind != FileInfo::Kind::kRegular) {
    FailWith("cannot read '" + path + "': it is not a regular file", {FailureKind::kUnknown, path});
  }
  std::string content;
  if (const int error = ReadAll(file.handle, &content))
    ThrowSystemError("cannot read", path, error);
  return content;
}

// A target that may not be written is left alone: one the process may not write, or one
// without any write permission bit (read-only even for root).
void CheckReplaceable(const std::string& target, const std::string& shown, const FileInfo& info) {
  if (info.kind == FileInfo::Kind::kDirectory) {
    FailWith("cannot replace '" + shown + "': it is a directory", {FailureKind::kUnknown, shown});
  }
  if (info.kind != FileInfo::Kind::kRegular) {
    FailWith("cannot replace '" + shown + "': it is not a regular file",
             {FailureKind::kUnknown, shown});
  }
  if (const int error = Calls().writable(target)) ThrowSystemError("cannot replace", shown, error);
  if (info.read_only) {
    FailWith("cannot replace '" + shown + "': the file is read-only",
             {FailureKind::kFileReadOnly, shown});
  }
}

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
      held->handle = -1;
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
  const bool still_named = Calls().path_info(path, false, &named) == 0 &&
                           named.volume == now.volume && named.file == now.file;
  if (!still_named || now.volume != expected.volume || now.file != expected.file) {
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

// Holds the requests to end the process while a file is put in place, when asked to; lets them
// go again unless the file got in place.
class TerminationHold {
 public:
  explicit TerminationHold(bool wanted) : wanted_(wanted) {
    if (wanted_) HoldTerminationRequests();
  }
  ~TerminationHold() {
    if (wanted_ && !done_) ReleaseTerminationRequests();
  }
  TerminationHold(const TerminationHold&) = delete;
  TerminationHold& operator=(const TerminationHold&) = delete;
  void Done() { done_ = true; }

 private:
  bool wanted_;
  bool done_ = false;
};

// Everything the steps of one replace share.
struct Replace {
  std::string target;  // resolved
  std::string shown;   // as given
  std::string folder;
  std::string backup;
  const std::optional<FileStamp>& expected;
  ReplaceOptions options;
  Open held;

  void RequireUnchangedAt(const std::string& path, Check check) const {
    if (expected) RequireUnchanged(held.handle, path, shown, *expected, check);
  }
};

// POSIX: the copy is swapped with the target in one step, the former file checked once more
// and kept as the backup; where no swap is possible, the former file gets a second name (or a
// copy) first and the copy is renamed over the target. When the backup cannot be made, the
// former file goes back in place: nothing is delivered. Only when that step fails too does the
// result stay delivered, the former file left under its temporary name (outcome->left_aside):
// a run reported failed although delivered would be run again, its amounts added twice.
void PutInPlaceBySwap(Replace& job, TempFile& copy, ReplaceOutcome* outcome) {
  // The content is compared once, after the swap: that covers every change up to the swap.
  job.RequireUnchangedAt(job.target, Check::kQuick);
  TerminationHold hold(job.options.hold_termination_requests);
  int error = Calls().exchange(copy.path(), job.target);
  if (error == 0) {
    // The copy's name now names the former file, and the target the copy. Returns false when
    // the former file could not be swapped back: it is then left aside, the result delivered.
    const auto swap_back = [&] {
      if (Calls().exchange(copy.path(), job.target) == 0) return true;
      copy.Keep();  // the former file is the user's: never removed
      outcome->left_aside = copy.path();
      hold.Done();
      return false;
    };
    try {
      job.RequireUnchangedAt(copy.path(), Check::kContent);
    } catch (...) {
      // Changed, or it cannot be told: nothing is delivered.
      if (swap_back()) throw;
      return;
    }
    if (const int kept = Calls().rename(copy.path(), job.backup)) {
      if (swap_back()) FailBackup(job.backup, ReasonOf(kept));
      return;
    }
    copy.Keep();
    hold.Done();
    outcome->backup = job.backup;
    Calls().sync_folder(job.folder);
    return;
  }
  if (ClassOf(error) != ErrorClass::kNotSupported) {
    if (ClassOf(error) == ErrorClass::kInUse) FailInUse(job.shown);
    ThrowSystemError("cannot replace", job.shown, error);
  }

  // No swap here: the former file is kept under a temporary name first, by a second name
  // where the file system has them, else by a copy.
  const std::string backup_name = NameOf(job.backup);
  std::optional<TempFile> former = TempFile::Link(job.target, job.folder, backup_name);
  if (!former) {
    try {
      std::string content;
      if (const int read = ReadAll(job.held.handle, &content)) {
        ThrowSystemError("cannot read", job.shown, read);
      }
      former.emplace(job.folder, backup_name, job.backup);
      former->Write(0, content);
      former->Flush();
      if (const int copied = Calls().copy_metadata(job.held.handle, job.target, former->handle(),
                                                   former->path())) {
        ThrowSystemError("cannot keep the permissions and attributes of", job.shown, copied);
      }
    } catch (const OsError& failure) {
      FailBackup(job.backup, failure.what());
    }
  }
  job.RequireUnchangedAt(job.target, Check::kContent);
  error = Calls().rename(copy.path(), job.target);
  if (error != 0) {
    if (ClassOf(error) == ErrorClass::kInUse) FailInUse(job.shown);
    ThrowSystemError("cannot replace", job.shown, error);
  }
  copy.Keep();
  if (const int kept = Calls().rename(former->path(), job.backup)) {
    former->Keep();
    if (Calls().rename(former->path(), job.target) == 0) FailBackup(job.backup, ReasonOf(kept));
    outcome->left_aside = former->path();
    hold.Done();
    return;
  }
  former->Keep();
  hold.Done();
  outcome->backup = job.backup;
  Calls().sync_folder(job.folder);
}

// Windows: the copy is closed, the target let go just before the system's replace, which keeps
// the former file as the backup and the target's attributes and rights.
void PutInPlaceClosed(Replace& job, TempFile& copy) {
  copy.Close();
  job.RequireUnchangedAt(job.target, Check::kContent);
  job.held.Close();
  TerminationHold hold(job.options.hold_termination_requests);
  if (const int error = Calls().replace(job.target, copy.path(), job.backup)) {
    if (ClassOf(error) == ErrorClass::kInUse) FailInUse(job.shown);
    ThrowSystemError("cannot replace", job.shown, error);
  }
  copy.Keep();
  hold.Done();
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

std::string ResolveForReplace(const std::string& path, const char* verb) {
  FileInfo info;
  const int error = Calls().path_info(path, false, &info);
  if (error != 0 && ClassOf(error) != ErrorClass::kMissing) ThrowSystemError(verb, path, error);
  if (error != 0 || info.kind != FileInfo::Kind::kLink) return path;
  std::string resolved;
  if (const int failed = Calls().resolve(path, &resolved)) ThrowSystemError(verb, path, failed);
  return resolved;
}

TempFile::TempFile(const std::string& folder, const std::string& name, const std::string& shown)
    : shown_(shown) {
  const int error = MakeName(folder, name, [&](const std::string& path) {
    return Calls().open(path, OpenFor::kCreating, Share::kWithNoOne, &handle_);
  });
  if (error != 0) {
    handle_ = -1;
    if (shown.empty()) ThrowSystemError("cannot create a temporary file in", folder, error);
    ThrowSystemError("cannot create a temporary file beside", shown, error);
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

std::optional<TempFile> TempFile::Link(const std::string& existing, const std::string& folder,
                                       const std::string& name) {
  std::optional<TempFile> file(TempFile{});
  const int error = file->MakeName(
      folder, name, [&](const std::string& path) { return Calls().link(existing, path); });
  if (error != 0) return std::nullopt;
  return file;
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      shown_(std::move(other.shown_)),
      handle_(other.handle_),
      named_(other.named_) {
  other.handle_ = -1;
  other.named_ = false;
}

TempFile::~TempFile() { Discard(); }

int TempFile::MakeName(const std::string& folder, const std::string& name,
                       const std::function<int(const std::string&)>& make) {
  bool shortened = false;
  int error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = TempFilePath(folder, name, shortened);
    error = make(path_);
    if (error == 0) {
      named_ = true;
      return 0;
    }
    if (ClassOf(error) == ErrorClass::kNameTooLong && !shortened) {
      shortened = true;  // the name itself is long: a shorter form fits
    } else if (ClassOf(error) != ErrorClass::kExists) {
      break;
    }
  }
  return error;
}

void TempFile::Discard() {
  const bool closed_first = SystemReplaceStyle() == ReplaceStyle::kReplaceClosed;
  if (closed_first && handle_ != -1) Calls().close(handle_);
  if (named_) Calls().remove(path_);
  if (!closed_first && handle_ != -1) Calls().close(handle_);
  handle_ = -1;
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
  handle_ = -1;
  if (const int error = Calls().close(handle)) ThrowSystemError("cannot write", shown_, error);
}

void TempFile::KeepMetadataOf(FileHandle from, const std::string& from_path) {
  if (const int error = Calls().copy_metadata(from, from_path, handle_, path_)) {
    ThrowSystemError("cannot set the permissions of", shown_, error);
  }
}

void TempFile::PutInPlace(const std::string& target, const std::string& target_shown) {
  if (const int error = Calls().rename(path_, target)) {
    if (ClassOf(error) == ErrorClass::kInUse) FailInUse(target_shown);
    ThrowSystemError("cannot replace", target_shown, error);
  }
  named_ = false;
  // A failure here is not worth an error: the rename itself has happened.
  Calls().sync_folder(FolderOf(target));
}

FileHandle TempFile::Release() {
  const FileHandle handle = handle_;
  handle_ = -1;
  return handle;
}

void WriteAndPutInPlace(TempFile& temp, const std::string& target, const std::string& shown,
                        const std::vector<std::string_view>& pieces, FileHandle from,
                        const std::string& from_path, const std::function<void()>& before_rename) {
  std::uint64_t offset = 0;
  for (const std::string_view piece : pieces) {
    temp.Write(offset, piece);
    offset += piece.size();
  }
  if (SystemReplaceStyle() == ReplaceStyle::kReplaceClosed) {
    temp.Flush();
    temp.Close();
    temp.KeepMetadataOf(from, from_path);
  } else {
    // The metadata first, so that the flush makes it as lasting as the bytes.
    temp.KeepMetadataOf(from, from_path);
    temp.Flush();
  }
  if (before_rename) before_rename();
  temp.PutInPlace(target, shown);
}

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
  WriteAndPutInPlace(*file_, path, path, {}, -1, exists ? path : std::string());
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
  WriteAndPutInPlace(temp, target, path, pieces, -1, exists ? target : std::string());
}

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

std::string BackupPathOf(const std::string& path) {
  constexpr char kBackupExtension[] = ".BAK";
  const std::size_t start = NameStart(path);
  const std::string name = path.substr(start);
  bool ends_in_backup = name.size() >= 4;
  for (std::size_t i = 0; ends_in_backup && i < 4; ++i) {
    const char c = name[name.size() - 4 + i];
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    ends_in_backup = upper == kBackupExtension[i];
  }
  const std::size_t dot = name.rfind('.');
  if (ends_in_backup || dot == std::string::npos || dot == 0) return path + kBackupExtension;
  return path.substr(0, start + dot) + kBackupExtension;
}

std::string TempFilePath(const std::string& folder, const std::string& name, bool shortened) {
  // Random enough that two runs, or two files of one run, never pick the same name twice in a
  // row; the name is checked to be new when the file is made anyway.
  static std::mt19937_64 generator = [] {
    std::random_device device;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::mt19937_64((static_cast<std::uint64_t>(device()) << 32) ^
                           static_cast<std::uint64_t>(now));
  }();
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::uint64_t rest = generator();
  std::string random;
  for (int i = 0; i < 8; ++i) {
    random += kDigits[rest % 36];
    rest /= 36;
  }
  std::string kept = name;
  if (shortened) {
    // The start of the name still tells a user whose file it is; a character is never cut.
    constexpr std::size_t kShortName = 40;
    std::size_t end = std::min(kept.size(), kShortName);
    while (end > 0 && end < kept.size() && (static_cast<unsigned char>(kept[end]) & 0xC0) == 0x80) {
      --end;
    }
    kept.resize(end);
  }
  return folder + kTempFilePrefix + kept + "." + random + kTempFileSuffix;
}

ReplaceOutcome ReplaceFileWithCopy(const std::string& source, const std::string& given_target,
                                   const std::optional<FileStamp>& expected,
                                   const ReplaceOptions& options) {
  Replace job{ResolveForReplace(given_target, "cannot replace"),
              given_target,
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
    CheckReplaceable(job.target, given_target, info);
    job.backup = BackupPathOf(job.target);
    // A backup that cannot take the former file's place stops the replace before anything is
    // written: a folder or a device of that name, or a backup the user made read-only.
    FileInfo backup;
    const int absent = Calls().path_info(job.backup, false, &backup);
    if (absent == 0 && backup.kind != FileInfo::Kind::kRegular) {
      FailBackup(job.backup, "it is not a regular file");
    }
    if (absent == 0 && backup.read_only) FailBackup(job.backup, "the file is read-only");
    if (absent != 0 && ClassOf(absent) != ErrorClass::kMissing)
      FailBackup(job.backup, ReasonOf(absent));
    HoldTarget(job.target, given_target, &job.held);
  }
  // A file that plainly changed is refused before its copy is written; its content is compared
  // just before the copy takes its place.
  job.RequireUnchangedAt(job.target, Check::kQuick);

  const std::string content = ReadSource(source);
  TempFile copy(job.folder, NameOf(job.target), given_target);
  copy.Write(0, content);
  copy.Flush();
  // Windows' replace keeps the target's attributes and rights by itself, and a new file gets the
  // folder's; elsewhere the copy takes them over before it is put in place.
  if (SystemReplaceStyle() == ReplaceStyle::kSwapOrRename) {
    if (const int error = Calls().copy_metadata(
            job.held.handle, exists ? job.target : std::string(), copy.handle(), copy.path())) {
      ThrowSystemError("cannot keep the permissions and attributes of", given_target, error);
    }
  }

  ReplaceOutcome outcome;
  if (!exists) {
    if (SystemReplaceStyle() == ReplaceStyle::kReplaceClosed) copy.Close();
    TerminationHold hold(options.hold_termination_requests);
    if (const int error = Calls().rename(copy.path(), job.target)) {
      ThrowSystemError("cannot replace", given_target, error);
    }
    copy.Keep();
    hold.Done();
    Calls().sync_folder(job.folder);
    return outcome;
  }
  if (SystemReplaceStyle() == ReplaceStyle::kReplaceClosed) {
    PutInPlaceClosed(job, copy);
    outcome.backup = job.backup;
  } else {
    PutInPlaceBySwap(job, copy, &outcome);
  }
  return outcome;
}

}  // namespace platform
