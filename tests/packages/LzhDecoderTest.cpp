// The LZH decoder: first symbols coded by hand against the starting tree, matches into the
// blank-filled ring, and whole matches past ExpandedSize.
#include "packages/LzhDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "CompressTestSupport.h"

namespace kvr {
namespace {

using test::TBitWriter;
using test::TBytes;

// The code of symbol s in the starting tree, where leaf s is node s and node 314 + k is the
// parent of nodes 2k (bit 0) and 2k + 1 (bit 1), up to the root, node 626.
void PutFirstSymbol(TBitWriter& w, uint32_t symbol) {
  std::vector<uint32_t> bits;
  for (uint32_t node = symbol; node != 626; node = 314 + node / 2) bits.push_back(node & 1);
  std::reverse(bits.begin(), bits.end());
  for (const uint32_t b : bits) w.Put(b, 1);
}

// A match distance (0..4095) in the position code: the upper 6 bits as a prefix code inside
// the first byte, the lower 6 plainly.
void PutDistance(TBitWriter& w, uint32_t distance) {
  const uint32_t upper = distance >> 6;
  // first byte value of the first code of each upper value, and the code length
  uint32_t first = 0, length = 0;
  if (upper < 1) {
    first = 0x00 + upper * 32, length = 3;
  } else if (upper < 4) {
    first = 0x20 + (upper - 1) * 16, length = 4;
  } else if (upper < 12) {
    first = 0x50 + (upper - 4) * 8, length = 5;
  } else if (upper < 24) {
    first = 0x90 + (upper - 12) * 4, length = 6;
  } else if (upper < 48) {
    first = 0xC0 + (upper - 24) * 2, length = 7;
  } else {
    first = 0xF0 + (upper - 48), length = 8;
  }
  w.Put(first >> (8 - length), length);  // the prefix code
  w.Put(distance & 0x3F, 6);
}

TBytes ExpandLzhBytes(const TBytes& data, int32_t expandedSize, const TBytes& expected) {
  return test::ExpandBytes(test::MakeStream(
      "LZH", expandedSize, CompressChecksum(expected.data(), expected.size()), data));
}

TEST(LzhDecoder, FirstMatchReadsTheBlankRing) {
  const struct {
    const char* name;
    uint32_t symbol;
    uint32_t distance;
    TBytes expected;
  } cases[] = {
      {"longest match at the farthest filled position", 313, 4035, TBytes(60, 0x20)},
      {"shortest match just behind the start", 256, 0, TBytes(3, 0x20)},
      {"distance 1000", 280, 1000, TBytes(27, 0x20)},
      // The ring past its blank part has not been written either; it reads as blanks too.
      {"farthest distance of all", 260, 4095, TBytes(7, 0x20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBitWriter w;
    PutFirstSymbol(w, c.symbol);
    PutDistance(w, c.distance);
    // The whole match is decoded, but what lies past ExpandedSize is neither written nor
    // checksummed: with 1, one byte, whose checksum the header must carry.
    EXPECT_EQ(ExpandLzhBytes(w.Bytes(), static_cast<int32_t>(c.expected.size()), c.expected),
              c.expected);
    EXPECT_EQ(ExpandLzhBytes(w.Bytes(), 1, TBytes{0x20}), TBytes{0x20});
    if (c.expected.size() > 1) {
      EXPECT_THROW(ExpandLzhBytes(w.Bytes(), 1, c.expected), EBadChecksum);
    }
  }
}

TEST(LzhDecoder, FirstLiteral) {
  for (const uint32_t symbol : {0u, 0x41u, 0xFFu}) {
    TBitWriter w;
    PutFirstSymbol(w, symbol);
    const TBytes expected = {static_cast<uint8_t>(symbol)};
    EXPECT_EQ(ExpandLzhBytes(w.Bytes(), 1, expected), expected) << symbol;
  }
}

// The shared hand-made stream starts with a 60-byte match at distance 4036 and later reaches
// into the fill again; asked for one byte it decodes that whole match and yields its first
// byte.
TEST(LzhDecoder, PrestartVectorFirstMatch) {
  const TBytes data = test::ReadAll(test::CodecDataDir() + "a12_lzh_prestart_fill.lzh.raw");
  const TBytes out = test::ReadAll(test::CodecDataDir() + "a12_lzh_prestart_fill.out");
  const TBytes first(out.begin(), out.begin() + 60);
  EXPECT_EQ(first, TBytes(60, 0x20));
  EXPECT_EQ(ExpandLzhBytes(data, 1, TBytes{0x20}), TBytes{0x20});  // the match's first byte only
  EXPECT_EQ(ExpandLzhBytes(data, static_cast<int32_t>(out.size()), out), out);
}

}  // namespace
}  // namespace kvr
