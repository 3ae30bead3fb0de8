// The lines that tell the user why something failed, written to standard error before the box
// that reports it: first what went wrong in the user's words (Russian, naming the file, column
// and record), then the engine's own English messages, one per line.
#pragma once

#include <exception>
#include <string>

namespace runlog {

// The reason for `failure`, as lines separated by line feeds (no line feed at the end). When
// one failure led to another (nested with std::throw_with_nested), the cause comes first: the
// Russian line says what the innermost failure was, and the English messages follow from the
// innermost to the outermost. A table used after it could not be opened is no cause of its own:
// its message is left out. A failure of no known kind gets only its English message. Where the
// system's kind of a failure about a file is vague (access denied, not found, unknown), the named
// path is examined to tell a folder or a name too long. Never raises but for
// lack of memory.
std::string FailureReason(const std::exception_ptr& failure);

// True when `failure` only follows from an earlier one, the opening of a table that failed and
// was told where it happened (the work table's and an input's openings are guarded, and their
// reasons written there): its reason need not be written again.
bool FollowsReportedFailure(const std::exception_ptr& failure);

// The reason for the failure being handled; call only inside a catch block.
std::string CurrentFailureReason();

}  // namespace runlog
