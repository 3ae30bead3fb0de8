#include "log/run_log.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "log/fill_text.h"
#include "log/texts.h"
#include "platform/codepage.h"
#include "platform/os.h"

namespace runlog {
namespace {

// Runs `write`, turning a failure into one that names the log file for the user, cause first,
// with the system's detail on a line of its own.
template <typename Write>
void NamingTheLog(const std::string& directory, Write&& write) {
  try {
    write();
  } catch (const platform::OsError& error) {
    throw platform::OsError(
        FillText(texts::kLogNotWritten, {{"file", directory + texts::kLogFileName}}) + "\n" +
        error.what());
  }
}

// The size of `utf8` as the log stores it.
std::size_t EncodedSize(std::string_view utf8) {
  std::string bytes(utf8.size(), '\0');
  return platform::EncodeFromUtf8LossyInto(utf8, platform::CodePage::kCp1251, &bytes[0]);
}

// Copies `bytes` to `out` and returns where they end. The pieces of a line are short: up to 32
// bytes they are copied a word at a time, without a call.
char* Put(char* out, std::string_view bytes) {
  const std::size_t size = bytes.size();
  if (size >= 8 && size <= 32) {
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) std::memcpy(out + at, bytes.data() + at, 8);
    if (at < size) std::memcpy(out + size - 8, bytes.data() + size - 8, 8);
  } else if (size > 0) {
    std::memcpy(out, bytes.data(), size);
  }
  return out + size;
}

}  // namespace

RunLog::RunLog() = default;
RunLog::~RunLog() = default;

LogPattern::LogPattern(std::string_view pattern, std::string_view name) {
  const std::string placeholder = "{" + std::string(name) + "}";
  const std::size_t at = pattern.find(placeholder);
  if (at == std::string_view::npos) {
    throw std::invalid_argument("the log text '" + std::string(pattern) + "' has no " +
                                placeholder);
  }
  const auto encoded = [](std::string_view utf8) {
    std::string bytes(utf8.size(), '\0');
    bytes.resize(platform::EncodeFromUtf8LossyInto(utf8, platform::CodePage::kCp1251, &bytes[0]));
    return bytes;
  };
  head_ = encoded(pattern.substr(0, at));
  tail_ = encoded(pattern.substr(at + placeholder.size()));
}

void RunLog::Add(std::string_view line) { AddLine(&line, &line + 1); }

void RunLog::Add(const LogPattern& pattern, std::string_view utf8) {
  const std::string_view head = pattern.head();
  const std::string_view tail = pattern.tail();
  char* const start = Room(head.size() + utf8.size() + tail.size() + 2);
  char* out = Put(start, head);
  // Plain ASCII, a taxpayer number in most lines, is the same bytes in the log's code page.
  if (platform::IsAscii(utf8)) {
    out = Put(out, utf8);
  } else {
    out += platform::EncodeFromUtf8LossyInto(utf8, platform::CodePage::kCp1251, out);
  }
  out = Put(out, tail);
  EndLine(start, out);
}

void RunLog::AddLine(const std::string_view* begin, const std::string_view* end) {
  // Encoding never lengthens a text, so room for the UTF-8 bytes and the line end suffices.
  std::size_t most = 2;
  for (const std::string_view* piece = begin; piece != end; ++piece) most += piece->size();
  char* const start = Room(most);
  char* out = start;
  for (const std::string_view* piece = begin; piece != end; ++piece) {
    // A log must be written whatever a report held (a TIN decoded from another code page may
    // carry a character Windows-1251 lacks), so such characters are replaced, not refused.
    out += platform::EncodeFromUtf8LossyInto(*piece, platform::CodePage::kCp1251, out);
  }
  EndLine(start, out);
}

void RunLog::EndLine(char* start, char* out) {
  *out++ = '\r';
  *out++ = '\n';
  chunks_.back().used += static_cast<std::size_t>(out - start);
}

char* RunLog::Room(std::size_t bytes) {
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < bytes) MakeRoom(bytes);
  Chunk& last = chunks_.back();
  return last.bytes.get() + last.used;
}

void RunLog::MakeRoom(std::size_t bytes) {
  if (fixed_file_ && !chunks_.empty()) {
    WriteHeldLines();
    if (chunks_.back().capacity >= bytes) return;
  }
  // The chunk is left uninitialised: its memory is first touched when lines are written into
  // it, not once more beforehand. It is made and the list grown before anything changes, so
  // that running out of memory leaves the log as it was.
  Chunk chunk;
  chunk.capacity = std::max(kChunkBytes, bytes);
  chunk.bytes.reset(new char[chunk.capacity]);
  platform::AdviseLargeBuffer(chunk.bytes.get(), chunk.capacity);
  chunks_.reserve(chunks_.size() + 1);
  chunks_.push_back(std::move(chunk));
}

void RunLog::WriteHeldLines() {
  NamingTheLog(directory_, [&] {
    for (const std::string_view piece : Pieces()) {
      fixed_file_->Append(piece);
      numbered_file_->Append(piece);
    }
  });
  // One chunk is kept for the lines to come; its memory is in use already.
  chunks_.erase(chunks_.begin(), chunks_.end() - 1);
  chunks_.back().used = 0;
}

void RunLog::Clear() {
  chunks_.clear();
  fixed_file_.reset();
  numbered_file_.reset();
  directory_.clear();
  reserved_ = false;
}

void RunLog::StartFiles(const std::string& directory) {
  NamingTheLog(directory, [&] {
    auto fixed = std::make_unique<platform::PendingFile>(directory, texts::kLogFileName);
    auto numbered = std::make_unique<platform::PendingFile>(directory, NumberedLogName(0));
    fixed_file_ = std::move(fixed);
    numbered_file_ = std::move(numbered);
  });
  directory_ = directory;
  reserved_ = false;
}

void RunLog::ReserveClosingLines() {
  if (!fixed_file_) throw std::logic_error("the run log's files were not started");
  if (!chunks_.empty()) WriteHeldLines();
  // The lines that follow the delivery: its outcome (the longer of the two) and the closing
  // line, each with its line end.
  const std::size_t outcome =
      std::max(EncodedSize(texts::kLogDelivered), EncodedSize(texts::kLogNotDelivered));
  const std::size_t room = outcome + 2 + EncodedSize(texts::kLogSaving) + 2;
  NamingTheLog(directory_, [&] {
    fixed_file_->Reserve(room);
    numbered_file_->Reserve(room);
    platform::RequireReplaceable(directory_ + texts::kLogFileName);
  });
  reserved_ = true;
}

std::vector<std::string_view> RunLog::Pieces() const {
  std::vector<std::string_view> pieces;
  pieces.reserve(chunks_.size());
  for (const Chunk& chunk : chunks_) {
    if (chunk.used != 0) pieces.emplace_back(chunk.bytes.get(), chunk.used);
  }
  return pieces;
}

namespace {

// The bytes of the log's lines, as its files hold them.
std::string LogFileBytes(const RunLog& log) {
  const std::vector<std::string_view> pieces = log.Pieces();
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string bytes;
  bytes.reserve(size);
  for (const std::string_view piece : pieces) bytes.append(piece);
  return bytes;
}

}  // namespace

std::string NumberedLogName(int n) {
  return FillText(texts::kNumberedLogName, {{"number", n > 0 ? std::to_string(n) : std::string()}});
}

void SaveRunLog(RunLog& log, const std::string& directory) {
  if (!log.fixed_file_) log.StartFiles(directory);
  if (!log.reserved_) log.ReserveClosingLines();
  log.Add(texts::kLogSaving);
  // What was added since the room was reserved goes into it: the closing lines.
  const std::string closing = LogFileBytes(log);
  NamingTheLog(directory, [&] {
    log.fixed_file_->Finish(closing, directory + texts::kLogFileName);
    for (int n = 0; n <= texts::kNumberedLogLimit; ++n) {
      const std::string path = directory + NumberedLogName(n);
      if (!platform::FileExists(path)) {
        log.numbered_file_->Finish(closing, path);
        return;
      }
    }
    log.numbered_file_.reset();  // every numbered name is taken: its temporary file goes
  });
}

}  // namespace runlog
