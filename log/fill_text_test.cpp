#include "log/fill_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runlog {
namespace {

TEST(FillTextTest, PlaceholdersAreFilledInOnePass) {
  struct Case {
    const char* pattern;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Файл «{file}», поле {column}.", "Файл «{column}.DBF», поле S_DOX."},
      {"{file}{file}", "{column}.DBF{column}.DBF"},
      {"{column} of {other} {", "S_DOX of {other} {"},  // an unknown name stays as it is
      {"{columns} {colum} {}", "{columns} {colum} {}"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    // A value holding a placeholder's name in braces is never filled itself.
    EXPECT_EQ(FillText(c.pattern, {{"file", "{column}.DBF"}, {"column", "S_DOX"}}), c.expected);
  }
}

}  // namespace
}  // namespace runlog
