// Text encodings at the program's edges.
//
// Inside the program every text is UTF-8. Windows-1251 ("ANSI") is used only where a file
// format or a checksum needs those bytes; UTF-16LE only for the wide strings of the binary
// XML form. Letter-case functions cover Latin and Cyrillic letters, as the Windows-1251
// code page does; every other character is left as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr {

// UTF-8 -> Windows-1251. A character the code page cannot hold, and every byte of an
// invalid UTF-8 sequence, becomes '?'.
std::string Utf8ToAnsi(std::string_view utf8);

// Windows-1251 -> UTF-8. Total: every byte has a character (0x98, unassigned in the code
// page, maps to U+0098 as Windows does).
std::string AnsiToUtf8(std::string_view ansi);

// The Unicode character of one Windows-1251 byte, and the byte of a character (0 when
// the code page has none; character 0 itself gives 0 too).
char32_t AnsiCharToUnicode(uint8_t b);
uint8_t UnicodeToAnsiChar(char32_t c);

// UTF-16LE bytes <-> UTF-8. Unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::string_view utf16le);
std::string Utf8ToUtf16Le(std::string_view utf8);

// Letter case over Latin and Cyrillic letters (the code page's letters). Both keep the
// byte length of a UTF-8 text, so positions found in a folded copy hold in the original.
std::string AnsiUpperCase(std::string_view utf8);
std::string AnsiLowerCase(std::string_view utf8);
char32_t AnsiUpperChar(char32_t c);
char32_t AnsiLowerChar(char32_t c);

// Comparison without regard to letter case: <0, 0, >0 by the lower-cased texts.
int AnsiCompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);

// Number of characters (code points) in a UTF-8 text; stray bytes count one each.
size_t Utf8Length(std::string_view utf8);

// Decodes the character at `pos` and advances `pos`. Invalid bytes decode one at a time
// as U+FFFD.
char32_t DecodeUtf8(std::string_view s, size_t& pos);
void AppendUtf8(std::string& out, char32_t c);

}  // namespace kvr
