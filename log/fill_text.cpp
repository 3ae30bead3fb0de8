#include "log/fill_text.h"

namespace runlog {

std::string FillText(std::string_view pattern,
                     const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string text;
  std::size_t at = 0;
  while (at < pattern.size()) {
    bool replaced = false;
    if (pattern[at] == '{') {
      for (const auto& [name, value] : values) {
        if (pattern.compare(at + 1, name.size(), name) == 0 &&
            pattern.compare(at + 1 + name.size(), 1, "}") == 0) {
          text += value;
          at += name.size() + 2;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) text += pattern[at++];
  }
  return text;
}

}  // namespace runlog
