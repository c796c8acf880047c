// The "LH5" method: the LZ77 coder of the -lh5- method of LHA (8 KiB dictionary, matches of 3
// to 256 bytes) whose symbols are coded with static Huffman codes sent in blocks.
#pragma once

#include <cstdint>

#include "packages/CompressIO.h"

namespace kvr {

// Decodes until at least `expandedSize` bytes were produced (a match is always copied
// whole, so up to 255 more may follow); nothing at all for a size of 0 or less. Code lengths
// that do not form a complete prefix code raise ELZHBadDecodeTable.
void ExpandLh5(TCodecSource& source, TCodecSink& sink, int64_t expandedSize);

// The same, always through the decoding loop built for any processor; ExpandLh5 takes the
// one built for BMI2 where the processor has it. For tests, which cover both.
void ExpandLh5Portable(TCodecSource& source, TCodecSink& sink, int64_t expandedSize);

}  // namespace kvr
