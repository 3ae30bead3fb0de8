// The lines that tell the user why something failed, written to standard error before the box
// that reports it: first what went wrong in the user's words (Russian, naming the file, column
// and record), then the engine's own English messages, one per line.
#pragma once

#include <exception>
#include <string>

namespace runlog {

// The reason for `failure`, as lines separated by line feeds (no line feed at the end). When
// one failure led to another (nested with std::throw_with_nested, as a table that is used after
// it could not be opened), the cause comes first: the Russian line says what the innermost
// failure was, and the English messages follow from the innermost to the outermost. A failure
// of no known kind gets only its English message. Never raises but for lack of memory.
std::string FailureReason(const std::exception_ptr& failure);

// The reason for the failure being handled; call only inside a catch block.
std::string CurrentFailureReason();

}  // namespace runlog
