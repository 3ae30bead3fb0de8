// Texts that carry values: a text of log/texts.h names each value it carries as "{name}", and
// is filled here, the one place that does it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runlog {

// `pattern` (a text of log/texts.h) with each "{name}" replaced by its value from `values`, in
// one pass, so that a value holding braces (a file name) is never taken for a placeholder. A
// "{name}" not among `values` stays as it is. Never raises but for lack of memory.
using TextValue = std::pair<std::string_view, std::string>;
std::string FillText(std::string_view pattern, std::initializer_list<TextValue> values);
std::string FillText(std::string_view pattern, const std::vector<TextValue>& values);

}  // namespace runlog
