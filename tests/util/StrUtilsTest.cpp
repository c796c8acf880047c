#include "util/StrUtils.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

struct SplitCase {
  const char* text;
  const char* separator;
  TStringList parts;
};

TEST(SplitList, Cases) {
  const SplitCase cases[] = {
      // a registry path with single and double delimiters and a trailing one
      {"\\SOFTWARE\\\\ORVEK\\ROVIvorevu\\\\Setup\\",
       "\\",
       {"SOFTWARE", "ORVEK", "ROVIvorevu", "Setup"}},
      // ';' always separates, whatever the separator
      {"a;b\\c", "\\", {"a", "b", "c"}},
      {";;;;", "\\", {}},
      {"", ",", {}},
      {" \t\r\n ", ",", {}},
      // blanks next to a separator stay in the parts
      {"a , b", ",", {"a ", " b"}},
      // a tab inside becomes a blank; one part
      {"one\ttwo", ",", {"one two"}},
      // the separator is case-sensitive
      {"aXbxc", "x", {"aXb", "c"}},
      {"single", ",", {"single"}},
      // Cyrillic text and a Cyrillic separator
      {"Программы|Отчёты", "|", {"Программы", "Отчёты"}},
      {"аЖб", "Ж", {"а", "б"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitList(c.text, c.separator), c.parts) << c.text;
}

struct TextCase {
  const char* text;
  int maxLength;
  const char* normalized;
  const char* cleaned;
};

TEST(NormalizeSpacesAndCleanText, Cases) {
  const TextCase cases[] = {
      {"  a    b  ", 0, "a b", "a b"},
      {"  a    b  ", 2, "a ", "a "},
      {"  a    b  ", 100, "a b", "a b"},
      // only the blank collapses in NormalizeSpaces; CleanText turns controls into blanks
      {"a\t\tb", 0, "a\t\tb", "a b"},
      {"\r\n x \r\n", 0, "x", "x"},
      {"a\x01 b", 0, "a\x01 b", "a b"},
      {"", 0, "", ""},
      {"\x1f\x01", 0, "", ""},
      // the length counts characters, never splitting a Cyrillic letter
      {"Привет мир", 3, "При", "При"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeSpaces(c.text, c.maxLength), c.normalized) << c.text;
    EXPECT_EQ(CleanText(c.text, c.maxLength), c.cleaned) << c.text;
  }
}

TEST(PadLeftZeros, Cases) {
  const struct {
    const char* text;
    int width;
    const char* expected;
  } cases[] = {
      {" 45 ", 5, "00045"}, {"123456", 5, "23456"}, {"12345", 5, "12345"},
      {"", 3, "000"},       {"7", 0, ""},           {"\t8\r\n", 2, "08"},
  };
  for (const auto& c : cases) EXPECT_EQ(PadLeftZeros(c.text, c.width), c.expected) << c.text;
}

TEST(ReverseString, KeepsCharactersWhole) {
  EXPECT_EQ(ReverseString(""), "");
  EXPECT_EQ(ReverseString("abc"), "cba");
  EXPECT_EQ(ReverseString("аб1"), "1ба");
  // a stray byte is moved on its own without eating its neighbours
  EXPECT_EQ(ReverseString("a\x80"
                          "b"),
            "b\x80"
            "a");
}

TEST(ChooseString, PicksByCondition) {
  EXPECT_EQ(ChooseString(true, "yes", "no"), "yes");
  EXPECT_EQ(ChooseString(false, "yes", "no"), "no");
}

TEST(ReplaceAll, Cases) {
  const struct {
    const char* text;
    const char* from;
    const char* to;
    bool ignoreCase;
    const char* expected;
  } cases[] = {
      {"{app}\\x{APP}", "{app}", "/opt/", false, "/opt/\\x{APP}"},
      {"{app}\\x{APP}", "{app}", "/opt/", true, "/opt/\\x/opt/"},
      {"aaaa", "aa", "a", false, "aa"},  // left to right, no overlaps, no rescan
      {"abc", "", "x", false, "abc"},
      {"abc", "abc", "", false, ""},
      {"ПРИВЕТ привет ЁЛКА", "привет", "пока", true, "пока пока ЁЛКА"},
      {"ёлка ЁЛКА", "Ёлка", "ель", true, "ель ель"},
      {"Ґ ґ", "ґ", "g", true, "g g"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReplaceAll(c.text, c.from, c.to, c.ignoreCase), c.expected) << c.text;
}

}  // namespace
}  // namespace kvr
