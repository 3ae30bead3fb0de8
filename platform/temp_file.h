// The temporary files of the tool's own, and the one way a whole file of ours is written and put
// in place: written beside its target, flushed, given the target's metadata and renamed over it.
// Composed over the table of file calls (file_calls.h), so that a test reaches every step; used by
// the delivery (replace.cpp) and by the tables and logs (os_posix.cpp, os_windows.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_calls.h"

namespace platform {

// What replacing `path` replaces: `path` itself, or the file a symbolic link `path` ends at (a
// link stays a link). A missing `path` is fine: it is created. Raises OsError saying `verb` when
// `path` cannot be examined.
std::string ResolveForReplace(const std::string& path, const char* verb);

// A new file of ours under a temporary name (TempFilePath) beside the file it becomes or
// replaces: created and held without sharing (POSIX: locked, so that no other run takes it for a
// leftover), or made as a second name of an existing file (Link). Removed when the object goes,
// unless it was put in place or is kept: POSIX removes it while still locked, Windows once it is
// closed, as nothing open can be removed there.
class TempFile {
 public:
  // Creates the file for `name` in `folder` (empty, or ending in a separator). Failures name
  // `shown`; where `shown` is empty, creating it names the folder and later failures the
  // temporary file itself. Raises OsError.
  TempFile(const std::string& folder, const std::string& name, const std::string& shown);
  // The same for the file `target`, beside it.
  static TempFile Beside(const std::string& target, const std::string& shown);
  // Makes a second name for `existing` in `folder`, for the file `name`; nothing when the system
  // or the file system cannot (then a copy will do).
  static std::optional<TempFile> Link(const std::string& existing, const std::string& folder,
                                      const std::string& name);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }
  FileHandle handle() const { return handle_; }

  // Writes `bytes` at `offset`. Raises OsError (a full disk, the file size limit).
  void Write(std::uint64_t offset, std::string_view bytes);
  // Ends the file after `size` bytes. Raises OsError.
  void Resize(std::uint64_t size);
  // Flushes the content to disk. Raises OsError.
  void Flush();
  // Closes the file (Windows renames nothing that is open). Raises OsError.
  void Close();
  // Gives the file what the file it replaces has beyond its bytes (FileCalls::copy_metadata):
  // that file open as `from`, or named `from_path` where `from` is -1; neither for a new file,
  // which gets what new files get. Raises OsError.
  void KeepMetadataOf(FileHandle from, const std::string& from_path);
  // Renames the file over `target` and flushes the folder's entries. Raises OsError naming
  // `target_shown`; the file is then still the temporary file.
  void PutInPlace(const std::string& target, const std::string& target_shown);
  // The name is no longer ours: the file was put in place by other means, or is kept.
  void Keep() { named_ = false; }
  // Hands the open file, with its lock, over to the caller, who closes it.
  FileHandle Release();

 private:
  TempFile() = default;
  // Gives the file a free temporary name through `make`, which makes the file under the name it
  // is given; returns 0 or the error of the last attempt.
  int MakeName(const std::string& folder, const std::string& name,
               const std::function<int(const std::string&)>& make);
  void Discard();

  std::string path_;
  std::string shown_;
  FileHandle handle_ = -1;
  bool named_ = false;  // the name is ours to remove
};

// The one way the tool replaces a whole file of its own: `pieces` go into the new temporary file
// `temp` (beside `target`), which is flushed to disk and gets what the file it replaces has
// beyond its bytes (open as `from`, or named `from_path`; neither for a new file); then
// `before_rename` (when given) may still raise to stop it, and the file is renamed over `target`
// and the folder's entries flushed: `target` is always either its old content or the complete new
// one. POSIX keeps the file open and locked until the caller closes it; Windows closes it before
// its metadata is set, as its rights are set by name and nothing open is renamed there. On
// failure the temporary file is removed when `temp` goes. Raises OsError naming `shown`.
void WriteAndPutInPlace(TempFile& temp, const std::string& target, const std::string& shown,
                        const std::vector<std::string_view>& pieces, FileHandle from,
                        const std::string& from_path,
                        const std::function<void()>& before_rename = nullptr);

}  // namespace platform
