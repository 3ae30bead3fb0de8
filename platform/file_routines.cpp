// The file routines of platform/os.h and platform/file_routines.h that do not depend on the
// system: composed once over the table of file calls, so that both systems' sources hold only the
// calls themselves, and a test that replaces a call reaches every routine on both.
#include "platform/file_routines.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

bool IsSeparator(char c) {
  return c == '/' || (PathSeparator() == '\\' && (c == '\\' || c == ':'));
}

std::size_t NameStart(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i;
  }
  return 0;
}

// How much of a long name the shortened names of our files keep.
constexpr std::size_t kShortName = 40;

// The start of `name`, up to kShortName bytes, never cutting a character.
std::string StartOf(const std::string& name) {
  std::size_t end = std::min(name.size(), kShortName);
  while (end > 0 && end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
    --end;
  }
  return name.substr(0, end);
}

constexpr char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kRandomLetters = 5;
constexpr std::size_t kCheckLetters = 3;
constexpr std::size_t kFormerCheckLetters = 6;
constexpr char kFormerSuffix[] = ".BAK";

// How old a temporary file must be before a later run takes it for a leftover: a run that is
// still writing it holds it anyway; the age also covers the moment between its creation and its
// lock.
constexpr int kLeftoverAgeSeconds = 60;

// What tidying must leave alone of an input of the run: its file, and the name it was given by
// (or that a link given for it points to).
struct InputName {
  FileStamp folder;
  std::string name;
};
struct Inputs {
  std::vector<FileStamp> files;
  std::vector<InputName> names;

  // True when `name` in the folder of `folder` is a name an input was given by.
  bool Named(const FileStamp& folder, const std::string& name) const {
    return std::any_of(names.begin(), names.end(), [&](const InputName& input) {
      return input.name == name && input.folder.SameFile(folder);
    });
  }
  bool Holds(const FileStamp& file) const {
    return std::any_of(files.begin(), files.end(),
                       [&](const FileStamp& input) { return input.SameFile(file); });
  }
};

// The folder `folder` names ("" for the current one) as a file, or nothing.
std::optional<FileStamp> FolderStamp(const std::string& folder) {
  return StampOf(folder.empty() ? std::string(".") : folder);
}

// Opens `path` (not following a link) so that no one else holds it: POSIX takes the lock that
// every file of ours in use is held under, Windows opens it without sharing, which fails while
// anyone has it open. Returns the handle, or kNoHandle when it is held, is no regular file or
// is no longer the file `named` describes.
FileHandle TakeIfFree(const std::string& path, const FileInfo& named) {
  FileHandle handle = kNoHandle;
  if (Calls().open(path, OpenFor::kReading, Share::kWithNoOne, &handle) != 0) return kNoHandle;
  FileInfo held;
  if (Calls().lock(handle, Share::kWithNoOne) != 0 || Calls().info(handle, &held) != 0 ||
      held.kind != FileInfo::Kind::kRegular || !held.SameFile(named)) {
    CloseQuietly(handle);
    return kNoHandle;
  }
  return handle;
}

// True when the two open files hold the same bytes.
bool SameContent(FileHandle a, FileHandle b) {
  std::uint64_t size_a = 0;
  std::uint64_t size_b = 0;
  std::uint64_t digest_a = 0;
  std::uint64_t digest_b = 0;
  return DigestAll(a, &size_a, &digest_a) == 0 && DigestAll(b, &size_b, &digest_b) == 0 &&
         size_a == size_b && digest_a == digest_b;
}

// The former first input `former`, which a run killed in its delivery left beside `file`:
// removed where it is only another name or an equal copy of `file` (the delivery never
// happened) or of its backup, made the backup otherwise (it is the only copy of the report as it
// was before the delivery).
void RecoverFormer(const std::string& former, const std::string& file,
                   std::vector<RecoveredFormer>* recovered) {
  FileInfo named;
  if (Calls().path_info(former, false, &named) != 0 || named.kind != FileInfo::Kind::kRegular) {
    return;
  }
  FileInfo current;
  if (Calls().path_info(file, true, &current) != 0) return;  // whose it is cannot be told
  const FileHandle held = TakeIfFree(former, named);
  if (held == kNoHandle) return;  // a delivery still going holds it
  const std::string backup = BackupPathOf(file);
  FileInfo kept;
  bool redundant = current.SameFile(named) ||
                   (Calls().path_info(backup, false, &kept) == 0 && kept.SameFile(named));
  if (!redundant && current.size == named.size) {
    FileHandle other = kNoHandle;
    if (Calls().open(file, OpenFor::kReading, Share::kWithOthers, &other) == 0) {
      redundant = SameContent(held, other);
      CloseQuietly(other);
    }
  }
  if (redundant) {
    LetGoAnd(held, [&] { return Calls().remove(former); });
    return;
  }
  const int error = LetGoAnd(held, [&] { return Calls().rename(former, backup); });
  if (error == 0) Calls().sync_folder(FolderOf(former));
  recovered->push_back({file, former, error == 0 ? backup : std::string()});
}

// Removes the temporary file of ours `path` that a killed run left: one older than a minute
// that no one holds and that is no input of the run.
void RemoveLeftover(const std::string& path, const Inputs& inputs, std::int64_t old_enough) {
  FileInfo named;
  if (Calls().path_info(path, false, &named) != 0 || named.kind != FileInfo::Kind::kRegular ||
      named.modified > old_enough || inputs.Holds(named)) {
    return;
  }
  const FileHandle held = TakeIfFree(path, named);
  if (held != kNoHandle) LetGoAnd(held, [&] { return Calls().remove(path); });
}

void TidyFolder(const std::string& folder, const Inputs& inputs,
                std::vector<RecoveredFormer>* recovered) {
  std::vector<std::string> names;
  const std::optional<FileStamp> here = FolderStamp(folder);
  if (!here || Calls().list_folder(folder.empty() ? std::string(".") : folder, &names) != 0) {
    return;
  }
  // The former files first: a former file is never taken for a leftover, and a file whose former
  // it is must be known by its name in the folder. A name an input was given by is the user's,
  // whatever it looks like: neither renamed as a former file nor removed as a leftover. Another
  // name of an input's file may be a former file: removing that name leaves the file.
  std::map<std::string, std::string> file_of;
  for (const std::string& name : names) {
    if (!IsTempFileName(name)) file_of.emplace(NameOf(FormerPathOf(name)), name);
  }
  for (const std::string& name : names) {
    const auto found = file_of.find(name);
    if (found != file_of.end() && found->second != name && !inputs.Named(*here, name)) {
      RecoverFormer(folder + name, folder + found->second, recovered);
    }
  }
  const std::int64_t old_enough = FileTimeAgo(kLeftoverAgeSeconds);
  for (const std::string& name : names) {
    if (IsTempFileName(name) && !inputs.Named(*here, name)) {
      RemoveLeftover(folder + name, inputs, old_enough);
    }
  }
}

}  // namespace

// ---- The table ----

FileCalls SystemFileCalls() {
  FileCalls calls;
  calls.open = system_calls::Open;
  calls.read = system_calls::Read;
  calls.write = system_calls::Write;
  calls.flush = system_calls::Flush;
  calls.resize = system_calls::Resize;
  calls.lock = system_calls::Lock;
  calls.rename = system_calls::Rename;
  calls.remove = system_calls::Remove;
  calls.close = system_calls::Close;
  calls.info = system_calls::Info;
  calls.path_info = system_calls::PathInfo;
  calls.resolve = system_calls::Resolve;
  calls.writable = system_calls::Writable;
  calls.copy_metadata = system_calls::CopyMetadata;
  calls.link = system_calls::Link;
  calls.exchange = system_calls::Exchange;
  calls.replace = system_calls::Replace;
  calls.sync_folder = system_calls::SyncFolder;
  calls.list_folder = system_calls::ListFolder;
  return calls;
}

FileCalls& CurrentFileCalls() {
  static FileCalls calls = SystemFileCalls();
  return calls;
}

// ---- Paths ----

std::string FolderOf(const std::string& path) { return path.substr(0, NameStart(path)); }
std::string NameOf(const std::string& path) { return path.substr(NameStart(path)); }

std::string ShownFolderOf(const std::string& path) {
  std::string folder = FolderOf(path);
  if (folder.empty()) {
    if (Calls().resolve(".", &folder) != 0) return ".";
    // Windows gives the full form of a path ("\\?\C:\..."), which users never see elsewhere.
    for (const char* prefix : {"\\\\?\\UNC\\", "\\\\?\\"}) {
      const std::string start = prefix;
      if (folder.compare(0, start.size(), start) == 0) {
        folder = (start.size() == 8 ? "\\\\" : "") + folder.substr(start.size());
        break;
      }
    }
    return folder;
  }
  // The root keeps its separator ("/", "C:\"); any other folder loses it.
  if (folder.size() > 1 && !(folder.size() == 3 && folder[1] == ':')) folder.pop_back();
  return folder;
}

// ---- Failures ----

FailureKind FailureKindOf(ErrorClass error_class) {
  switch (error_class) {
    case ErrorClass::kMissing:
      return FailureKind::kFileMissing;
    case ErrorClass::kInUse:
      return FailureKind::kFileInUse;
    case ErrorClass::kAccessDenied:
      return FailureKind::kAccessDenied;
    case ErrorClass::kReadOnlyMedium:
      return FailureKind::kReadOnlyMedium;
    case ErrorClass::kDiskFull:
      return FailureKind::kDiskFull;
    case ErrorClass::kNameTooLong:
      return FailureKind::kNameTooLong;
    case ErrorClass::kIsFolder:
      return FailureKind::kIsFolder;
    case ErrorClass::kOther:
    case ErrorClass::kExists:
    case ErrorClass::kNotSupported:
      break;
  }
  return FailureKind::kUnknown;
}

void ThrowSystemError(const std::string& what, const std::string& path, int error) {
  throw OsError(what + " '" + path + "': " + SystemErrorText(error),
                {FailureKindOf(ClassOf(error)), path});
}

void FailWith(const std::string& message, FailureFacts facts) {
  throw OsError(message, std::move(facts));
}

void FailInUse(const std::string& path) {
  FailWith("'" + path + "' is in use by another program", {FailureKind::kFileInUse, path});
}

void FailReadOnly(const std::string& verb, const std::string& path) {
  FailWith(verb + " '" + path + "': the file is read-only", {FailureKind::kFileReadOnly, path});
}

void FailNotAFile(const std::string& verb, const std::string& path, FileInfo::Kind kind) {
  if (kind == FileInfo::Kind::kDirectory) {
    FailWith(verb + " '" + path + "': it is a directory", {FailureKind::kIsFolder, path});
  }
  FailWith(verb + " '" + path + "': it is not a regular file", {FailureKind::kUnknown, path});
}

void FailToOpen(const std::string& verb, const std::string& path, int error) {
  if (ClassOf(error) == ErrorClass::kInUse) FailInUse(path);
  FileInfo named;
  if (Calls().path_info(path, true, &named) == 0 && named.kind == FileInfo::Kind::kDirectory) {
    FailNotAFile(verb, path, named.kind);
  }
  ThrowSystemError("cannot open", path, error);
}

void FailToCreateBeside(const std::string& what, const std::string& path, int error) {
  const ErrorClass error_class = ClassOf(error);
  if (error_class == ErrorClass::kAccessDenied || error_class == ErrorClass::kReadOnlyMedium) {
    // What the user may not write is the folder, not the file: a file that is there already
    // may well be writable.
    const std::string folder = ShownFolderOf(path);
    FailWith(what + " '" + path + "': " + SystemErrorText(error),
             {error_class == ErrorClass::kAccessDenied ? FailureKind::kFolderNotWritable
                                                       : FailureKind::kReadOnlyMedium,
              error_class == ErrorClass::kAccessDenied ? folder : path});
  }
  ThrowSystemError(what, path, error);
}

// ---- Reading ----

int ReadToEnd(FileHandle handle, FileBytes* out) {
  // Reading straight into memory sized from the file's length avoids growing it chunk by chunk,
  // which copies a large table many times.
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

FileHandle OpenRegularForReading(const std::string& path) {
  FileHandle handle = kNoHandle;
  if (const int error = Calls().open(path, OpenFor::kReading, Share::kWithOthers, &handle)) {
    FailToOpen("cannot read", path, error);
  }
  FileInfo info;
  if (const int error = Calls().info(handle, &info)) {
    CloseQuietly(handle);
    ThrowSystemError("cannot read", path, error);
  }
  if (info.kind != FileInfo::Kind::kRegular) {
    CloseQuietly(handle);
    FailNotAFile("cannot read", path, info.kind);
  }
  return handle;
}

void CloseQuietly(FileHandle handle) {
  if (handle != kNoHandle) Calls().close(handle);
}

int LetGoAnd(FileHandle handle, const std::function<int()>& act) {
  const bool closed_first = SystemReplaceStyle() == ReplaceStyle::kReplaceClosed;
  if (closed_first) CloseQuietly(handle);
  const int error = act();
  if (!closed_first) CloseQuietly(handle);
  return error;
}

// ---- Replacing ----

std::string ResolveForReplace(const std::string& path, const char* verb) {
  FileInfo info;
  const int error = Calls().path_info(path, false, &info);
  if (error != 0 && ClassOf(error) != ErrorClass::kMissing) ThrowSystemError(verb, path, error);
  if (error != 0 || info.kind != FileInfo::Kind::kLink) return path;
  std::string resolved;
  if (const int failed = Calls().resolve(path, &resolved)) ThrowSystemError(verb, path, failed);
  return resolved;
}

void CheckReplaceable(const std::string& target, const std::string& shown, const FileInfo& info,
                      const std::string& verb) {
  if (info.kind != FileInfo::Kind::kRegular) FailNotAFile(verb, shown, info.kind);
  if (const int error = Calls().writable(target)) ThrowSystemError(verb, shown, error);
  if (info.read_only) FailReadOnly(verb, shown);
}

// ---- What a path names (os.h) ----

bool FileExists(const std::string& path) {
  FileInfo info;
  return Calls().path_info(path, true, &info) == 0;
}

FileKind FileKindOf(const std::string& path) {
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
  return FileStamp(info);
}

PathTrouble TroubleWith(const std::string& path) {
  // A part longer than any file system takes: the system may answer "not found" for it.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsSeparator(path[i]) || path[i] == '\\') {
      std::size_t characters = 0;
      for (std::size_t at = start; at < i; ++at) {
        if ((static_cast<unsigned char>(path[at]) & 0xC0) != 0x80) ++characters;
      }
      if (characters > kLongestName) return PathTrouble::kNameTooLong;
      start = i + 1;
    }
  }
  FileInfo info;
  if (const int error = Calls().path_info(path, true, &info)) {
    return ClassOf(error) == ErrorClass::kNameTooLong ? PathTrouble::kNameTooLong
                                                      : PathTrouble::kNone;
  }
  return info.kind == FileInfo::Kind::kDirectory ? PathTrouble::kFolder : PathTrouble::kNone;
}

void RequireReplaceable(const std::string& path) {
  const std::string target = ResolveForReplace(path, "cannot write");
  FileInfo info;
  if (const int error = Calls().path_info(target, true, &info)) {
    if (ClassOf(error) == ErrorClass::kMissing) return;
    ThrowSystemError("cannot write", path, error);
  }
  CheckReplaceable(target, path, info, "cannot write");
}

std::string ReadWholeFile(const std::string& path) {
  const FileHandle handle = OpenRegularForReading(path);
  FileBytes content;
  const int error = ReadToEnd(handle, &content);
  CloseQuietly(handle);  // read-only: nothing can be lost here
  if (error != 0) ThrowSystemError("cannot read", path, error);
  return std::string(content.view());
}

FileDigest DigestWholeFile(const std::string& path) {
  const FileHandle handle = OpenRegularForReading(path);
  FileDigest result;
  const int error = DigestAll(handle, &result.size, &result.digest);
  CloseQuietly(handle);  // read-only: nothing can be lost here
  if (error != 0) ThrowSystemError("cannot read", path, error);
  return result;
}

// ---- Files held under a lock (os.h: LockedFile) ----

namespace {

Share ShareFor(LockedFile::Sharing sharing) {
  return sharing == LockedFile::Sharing::kExclusive ? Share::kWithNoOne : Share::kWithOthers;
}

// Opens a file for a LockedFile: read and written unless only reading is asked for, or the file
// may not be written (by its permissions, its attribute or its medium): then read only. Returns
// the handle, or kNoHandle with `*error` set.
FileHandle OpenForLock(const std::string& path, Share share, bool reading, bool* read_only,
                       int* error) {
  FileHandle handle = kNoHandle;
  *read_only = reading;
  if (!reading) {
    *error = Calls().open(path, OpenFor::kWriting, share, &handle);
    if (*error == 0) return handle;
    const ErrorClass error_class = ClassOf(*error);
    if (error_class != ErrorClass::kAccessDenied && error_class != ErrorClass::kReadOnlyMedium) {
      return kNoHandle;
    }
    *read_only = true;
  }
  *error = Calls().open(path, OpenFor::kReading, share, &handle);
  return *error == 0 ? handle : kNoHandle;
}

// How long a reopen after a replacement (Windows) keeps trying while another program (a virus
// scanner, an indexer) briefly holds the new file.
constexpr int kReopenAttempts = 40;
constexpr auto kReopenPause = std::chrono::milliseconds(25);

}  // namespace

LockedFile::LockedFile(const std::string& path, Sharing sharing) : path_(path), sharing_(sharing) {
  const Share share = ShareFor(sharing);
  // The loop catches a replacement of the file between our open and our lock (another
  // LockedFile's ReplaceContents): the lock must be on the file that the path names.
  for (int attempt = 0;; ++attempt) {
    int error = 0;
    const FileHandle handle =
        OpenForLock(path, share, sharing == Sharing::kReading, &read_only_, &error);
    if (handle == kNoHandle) {
      FailToOpen("cannot open", path, error);
    }
    FileInfo info;
    if ((error = Calls().info(handle, &info)) != 0) {
      CloseQuietly(handle);
      ThrowSystemError("cannot open", path, error);
    }
    if (info.kind != FileInfo::Kind::kRegular) {
      CloseQuietly(handle);
      FailNotAFile("cannot open", path, info.kind);
    }
    // A file without any write permission bit is read-only, even for root.
    if (info.read_only) read_only_ = true;
    if ((error = Calls().lock(handle, share)) != 0) {
      CloseQuietly(handle);
      if (ClassOf(error) == ErrorClass::kInUse) FailInUse(path);
      ThrowSystemError("cannot lock", path, error);
    }
    FileInfo now;
    if (Calls().path_info(path, true, &now) == 0 && now.SameFile(info)) {
      handle_ = handle;
      stamp_ = info;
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
  if (handle_ == kNoHandle) FailWith("cannot read '" + path_ + "': the file is no longer open");
  FileBytes content;
  if (const int error = ReadToEnd(handle_, &content)) ThrowSystemError("cannot read", path_, error);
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
  if (SystemReplaceStyle() == ReplaceStyle::kSwapOrRename) {
    // The new file takes this object's kind of lock before it is renamed over the path, so the
    // file under the path is held at every moment; the old one (now unnamed) is let go after.
    WriteAndPutInPlace(temp, target, path_, pieces, handle_, path_, [&] {
      if (const int error = Calls().lock(temp.handle(), share)) {
        ThrowSystemError("cannot lock a temporary file beside", path_, error);
      }
    });
    CloseQuietly(handle_);
    handle_ = temp.Release();
    return;
  }
  // Nothing open is renamed over here, ours included: the old file is let go just before the
  // rename and the new one taken straight after (see os.h). A program that looks at every new
  // file (a virus scanner) may hold it for a moment, so a sharing conflict is waited out briefly.
  const auto take = [&](bool* read_only, int* error) {
    for (int attempt = 1;; ++attempt) {
      FileHandle handle = OpenForLock(path_, share, false, read_only, error);
      if (handle != kNoHandle && (*error = Calls().lock(handle, share)) != 0) {
        CloseQuietly(handle);
        handle = kNoHandle;
      }
      if (handle != kNoHandle || ClassOf(*error) != ErrorClass::kInUse ||
          attempt >= kReopenAttempts) {
        return handle;
      }
      std::this_thread::sleep_for(kReopenPause);
    }
  };
  bool read_only = false;
  int error = 0;
  try {
    WriteAndPutInPlace(temp, target, path_, pieces, handle_, target, [&] {
      CloseQuietly(handle_);
      handle_ = kNoHandle;
    });
  } catch (...) {
    if (handle_ == kNoHandle) handle_ = take(&read_only, &error);  // the old file, held again
    throw;
  }
  const FileHandle fresh = take(&read_only, &error);
  if (fresh == kNoHandle) {
    FailWith(
        "'" + path_ + "' was replaced but cannot be held again: " +
            (ClassOf(error) == ErrorClass::kInUse ? std::string("it is in use by another program")
                                                  : SystemErrorText(error)),
        {FailureKindOf(ClassOf(error)), path_});
  }
  handle_ = fresh;
  read_only_ = read_only;
}

// ---- The names of the tool's own files ----

namespace {

// Letters and digits that only a name the tool made has at its end: `size` of them for `text`.
std::string CheckLetters(std::string_view text, std::size_t size) {
  // FNV-1a: a name typed by hand, or made by another program, has the right letters once in
  // tens of thousands.
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  std::string letters;
  for (std::size_t i = 0; i < size; ++i) {
    letters += kLetters[hash % 36];
    hash /= 36;
  }
  return letters;
}

// The name of its own of a former first input named `name` (FormerPathOf).
std::string FormerName(const std::string& name, bool shortened) {
  if (!shortened) return kTempFilePrefix + name + kFormerSuffix;
  return kTempFilePrefix + StartOf(name) + "." + CheckLetters(name, kFormerCheckLetters) +
         kFormerSuffix;
}

}  // namespace

bool IsTempFileName(const std::string& name) {
  const std::string prefix = kTempFilePrefix;
  const std::string suffix = kTempFileSuffix;
  const std::size_t code = kRandomLetters + kCheckLetters;
  if (name.size() <= prefix.size() + 1 + code + suffix.size() ||
      name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
      name[name.size() - suffix.size() - code - 1] != '.') {
    return false;
  }
  const std::size_t check = name.size() - suffix.size() - kCheckLetters;
  return name.compare(check, kCheckLetters,
                      CheckLetters(std::string_view(name).substr(0, check), kCheckLetters)) == 0;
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
  std::uint64_t rest = generator();
  std::string stem = std::string(kTempFilePrefix) + (shortened ? StartOf(name) : name) + ".";
  for (std::size_t i = 0; i < kRandomLetters; ++i) {
    stem += kLetters[rest % 36];
    rest /= 36;
  }
  return folder + stem + CheckLetters(stem, kCheckLetters) + kTempFileSuffix;
}

std::string BackupPathForReplacing(const std::string& path) {
  try {
    return BackupPathOf(ResolveForReplace(path, "cannot replace"));
  } catch (const OsError&) {
    return BackupPathOf(path);
  }
}

std::string FormerPathOf(const std::string& path) {
  const std::string name = NameOf(path);
  const std::string full = FormerName(name, false);
  return FolderOf(path) + (full.size() <= kLongestName ? full : FormerName(name, true));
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

// ---- Tidying after killed runs ----

std::vector<RecoveredFormer> TidyFolders(const std::vector<std::string>& files,
                                         const std::vector<std::string>& inputs) {
  Inputs input_files;
  for (const std::string& input : inputs) {
    if (const std::optional<FileStamp> stamp = StampOf(input)) input_files.files.push_back(*stamp);
    std::string resolved = input;
    try {
      resolved = ResolveForReplace(input, "cannot read");
    } catch (const OsError&) {
    }
    for (const std::string& path : {input, resolved}) {
      if (const std::optional<FileStamp> folder = FolderStamp(FolderOf(path))) {
        input_files.names.push_back({*folder, NameOf(path)});
      }
    }
  }
  std::vector<RecoveredFormer> recovered;
  std::vector<FileStamp> done;  // folders, by what they are: one may be given in several spellings
  for (const std::string& file : files) {
    std::string folder;
    try {
      folder = FolderOf(ResolveForReplace(file, "cannot write"));
    } catch (const OsError&) {
      continue;  // what cannot be examined is left alone
    }
    const std::optional<FileStamp> here = FolderStamp(folder);
    if (!here || std::any_of(done.begin(), done.end(),
                             [&](const FileStamp& seen) { return seen.SameFile(*here); })) {
      continue;
    }
    done.push_back(*here);
    TidyFolder(folder, input_files, &recovered);
  }
  return recovered;
}

}  // namespace platform
