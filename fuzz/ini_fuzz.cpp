// Fuzz target for the settings reader: any bytes as "Zuvrex5.INI", read for the keys the merge
// asks for. Property checked beyond "no crash, no sanitizer report, no exception": an integer
// key reads as the integer conversion of its text, or its default, and a text that is no
// integer is handed out for the warning.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/ini_file.h"
#include "platform/int_conversion.h"

namespace {

constexpr std::int32_t kDefault = 99991;

void CheckInteger(const platform::IniFile& settings, const std::string& section,
                  const std::string& key) {
  std::string rejected;
  const std::int32_t value = settings.ReadInteger(section, key, kDefault, &rejected);
  // A key is missing when it reads as each of two defaults: any single text could be in a file.
  const std::string text = settings.ReadString(section, key, "\x01one");
  const bool missing =
      text == "\x01one" && settings.ReadString(section, key, "\x01two") == "\x01two";
  // Both read the value as the file's text decoded, whatever its encoding.
  if (missing || text.empty()) {
    fuzz::Require(value == kDefault, "a missing or empty integer key gives the default");
    fuzz::Require(rejected.empty(), "a missing or empty integer key is not rejected");
  } else {
    fuzz::Require(value == platform::TryStrToInt(text).value_or(kDefault),
                  "an integer key reads as the conversion of its text");
    fuzz::Require(rejected == (platform::TryStrToInt(text) ? std::string() : text),
                  "a value that is not an integer is handed out as its text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::ScratchPath("Zuvrex5.INI");
  fuzz::WriteScratch(path, std::string(reinterpret_cast<const char*>(data), size));
  const platform::IniFile settings(path);
  CheckInteger(settings, "main", "AddCount");
  for (const char* section : {"Add1", "add2", "ADD3"}) {
    CheckInteger(settings, section, "NP");
    CheckInteger(settings, section, "S_DOX");
    settings.ReadString(section, "TIN", "0123456789");
  }
  return 0;
}
