// The lines the user reads on standard error: why something failed, written before the box that
// reports it (first what went wrong in the user's words, Russian, naming the file, column and
// record, then the engine's own English messages, one per line), and what a delivered run did.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/fill_text.h"

namespace runlog {

// The reason for `failure`, as lines separated by line feeds (no line feed at the end). When
// one failure led to another (nested with std::throw_with_nested), the cause comes first: the
// Russian line says what the innermost failure was, and the English messages follow from the
// innermost to the outermost. A table used after it could not be opened is no cause of its own:
// its message is left out. A failure of no known kind gets `fallback` (where one is given) and
// its English message. Where the system's kind of a failure about a file is vague (access denied,
// not found, unknown), the named path is examined to tell a folder or a name too long. Running
// out of memory is told with the step the run was in (EnterStep). Never raises but for lack of
// memory.
std::string FailureReason(const std::exception_ptr& failure,
                          const std::string& fallback = std::string());

// Records the step the run is in, for a failure that cannot tell where it happened (running out of
// memory): `step` is a text of texts::steps, in which {file} stands for `file`. Never raises but
// for lack of memory.
void EnterStep(const char* step, const std::string& file = std::string());

// True when `failure` only follows from an earlier one, the opening of a table that failed and
// was told where it happened (the work table's and an input's openings are guarded, and their
// reasons written there): its reason need not be written again.
bool FollowsReportedFailure(const std::exception_ptr& failure);

// The reason for the failure being handled; call only inside a catch block. Where no Russian
// line is known for its cause, `fallback` (a line saying what failed) stands first instead.
std::string CurrentFailureReason(const std::string& fallback = std::string());

// The one line of a delivered run: the first input it replaced, the rows that became records of
// their own (`added`) and the rows added into a record found again (`merged`), and `backup`, the
// file that keeps the first input's previous version, where there is one.
std::string DeliveredLine(const std::string& first_input, std::int64_t added, std::int64_t merged,
                          const std::optional<std::string>& backup = std::nullopt);

}  // namespace runlog
