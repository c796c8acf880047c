/*
 * Checks the Windows-1251 conversions against glibc's iconv byte by byte. It then tests the
 * question-mark replacement for characters the code page cannot hold, the round trip through
 * UTF-16LE including surrogate pairs, and case mapping and comparison for Latin and Cyrillic
 * letters.
 */
#include "util/Encoding.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace kvr {
namespace {

// glibc's converter is an independent reading of the code page: every byte that it
// knows must map to the same character both ways.
TEST(Windows1251, AgreesWithIconvOnEveryByte) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  int compared = 0;
  for (int b = 1; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    char out[8] = {};
    char* pin = in;
    char* pout = out;
    size_t inLeft = 1, outLeft = sizeof out;
    // Calling iconv with null buffers resets the converter's state before each byte.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // When iconv fails, the byte is skipped and not compared with the code under test.
    if (iconv(cd, &pin, &inLeft, &pout, &outLeft) == static_cast<size_t>(-1)) {
      EXPECT_EQ(b, 0x98) << "only 0x98 is unassigned";
      continue;
    }
    const std::string expected(out, pout);
    EXPECT_EQ(AnsiToUtf8(std::string(1, static_cast<char>(b))), expected) << b;
    EXPECT_EQ(Utf8ToAnsi(expected), std::string(1, static_cast<char>(b))) << b;
    ++compared;
  }
  iconv_close(cd);
  // 255 bytes are tried, from 1 to 255. Leaving out 0x98 gives 254.
  EXPECT_EQ(compared, 254);
}

TEST(Windows1251, UnmappableAndInvalidBecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToAnsi("日本"), "??");
  EXPECT_EQ(Utf8ToAnsi("a\xff"
                       "b"),
            "a?b");
  EXPECT_EQ(Utf8ToAnsi("\xd0"), "?");            // cut sequence
  EXPECT_EQ(Utf8ToAnsi("\xc0\xaf"), "??");       // overlong '/'
  EXPECT_EQ(Utf8ToAnsi("\xed\xa0\x80"), "???");  // a surrogate
  EXPECT_EQ(Utf8ToAnsi("Привет, €"), "\xcf\xf0\xe8\xe2\xe5\xf2, \x88");
  EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi("Ёё № «»")), "Ёё № «»");
}

TEST(Utf16, RoundTripsIncludingSurrogatePairs) {
  // The text is 'a', a Cyrillic letter, the euro sign and a four-byte character outside the Basic
  // Multilingual Plane.
  const std::string text = "aЖ€\xF0\x9F\x98\x80";
  const std::string wide = Utf8ToUtf16Le(text);
  // 2 + 2 + 2 bytes for the first three characters, plus 4 for the surrogate pair, gives 10.
  EXPECT_EQ(wide.size(), 10u);
  // Ж is U+0416, so in little-endian order it becomes the bytes 0x16 then 0x04.
  EXPECT_EQ(wide.substr(0, 4), std::string("a\0\x16\x04", 4));
  EXPECT_EQ(Utf16LeToUtf8(wide), text);
  // 0x00 0xD8 is U+D800, a high surrogate with no low surrogate after it. It becomes U+FFFD, and
  // the following 'a' survives.
  EXPECT_EQ(Utf16LeToUtf8(std::string("\x00\xd8"
                                      "a\0",
                                      4)),
            "\xEF\xBF\xBD"
            "a");                                         // lone surrogate
  EXPECT_EQ(Utf16LeToUtf8(std::string("a\0b", 3)), "a");  // odd byte dropped
}

TEST(LetterCase, LatinAndCyrillic) {
  const struct {
    const char* lower;
    const char* upper;
  } cases[] = {
      {"abcxyz", "ABCXYZ"},
      {"абвгдеёжзийклмнопрстуфхцчшщъыьэюя", "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"},
      {"ђѓєѕіїјљњћќўџґ", "ЂЃЄЅІЇЈЉЊЋЌЎЏҐ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiUpperCase(c.lower), c.upper);
    EXPECT_EQ(AnsiLowerCase(c.upper), c.lower);
    EXPECT_TRUE(SameText(c.lower, c.upper));
  }
  // characters outside the code page's letters stay as they are
  EXPECT_EQ(AnsiUpperCase("ß1-€\xff"), "ß1-€\xff");
  // The comparison ignores case, so 'c' against 'D' decides it and gives -1.
  EXPECT_EQ(AnsiCompareText("abc", "ABD"), -1);
  // When one text is a prefix of the other, the longer one sorts after it.
  EXPECT_EQ(AnsiCompareText("abcd", "ABC"), 1);
  EXPECT_FALSE(SameText("ab", "abc"));
}

}  // namespace
}  // namespace kvr
