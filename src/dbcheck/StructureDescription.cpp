/*
 * Turns an index's option letters into option bits and a compression choice, and cuts UTF-8 text
 * to a number of characters so the description's texts keep their length limits.
 */
#include "dbcheck/StructureDescription.h"

#include <algorithm>

#include "util/Encoding.h"

namespace kvr {

TDecodedIndexOptions DecodeIndexOptions(std::string_view options) {
  TDecodedIndexOptions decoded;
  // Letters are upper-cased first, so "pu" gives primary and unique. B, T and F each overwrite the
  // compression, so "FB" ends as duplicate-byte.
  for (const char letter : AnsiUpperCase(options)) {
    switch (letter) {
      case 'P':
        decoded.Options |= ixPrimary;
        break;
      case 'U':
        decoded.Options |= ixUnique;
        break;
      case 'D':
        decoded.Options |= ixDescending;
        break;
      case 'I':
        decoded.Options |= ixCaseInsensitive;
        break;
      case 'B':
        decoded.Compression = TIndexCompression::icDuplicateByte;
        break;
      case 'T':
        decoded.Compression = TIndexCompression::icTrailingByte;
        break;
      case 'F':
        decoded.Compression = TIndexCompression::icFull;
        break;
      default:
        break;
    }
  }
  return decoded;
}

std::string CutText(std::string_view text, size_t count) {
  size_t pos = 0;
  size_t chars = 0;
  while (pos < text.size() && chars < count) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    size_t length = 1;
    // The lead byte sets the step: 0xC0 and up is 2 bytes, 0xE0 is 3, 0xF0 is 4. Any other byte
    // counts as one character of one byte.
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    pos += length;
    ++chars;
  }
  // The clamp covers a final sequence that is cut short. For "a\xE2" with count 5, pos reaches 4
  // but only 2 bytes are returned.
  return std::string(text.substr(0, std::min(pos, text.size())));
}

}  // namespace kvr
