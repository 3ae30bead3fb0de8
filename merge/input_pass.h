// The input pass: merges the rows of one input file into the work table.
#pragma once

#include <string>

#include "merge/job_context.h"

namespace merge {

// Whether the input table keeps the digest of the file it read: the first input's does, since
// the result replaces that file only if its content is still what was read.
enum class InputDigest { kNone, kKeep };

// Opens `argument` as the input table and merges each of its ordinary rows into the work table.
void MergeInputFile(JobContext& job, const std::string& argument, InputDigest digest);

}  // namespace merge
