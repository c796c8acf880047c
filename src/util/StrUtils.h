// Small text helpers shared by the setup script, the package list and the pages.
//
// Texts are UTF-8; "blank" characters are the codes 0..32, which UTF-8 keeps as single
// bytes, and lengths count characters, so a cut never splits one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvr {

using TStringList = std::vector<std::string>;

// Splits a list text at `separator` and at ';' (which always separates), dropping empty
// parts. The text is cleaned first (CleanText); parts are not trimmed.
TStringList SplitList(std::string_view text, std::string_view separator);

// Trims codes 0..32 at both ends, turns every remaining control character into a blank,
// then NormalizeSpaces with the same maximum length (0 = none).
std::string CleanText(std::string_view text, int maxLength = 0);

// Trims codes 0..32 at both ends, collapses runs of blanks (code 32 only) into one, and
// cuts to `maxLength` characters when that is not 0.
std::string NormalizeSpaces(std::string_view text, int maxLength = 0);

// The trimmed text behind `width` zeros, keeping the last `width` characters.
std::string PadLeftZeros(std::string_view text, int width);

// The characters of the text in reverse order.
std::string ReverseString(std::string_view text);

inline std::string ChooseString(bool condition, std::string_view first, std::string_view second) {
  return std::string(condition ? first : second);
}

// Replaces every occurrence of `from`, left to right without overlaps. With `ignoreCase`
// the match is made without regard to letter case (Latin and Cyrillic). An empty `from`
// leaves the text as it is.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to,
                       bool ignoreCase = false);

// Trim of codes 0..32 at both ends (Delphi's Trim).
std::string_view TrimBlanks(std::string_view text);

}  // namespace kvr
