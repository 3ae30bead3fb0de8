// A read-only reader of Windows INI files: "[section]" headers and "key=value" lines.
// Section and key names match ignoring ASCII letter case; values are trimmed of surrounding
// blanks; ';' and '#' start comment lines. A missing file reads as an empty one.
//
// The details, chosen to read files as Windows' GetPrivateProfileString does (except that
// Windows knows no '#' comments):
// - Lines end in LF or CRLF.
// - The text is Windows-1251, or UTF-8 where the file says so by its byte order mark or is valid
//   UTF-8 holding letters beyond ASCII (Notepad saves UTF-8 without the mark); names and values
//   are decoded from it. A file in UTF-16 is not read: it gives no settings, and a problem.
// - A line is a comment only when its first non-blank character is ';' or '#'; text after a
//   value ("3 ; note") belongs to the value.
// - "[ name ]" is a header (blanks inside trimmed, text after ']' ignored). A line starting
//   with '[' without ']' is a problem: it and the keys after it, up to the next header, are
//   ignored (they are not taken into the section before it). When a section header repeats,
//   only the first section of that name counts; the later one and its keys are ignored.
// - "key = value" is split at the first '='; blanks around key and value are trimmed. If the
//   trimmed value starts and ends with a double quote (and is at least two characters long),
//   that one pair of quotes is removed and what is inside is kept verbatim: Name="  a  "
//   gives the value '  a  ' with its blanks. Single quotes are kept.
// - Lines without '=', with an empty key, or before the first section are ignored.
// - A key repeated within its section: the first occurrence wins.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

// What in a settings file could not be read as written, for a warning to the user.
struct IniProblem {
  enum class Kind {
    kUtf16,           // the file is in UTF-16: nothing of it was read
    kUnclosedHeader,  // a section header without its ']': the keys after it were ignored
  };
  Kind kind;
  int line = 0;      // counted from 1; 0 for the whole file
  std::string text;  // the line as found (UTF-8), for kUnclosedHeader
};

class IniFile {
 public:
  // Reads and parses `path` at once; a missing or unreadable file gives an empty settings set.
  // The file is never written.
  explicit IniFile(const std::string& path);

  // The value of `key` in `section` converted with TryStrToInt: `fallback` when the section or
  // key is missing, the value is empty, or it is not a valid integer. In the last case, when
  // `rejected` is given, it receives the value's text (UTF-8) for a warning; it is left as it
  // is otherwise.
  std::int32_t ReadInteger(const std::string& section, const std::string& key,
                           std::int32_t fallback, std::string* rejected = nullptr) const;

  // The text of `key` in `section` (UTF-8), or `fallback` when the section or key is missing. A
  // key present with an empty value gives the empty text.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;

  // What could not be read as written, in the order of the file.
  const std::vector<IniProblem>& problems() const { return problems_; }

 private:
  // Upper-cased section name -> upper-cased key -> value. Names and values are decoded to UTF-8;
  // names are upper-cased in the ASCII range only.
  std::map<std::string, std::map<std::string, std::string>> sections_;
  std::vector<IniProblem> problems_;
};

}  // namespace platform
