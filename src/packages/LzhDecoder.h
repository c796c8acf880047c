// The "LZH" method: LZHUF, the LZSS coder with adaptive Huffman coding (4 KiB ring filled
// with blanks, matches of 3 to 60 bytes, 314 symbols in a tree updated after every symbol).
#pragma once

#include <cstdint>

#include "packages/CompressIO.h"

namespace kvr {

// Decodes until at least `expandedSize` bytes were produced (a match is always copied
// whole); nothing at all for a size of 0 or less. Any bit sequence decodes to something.
void ExpandLzh(TCodecSource& source, TCodecSink& sink, int64_t expandedSize);

}  // namespace kvr
