// The records of an open table in memory: one block that starts as the bytes of the table's
// file, read once without being cleared first, and grows as records are appended.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/os.h"

namespace tables {

class RecordArea {
 public:
  // Takes over the bytes of a file, whose records are the `size` bytes from `offset` on.
  void Adopt(platform::FileBytes file, std::size_t offset, std::size_t size) {
    block_ = std::move(file);
    offset_ = offset;
    block_.size = offset + size;
  }

  const char* data() const { return block_.data.get() + offset_; }
  char* data() { return block_.data.get() + offset_; }
  std::size_t size() const { return block_.size - offset_; }
  std::string_view view() const { return std::string_view(data(), size()); }

  // Appends `bytes` after the last record. When the block is full the records move to one
  // twice as large, so that appending many records copies them only a few times.
  void Append(std::string_view bytes) {
    if (block_.capacity - block_.size < bytes.size()) {
      block_.Reserve(std::max(block_.size + bytes.size(), 2 * block_.capacity));
    }
    std::memcpy(block_.data.get() + block_.size, bytes.data(), bytes.size());
    block_.size += bytes.size();
  }

  // Removes every record, keeping the memory for those appended next.
  void Clear() { block_.size = offset_; }

  // Removes every record and gives the memory back.
  void Release() {
    block_ = platform::FileBytes();
    offset_ = 0;
  }

 private:
  platform::FileBytes block_;  // the file's header, then the records
  std::size_t offset_ = 0;     // where the records start in the block
};

}  // namespace tables
