/*
 * Fills "{name}" placeholders in one left-to-right scan: plain text is copied, and at each brace
 * every given name is tried in order. A match appends its value and jumps past the closing brace.
 * The output is never rescanned. Both FillText overloads hand their values to Fill as a pointer
 * range.
 */
#include "log/fill_text.h"

namespace runlog {
namespace {

std::string Fill(std::string_view pattern, const TextValue* begin, const TextValue* end) {
  std::string text;
  std::size_t at = 0;
  while (at < pattern.size()) {
    // The text up to the next brace is copied as it stands.
    const std::size_t brace = pattern.find('{', at);
    if (brace == std::string_view::npos) {
      text.append(pattern.substr(at));
      break;
    }
    text.append(pattern.substr(at, brace - at));
    at = brace;
    bool replaced = false;
    for (const TextValue* value = begin; value != end; ++value) {
      const std::string_view name = value->first;
      // The first compare matches only when the name fits within the pattern, so the second
      // compare's position never passes the end and cannot throw.
      if (pattern.compare(at + 1, name.size(), name) == 0 &&
          pattern.compare(at + 1 + name.size(), 1, "}") == 0) {
        text += value->second;
        at += name.size() + 2;
        replaced = true;
        break;
      }
    }
    // An unmatched brace is copied alone, so "{{file}" still fills the second brace.
    if (!replaced) text += pattern[at++];
  }
  return text;
}

}  // namespace

std::string FillText(std::string_view pattern, std::initializer_list<TextValue> values) {
  return Fill(pattern, values.begin(), values.end());
}

std::string FillText(std::string_view pattern, const std::vector<TextValue>& values) {
  return Fill(pattern, values.data(), values.data() + values.size());
}

}  // namespace runlog
