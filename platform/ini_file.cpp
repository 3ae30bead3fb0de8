#include "platform/ini_file.h"

#include <optional>
#include <string_view>

#include "platform/codepage.h"
#include "platform/int_conversion.h"
#include "platform/os.h"

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the bounds of the byte after the lead
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = byte(i + k);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// UTF-16 starts with its byte order mark, or, as Windows may write it without one, with a NUL
// byte beside the first character of a settings file, which is in the ASCII range ('[', ';').
bool IsUtf16(std::string_view content) {
  const std::string_view head = content.substr(0, 2);
  return head == "\xFF\xFE" || head == "\xFE\xFF" ||
         (head.size() == 2 && (head[0] == '\0' || head[1] == '\0'));
}

}  // namespace

IniFile::IniFile(const std::string& path) {
  std::string content;
  try {
    content = ReadWholeFile(path);
  } catch (const OsError&) {
    return;  // missing or unreadable: no settings
  }
  std::string_view text = content;
  if (IsUtf16(text)) {
    problems_.push_back({IniProblem::Kind::kUtf16, 0, {}});
    return;
  }
  const bool marked = text.substr(0, 3) == "\xEF\xBB\xBF";
  if (marked) text.remove_prefix(3);
  // A file that calls itself UTF-8 but is not is read as what it then must be, Windows-1251.
  const bool utf8 = IsUtf8(text) && (marked || !IsAscii(text));
  const auto decode = [utf8](std::string_view raw) {
    return utf8 ? std::string(raw) : DecodeToUtf8(raw, CodePage::kCp1251);
  };
  // A section or key name as stored and as looked up: upper-cased in the ASCII range only.
  const auto name_key = [&decode](std::string_view raw) { return UpperAscii(decode(raw)); };

  // The section being read; nullptr before the first header, inside a repeated header (only the
  // first section of a name counts, as on Windows) and after a header without its bracket.
  std::map<std::string, std::string>* section = nullptr;
  int line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;

    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) {
        // Its keys would otherwise land in the section before it, where they do not belong.
        problems_.push_back({IniProblem::Kind::kUnclosedHeader, line_number, decode(line)});
        section = nullptr;
        continue;
      }
      const std::string name = name_key(Trim(line.substr(1, close - 1)));
      const auto inserted = sections_.emplace(name, std::map<std::string, std::string>{});
      section = inserted.second ? &inserted.first->second : nullptr;
      continue;
    }

    if (section == nullptr) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, equals));
    if (key.empty()) continue;
    std::string_view value = Trim(line.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    section->emplace(name_key(key), decode(value));  // the first occurrence wins
  }
}

std::int32_t IniFile::ReadInteger(const std::string& section, const std::string& key,
                                  std::int32_t fallback, std::string* rejected) const {
  const auto s = sections_.find(UpperAscii(section));
  if (s == sections_.end()) return fallback;
  const auto k = s->second.find(UpperAscii(key));
  if (k == s->second.end() || k->second.empty()) return fallback;
  const std::optional<std::int32_t> value = TryStrToInt(k->second);
  if (value) return *value;
  if (rejected != nullptr) *rejected = k->second;
  return fallback;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
  const auto s = sections_.find(UpperAscii(section));
  if (s == sections_.end()) return fallback;
  const auto k = s->second.find(UpperAscii(key));
  if (k == s->second.end()) return fallback;
  return k->second;
}

}  // namespace platform
