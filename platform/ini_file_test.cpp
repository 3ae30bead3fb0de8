#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os.h"
#include "tests/fixtures/temp_folder.h"

namespace platform {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& content) {
    const std::string path = folder_.Path("settings.ini");
    WriteWholeFile(path, content);
    return path;
  }
  const tests::TempFolder folder_{"zuvrex_ini_test"};
  const std::string dir_ = folder_.path();
};

// One look-up in a settings file: what ReadString gives with the fallback "-", and what
// ReadInteger gives with the fallback 77.
struct Lookup {
  std::string section;
  std::string key;
  std::string text;
  std::int32_t integer;
};

// How a file's content is read: names, values, quotes, comments, line ends, marks and code pages.
TEST_F(IniFileTest, ContentIsReadAsWindowsReadsIt) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<Lookup> lookups;
  };
  const std::vector<Case> cases = {
      {"sections and keys ignore case",
       "[Main]\nPeriod=3\n[Other Section]\n  Name = Value  \n",
       {{"Main", "Period", "3", 3},
        {"MAIN", "period", "3", 3},
        {"main", "PERIOD", "3", 3},
        {"other section", "NAME", "Value", 77},
        {"Main", "Name", "-", 77},  // the other section's key
        {"Missing", "Period", "-", 77},
        {"Main", "Missing", "-", 77}}},
      {"empty values",
       "[Main]\nPeriod=\nName=   \n",
       {{"Main", "Period", "", 77}, {"Main", "Name", "", 77}}},
      {"quotes",
       "[Main]\nA=\"  padded  \"\nB=\"\"\nC=\"open\nD=say \"hi\"\nE=\"\nF=\"12\"\n",
       {{"Main", "A", "  padded  ", 77},
        {"Main", "B", "", 77},
        {"Main", "C", "\"open", 77},
        {"Main", "D", "say \"hi\"", 77},
        {"Main", "E", "\"", 77},
        {"Main", "F", "12", 12}}},
      {"comments only at the start of a line",
       "; leading comment\n# another\n[Main]\n;Period=1\n  # Period=2\n"
       "Period=3 ; not a comment here\nName=a;b\n",
       {{"Main", "Period", "3 ; not a comment here", 77},
        {"Main", "Name", "a;b", 77},
        {"Main", ";Period", "-", 77}}},
      {"CR LF, a UTF-8 mark and a last line without its end",
       "\xEF\xBB\xBF[Main]\r\nPeriod=4\r\nName=x y\r\n\r\n[Next]\r\nK=v",
       {{"Main", "Period", "4", 4}, {"Main", "Name", "x y", 77}, {"Next", "K", "v", 77}}},
      {"integer forms",
       "[Main]\nA=120.50\nB=0x10\nC=-5\nD=  $1F  \nE=12 apples\nF=04\n",
       {{"Main", "A", "120.50", 77},
        {"Main", "B", "0x10", 16},
        {"Main", "C", "-5", -5},
        {"Main", "D", "$1F", 31},
        {"Main", "E", "12 apples", 77},
        {"Main", "F", "04", 4}}},
      // A repeated section header is ignored with its keys, as Windows does.
      {"the first of a key or section wins; keys before any section are ignored",
       "Period=1\n[Main]\nPeriod=2\nperiod=3\n[main]\nPeriod=4\nExtra=5\n",
       {{"Main", "Period", "2", 2}, {"Main", "Extra", "-", 77}}},
      {"section names are trimmed; a header without its bracket is none",
       "[  Main Part  ]\nK=1\n  [X]  \nK=2\n[broken\nK=3\n",
       {{"Main Part", "K", "1", 1}, {"X", "K", "2", 2}, {"broken", "K", "-", 77}}},
      {"lines without a key and equals sign are ignored",
       "[Main]\njust text\n=orphan\nK=a=b\n",
       {{"Main", "just text", "-", 77}, {"Main", "", "-", 77}, {"Main", "K", "a=b", 77}}},
      // "Київ №5" in Windows-1251.
      {"Windows-1251",
       "[Main]\nCity=\xCA\xE8\xBF\xE2 \xB9\x35\n",
       {{"Main", "City", "Київ №5", 77}}},
      // UTF-8 where the file says so by its mark, or is valid UTF-8 with letters beyond ASCII;
      // a file marked as UTF-8 that is not, and any other, as Windows-1251.
      {"UTF-8 with its mark",
       "\xEF\xBB\xBF[Main]\r\nCity=Київ №5\r\n",
       {{"Main", "City", "Київ №5", 77}}},
      {"UTF-8 without a mark", "[Main]\nCity=Київ №5\n", {{"Main", "City", "Київ №5", 77}}},
      {"a UTF-8 mark on Windows-1251",
       "\xEF\xBB\xBF[Main]\nCity=\xCA\xE8\xBF\xE2\n",
       {{"Main", "City", "Київ", 77}}},
      {"Windows-1251 that is not UTF-8",
       "[Main]\nCity=\xCA\xE8\xBF\xE2\n",
       {{"Main", "City", "Київ", 77}}},
      {"names in UTF-8", "\xEF\xBB\xBF[Розділ]\nКлюч=1\n", {{"Розділ", "Ключ", "1", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IniFile ini(Write(c.content));
    for (const Lookup& lookup : c.lookups) {
      SCOPED_TRACE("[" + lookup.section + "] " + lookup.key);
      EXPECT_EQ(ini.ReadString(lookup.section, lookup.key, "-"), lookup.text);
      EXPECT_EQ(ini.ReadInteger(lookup.section, lookup.key, 77), lookup.integer);
    }
  }
}

// A file that cannot be read as settings reads as empty.
TEST_F(IniFileTest, MissingFileOrFolderIsEmpty) {
  for (const std::string& path : {folder_.Path("no_such.ini"), dir_}) {
    SCOPED_TRACE(path);
    const IniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("Main", "Period", 5), 5);
    EXPECT_EQ(ini.ReadString("Main", "Period", "x"), "x");
  }
}

// A header without its bracket is told with its line, and the keys after it land nowhere: not
// in the section before it, where a key it lacked would otherwise be taken from them.
TEST_F(IniFileTest, HeaderWithoutBracketIsAProblemAndItsKeysAreIgnored) {
  const IniFile ini(
      Write("[main]\r\nAddCount=2\r\n\r\n  [Add1  \r\nNP=5\r\nTIN=1\r\n[Add2]\r\nNP=7\r\n"));
  EXPECT_EQ(ini.ReadInteger("main", "AddCount", 0), 2);
  EXPECT_EQ(ini.ReadInteger("main", "NP", 0), 0);
  EXPECT_EQ(ini.ReadString("main", "TIN", "-"), "-");
  EXPECT_EQ(ini.ReadInteger("Add1", "NP", 0), 0);
  EXPECT_EQ(ini.ReadInteger("Add2", "NP", 0), 7);
  ASSERT_EQ(ini.problems().size(), 1u);
  EXPECT_EQ(ini.problems()[0].kind, IniProblem::Kind::kUnclosedHeader);
  EXPECT_EQ(ini.problems()[0].line, 4);
  EXPECT_EQ(ini.problems()[0].text, "[Add1");
}

TEST_F(IniFileTest, AFileInUtf16IsNotReadAndIsAProblem) {
  const std::string ascii = "[main]\r\nAddCount=2\r\n";
  std::string little, big;
  for (const char c : ascii) {
    little += std::string{c, '\0'};
    big += std::string{'\0', c};
  }
  for (const std::string& content : {"\xFF\xFE" + little, "\xFE\xFF" + big, little}) {
    const IniFile ini(Write(content));
    EXPECT_EQ(ini.ReadInteger("main", "AddCount", 0), 0);
    ASSERT_EQ(ini.problems().size(), 1u);
    EXPECT_EQ(ini.problems()[0].kind, IniProblem::Kind::kUtf16);
  }
  // A stray NUL further on does not make a file UTF-16.
  const IniFile plain(Write(ascii + std::string(1, '\0')));
  EXPECT_TRUE(plain.problems().empty());
  EXPECT_EQ(plain.ReadInteger("main", "AddCount", 0), 2);
}

// The text of an integer value that the conversion rejects is handed out for a warning; a value
// taken, missing or empty hands out nothing.
TEST_F(IniFileTest, RejectedIntegersGiveTheirText) {
  const IniFile ini(
      Write("[main]\nA=abc\nB=2 ; \xE4\xE2\xE5 \xF1\xF2\xF0\xEE\xEA\xE8\nC=0x10\nD=\n"));
  struct Case {
    const char* key;
    std::int32_t value;
    std::string rejected;
  };
  for (const Case& c : {Case{"A", 9, "abc"}, Case{"B", 9, "2 ; две строки"}, Case{"C", 16, "-"},
                        Case{"D", 9, "-"}, Case{"E", 9, "-"}}) {
    SCOPED_TRACE(c.key);
    std::string rejected = "-";
    EXPECT_EQ(ini.ReadInteger("main", c.key, 9, &rejected), c.value);
    EXPECT_EQ(rejected, c.rejected);
  }
}

}  // namespace
}  // namespace platform
