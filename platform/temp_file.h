// The temporary files of the tool's own, and the one way a whole file of ours is written and put
// in place: written beside its target, given the target's metadata, flushed and renamed over it.
// Composed over the table of file calls (file_calls.h), so that a test reaches every step; used by
// the delivery (replace.cpp) and by the tables and logs (file_routines.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_calls.h"

namespace platform {

// A new file of ours under a temporary name (TempFilePath) beside the file it becomes or
// replaces: created and held without sharing (POSIX: locked, so that no other run takes it for a
// leftover), and noted (NoteTempFile) so that a run ended by a request to end it removes it.
// Removed when the object goes, unless it was put in place or is kept: POSIX removes it while
// still locked, Windows once it is closed, as nothing open can be removed there.
class TempFile {
 public:
  // Creates the file for `name` in `folder` (empty, or ending in a separator). Failures name
  // `shown`; where `shown` is empty, creating it names the folder and later failures the
  // temporary file itself. Raises OsError.
  TempFile(const std::string& folder, const std::string& name, const std::string& shown);
  // The same for the file `target`, beside it.
  static TempFile Beside(const std::string& target, const std::string& shown);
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
  // Renames the file over `target` (or, with `swap`, swaps the two names in one step) without
  // flushing the folder; returns 0 or the error. Once done, the name is no longer ours: after a
  // swap it names the file `target` named. Call inside a TempFileSection.
  int MoveOver(const std::string& target, bool swap);
  // The name is no longer ours: the file was put in place by other means, or is kept. Call inside
  // a TempFileSection where something else happens to the name in the same step.
  void Keep();
  // The name is ours again: it holds this file once more (a swap undone). Call inside a
  // TempFileSection.
  void Reclaim();
  // Hands the open file, with its lock, over to the caller, who closes it.
  FileHandle Release();

 private:
  TempFile() = default;
  void Discard();

  std::string path_;
  std::string shown_;
  FileHandle handle_ = -1;
  bool named_ = false;  // the name is ours to remove
};

// The one way the tool writes a whole file of its own and puts it in place: `pieces` go into the
// new temporary file `temp`, which gets what the file it replaces has beyond its bytes (open as
// `from`, or named `from_path`; neither for a new file: what new files get) and is then flushed
// to disk, so that the flush makes the metadata as lasting as the bytes; Windows then closes it,
// as nothing open is renamed there. Last, `put_in_place` puts it in place. On failure the
// temporary file is removed when `temp` goes. Raises OsError.
void WriteAndPutInPlace(TempFile& temp, const std::vector<std::string_view>& pieces,
                        FileHandle from, const std::string& from_path,
                        const std::function<void()>& put_in_place);

// The same where putting in place is renaming over `target`, once `before_rename` (when given)
// did not raise to stop it: `target` is always either its old content or the complete new one.
// POSIX keeps the file open and locked until the caller closes it. Failures name `shown`.
void WriteAndPutInPlace(TempFile& temp, const std::string& target, const std::string& shown,
                        const std::vector<std::string_view>& pieces, FileHandle from,
                        const std::string& from_path,
                        const std::function<void()>& before_rename = nullptr);

}  // namespace platform
