// Why a run is refused or failed, as the user reads it on standard error: the cause in Russian,
// the file's name in double quotes, and the system's English detail on a line of its own.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/fill_text.h"

namespace merge {

// Returns `cause` (a text of log/texts.h that names a file as {file}) filled with `file` and
// `values`, then `detail` on a line of its own when it is not empty.
inline std::string ReasonLine(std::string_view cause, const std::string& file,
                              const std::string& detail = std::string(),
                              std::vector<std::pair<std::string_view, std::string>> values = {}) {
  values.emplace_back("file", file);
  std::string line = runlog::FillText(cause, values);
  if (!detail.empty()) line += "\n" + detail;
  return line;
}

// Raised when the job refuses to go on because going on would do harm (a file merged twice, the
// tool's own table as an input, settings it cannot take); what() is the line for the user.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace merge
