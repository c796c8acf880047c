// The LH5 decoder on blocks written bit by bit: single-symbol blocks, hand-made codes,
// and code-length lists that do not make a code.
#include "packages/Lh5Decoder.h"

#include <gtest/gtest.h>

#include <functional>

#include "CompressTestSupport.h"

namespace kvr {
namespace {

using test::TBitWriter;
using test::TBytes;

TBytes ExpandLh5Bytes(const TBytes& data, int32_t expandedSize, uint32_t checksum) {
  return test::ExpandBytes(test::MakeStream("LH5", expandedSize, checksum, data));
}

TBytes ExpandLh5Checked(const TBytes& data, int32_t expandedSize, const TBytes& expected) {
  return ExpandLh5Bytes(data, expandedSize, CompressChecksum(expected.data(), expected.size()));
}

// A list of the "count 0, one symbol" form, in `nbit` bits each.
void Single(TBitWriter& w, int nbit, uint32_t symbol) {
  w.Put(0, nbit);
  w.Put(symbol, nbit);
}

// A block that codes every symbol as `literal`, without a single bit per symbol.
void SingleSymbolBlock(TBitWriter& w, uint32_t count, uint32_t literal) {
  w.Put(count, 16);
  Single(w, 5, 0);
  Single(w, 9, literal);
  Single(w, 4, 0);
}

TEST(Lh5Decoder, SingleSymbolBlocksTakeNoBitsPerSymbol) {
  TBitWriter one;
  SingleSymbolBlock(one, 100, 0x41);
  EXPECT_EQ(one.Bytes().size(), 7u);
  EXPECT_EQ(ExpandLh5Checked(one.Bytes(), 100, TBytes(100, 0x41)), TBytes(100, 0x41));

  // The second block's header follows the first one's directly, so it is only read right
  // when the 100 symbols took no bits.
  TBitWriter two;
  SingleSymbolBlock(two, 100, 0x41);
  SingleSymbolBlock(two, 50, 0x42);
  TBytes expected(100, 0x41);
  expected.insert(expected.end(), 50, 0x42);
  EXPECT_EQ(ExpandLh5Checked(two.Bytes(), 150, expected), expected);

  // A symbol count of 0 is a block of 65536 symbols.
  TBitWriter big;
  SingleSymbolBlock(big, 0, 0x43);
  SingleSymbolBlock(big, 1, 0x44);
  expected.assign(65536, 0x43);
  expected.push_back(0x44);
  EXPECT_EQ(ExpandLh5Checked(big.Bytes(), 65537, expected), expected);
}

// A block with real codes: the code-length code, the character codes with both kinds of zero
// runs, and position codes for distances 1 and 0.
//   code-length code: symbols 0, 2, 3, 4 of length 2 -> 00, 01, 10, 11
//   characters: 'A' length 1 (0), 'B' length 2 (10), symbol 257 (match of 4) length 2 (11)
//   positions: 0 and 1, length 1 each
TBytes HandMadeBlock(uint32_t symbols) {
  TBitWriter w;
  w.Put(symbols, 16);
  w.Put(5, 5);  // five code-length code lengths
  w.Put(2, 3);
  w.Put(0, 3);
  w.Put(2, 3);
  w.Put(0, 2);  // after the third: no further zeros
  w.Put(2, 3);
  w.Put(2, 3);
  w.Put(258, 9);  // character code lengths
  w.Put(0b01, 2);
  w.Put(65 - 20, 9);  // 65 zeros
  w.Put(0b10, 2);     // 'A': 1
  w.Put(0b11, 2);     // 'B': 2
  w.Put(0b01, 2);
  w.Put(190 - 20, 9);  // 190 zeros, up to 256
  w.Put(0b11, 2);      // 257: 2
  w.Put(2, 4);         // position code lengths
  w.Put(1, 3);
  w.Put(1, 3);
  // A, B, match 4 at distance 1, A, match 4 at distance 0
  w.Put(0b0, 1);
  w.Put(0b10, 2);
  w.Put(0b11, 2);
  w.Put(0b1, 1);
  w.Put(0b0, 1);
  w.Put(0b11, 2);
  w.Put(0b0, 1);
  return w.Bytes();
}

TEST(Lh5Decoder, HandMadeCodes) {
  const std::string text = "ABABABAAAAA";
  const TBytes expected(text.begin(), text.end());
  EXPECT_EQ(ExpandLh5Checked(HandMadeBlock(5), 11, expected), expected);
  // The decoder stops at ExpandedSize only between symbols: the match that passes it is
  // decoded whole and counts in the checksum, but nothing is written past ExpandedSize.
  const TBytes firstSix(expected.begin(), expected.begin() + 6);
  EXPECT_EQ(ExpandLh5Checked(HandMadeBlock(5), 3, firstSix),
            TBytes(expected.begin(), expected.begin() + 3));
}

TEST(Lh5Decoder, ListsThatAreNoCodeAreBadTables) {
  using TBuild = std::function<void(TBitWriter&)>;
  const auto singleT = [](uint32_t s) { return [s](TBitWriter& w) { Single(w, 5, s); }; };
  const struct {
    const char* name;
    TBuild build;
  } cases[] = {
      {"character lengths do not fill the code space",
       [&](TBitWriter& w) {
         singleT(4)(w);  // every length is 2
         w.Put(2, 9);
       }},
      {"character lengths overfill the code space",
       [&](TBitWriter& w) {
         singleT(3)(w);  // every length is 1
         w.Put(3, 9);
       }},
      {"code-length code not full",
       [](TBitWriter& w) {
         w.Put(2, 5);
         w.Put(1, 3);
         w.Put(0, 3);
       }},
      {"code-length code all zero",
       [](TBitWriter& w) {
         w.Put(1, 5);
         w.Put(0, 3);
       }},
      {"code length beyond 16",
       [](TBitWriter& w) {
         w.Put(1, 5);
         w.Put(7, 3);
         w.Put(0x3FF, 10);  // 7 + 10
         w.Put(0, 1);
       }},
      {"more code-length lengths than symbols", [](TBitWriter& w) { w.Put(20, 5); }},
      {"single code-length symbol out of range", [&](TBitWriter& w) { singleT(19)(w); }},
      {"more character lengths than symbols",
       [&](TBitWriter& w) {
         singleT(3)(w);
         w.Put(511, 9);
       }},
      {"single character out of range",
       [&](TBitWriter& w) {
         singleT(0)(w);
         Single(w, 9, 510);
       }},
      {"more position lengths than symbols",
       [&](TBitWriter& w) {
         singleT(0)(w);
         Single(w, 9, 0x41);
         w.Put(15, 4);
       }},
      {"single position out of range",
       [&](TBitWriter& w) {
         singleT(0)(w);
         Single(w, 9, 0x41);
         Single(w, 4, 14);
       }},
      {"position lengths do not fill the code space",
       [&](TBitWriter& w) {
         singleT(0)(w);
         Single(w, 9, 0x41);
         w.Put(1, 4);
         w.Put(1, 3);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBitWriter w;
    w.Put(10, 16);
    c.build(w);
    w.Put(0xFFFFFFFF, 32);  // whatever follows must not matter
    EXPECT_THROW(ExpandLh5Bytes(w.Bytes(), 10, 0), ELZHBadDecodeTable);
  }
}

// Input that ends early decodes as zero bits: here a stream of no bits at all is blocks of
// the single symbol 0, so the result is zero bytes rather than a hang or a fault.
TEST(Lh5Decoder, ZeroBitsPastTheEnd) {
  EXPECT_EQ(ExpandLh5Bytes({0x00}, 70000, 0), TBytes(70000, 0x00));
  TBitWriter w;
  SingleSymbolBlock(w, 3, 0x41);
  TBytes expected(3, 0x41);
  expected.insert(expected.end(), 5, 0x00);
  EXPECT_EQ(ExpandLh5Checked(w.Bytes(), 8, expected), expected);
}

}  // namespace
}  // namespace kvr
