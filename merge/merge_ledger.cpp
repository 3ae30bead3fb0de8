/*
 * Reads, searches and rewrites the ledger file: a heading line, then one tab-separated line per
 * entry with the result report, the time, the taken reports joined by blanks, and the first
 * input's name. Each report is written as 16 hex digits, a colon and a row count. Parse skips
 * malformed lines, and AddAndWrite trims to the caps before rewriting the whole text from Text.
 */
#include "merge/merge_ledger.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/os.h"

namespace merge {
namespace {

// The first line of the file, which says what it is and in which form.
constexpr char kHeading[] = "Zuvrex5 merged results 1";

std::string ReportText(const MergeLedger::Report& report) {
  char buffer[48];
  // Sixteen zero-padded lowercase hex digits, a colon and the count: fingerprint 0xff with 3 rows
  // gives "00000000000000ff:3", well within the 48-byte buffer.
  std::snprintf(buffer, sizeof buffer, "%016" PRIx64 ":%" PRId64, report.fingerprint, report.rows);
  return buffer;
}

bool ParseReport(std::string_view text, MergeLedger::Report* report) {
  const std::size_t colon = text.find(':');
  // The colon must follow exactly sixteen characters and be followed by at least one digit;
  // uppercase hex is refused below.
  if (colon != 16 || text.size() <= 17) return false;
  std::uint64_t fingerprint = 0;
  for (const char c : text.substr(0, 16)) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    fingerprint = fingerprint << 4 | static_cast<std::uint64_t>(digit);
  }
  std::int64_t rows = 0;
  for (const char c : text.substr(17)) {
    // Refusing a count already above 10^12 before the next digit keeps rows * 10 + digit far below
    // the int64 limit.
    if (c < '0' || c > '9' || rows > 1'000'000'000'000) return false;
    rows = rows * 10 + (c - '0');
  }
  report->fingerprint = fingerprint;
  report->rows = rows;
  return true;
}

// Splits `line` at tabs into at most `count` fields, the last taking the rest.
std::vector<std::string_view> Fields(std::string_view line, std::size_t count) {
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < count) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.push_back(line);
  return fields;
}

}  // namespace

MergeLedger MergeLedger::Read(const std::string& path) {
  // Without a stamp for the path there is nothing to read, so the ledger starts empty.
  if (!platform::StampOf(path)) return MergeLedger();
  try {
    return Parse(platform::ReadWholeFile(path));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // A ledger that cannot be read knows nothing: the run goes on as the first of its kind.
    return MergeLedger();
  }
}

MergeLedger MergeLedger::Parse(const std::string& text) {
  MergeLedger ledger;
  std::string_view rest(text);
  bool heading = true;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // Text writes CRLF line ends, so the carriage return is dropped to keep it out of the last
    // field.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (heading) {
      heading = false;
      // A first line other than the heading makes the whole file count as empty.
      if (line != kHeading) return ledger;
      continue;
    }
    // result, when, taken (separated by blanks), first input
    const std::vector<std::string_view> fields = Fields(line, 4);
    // Blank or short lines, with fewer than three tabs, are skipped.
    if (fields.size() != 4) continue;
    Entry entry;
    if (!ParseReport(fields[0], &entry.result)) continue;
    entry.when = std::string(fields[1]);
    std::string_view taken = fields[2];
    bool valid = true;
    // One unreadable report, including the empty piece left by two blanks in a row, drops the
    // whole line; an empty taken field gives an entry with no reports.
    while (!taken.empty() && valid) {
      const std::size_t blank = taken.find(' ');
      Report report;
      valid = ParseReport(taken.substr(0, blank), &report);
      entry.taken.push_back(report);
      taken.remove_prefix(blank == std::string_view::npos ? taken.size() : blank + 1);
    }
    if (!valid) continue;
    entry.first_input = std::string(fields[3]);
    ledger.entries_.push_back(std::move(entry));
  }
  return ledger;
}

const MergeLedger::Entry* MergeLedger::Find(const Report& report) const {
  // Searching from the back returns the latest entry when a result was recorded more than once.
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (entry->result == report) return &*entry;
  }
  return nullptr;
}

std::string MergeLedger::Text() const {
  std::string text = std::string(kHeading) + "\r\n";
  for (const Entry& entry : entries_) {
    text += ReportText(entry.result) + "\t" + entry.when + "\t";
    for (std::size_t i = 0; i < entry.taken.size(); ++i) {
      if (i > 0) text += ' ';
      text += ReportText(entry.taken[i]);
    }
    text += "\t" + entry.first_input + "\r\n";
  }
  return text;
}

void MergeLedger::AddAndWrite(Entry entry, const std::string& path) {
  // Taken reports are oldest first, so erasing from the front keeps the newest kMostTaken.
  if (entry.taken.size() > kMostTaken) {
    entry.taken.erase(entry.taken.begin(),
                      entry.taken.end() - static_cast<std::ptrdiff_t>(kMostTaken));
  }
  // A name with a line end in it would break the file's lines.
  for (char& c : entry.first_input) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  entries_.push_back(std::move(entry));
  if (entries_.size() > kMostEntries) {
    entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(kMostEntries));
  }
  platform::WriteWholeFile(path, Text());
}

}  // namespace merge
