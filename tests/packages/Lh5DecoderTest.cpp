// The LH5 decoder on blocks written bit by bit: single-symbol blocks, hand-made codes,
// code-length lists that do not make a code, and random streams written symbol by symbol.
#include "packages/Lh5Decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "CompressTestSupport.h"
#include "packages/CompressIO.h"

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

// The raw data (no header) through the decoding loop built for any processor, which the
// codec passes by where the processor has BMI2.
TBytes ExpandLh5PortableBytes(const TBytes& data, int64_t expandedSize) {
  TBytesView view(data);
  const TShowProgressEvent noProgress;
  TCodecSource source(view, static_cast<int64_t>(data.size()), false, 0, noProgress);
  TMemoryStream dest;
  TCodecSink sink(dest, expandedSize);  // as the codec makes it: nothing past the size
  ExpandLh5Portable(source, sink, expandedSize);
  sink.Finish();
  return dest.TakeBytes();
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
  // decoded whole, but what lies past ExpandedSize is neither written nor checksummed.
  const TBytes firstThree(expected.begin(), expected.begin() + 3);
  EXPECT_EQ(ExpandLh5Checked(HandMadeBlock(5), 3, firstThree), firstThree);
  const TBytes firstSix(expected.begin(), expected.begin() + 6);
  EXPECT_THROW(ExpandLh5Checked(HandMadeBlock(5), 3, firstSix), EBadChecksum)
      << "a checksum that counts the bytes past the expanded size is not the content's";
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

// Streams written here symbol by symbol, with what they must expand to worked out alongside:
// random complete codes (short ones, and ones longer than a table's first level), literals
// and matches of every length, distances from 0 (runs) to the whole dictionary, blocks of
// one symbol up to thousands, and ExpandedSize cut anywhere. Long enough to pass the
// decoder's output buffer several times.
class TLh5StreamWriter {
 public:
  explicit TLh5StreamWriter(uint32_t seed) : FRng(seed), FOut(8192, 0x20) {}

  // Appends one block of `symbols` symbols.
  void Block(uint32_t symbols) {
    const bool deep = Coin(3);
    std::vector<uint8_t> cLengths(kNC, 0), pLengths(kNP, 0);
    // Literals and lengths: some of each; codes short or reaching 16 bits.
    std::vector<uint32_t> cUsed = Pick(kNC, 2 + FRng() % 300, 256 + FRng() % (kNC - 256));
    AssignLengths(cUsed, cLengths, deep);
    std::vector<uint32_t> pUsed = Pick(kNP, 2 + FRng() % (kNP - 1), FRng() % 6);
    AssignLengths(pUsed, pLengths, deep && Coin(2));
    const bool singleP = Coin(6);
    const uint32_t onlyP = pUsed[0];

    FWriter.Put(symbols, 16);
    WriteCodeLengthCode();
    WriteCLengths(cLengths);
    if (singleP) {
      FWriter.Put(0, 4);
      FWriter.Put(onlyP, 4);
    } else {
      WritePLengths(pLengths);
    }
    const auto cCodes = CanonicalCodes(cLengths);
    const auto pCodes = CanonicalCodes(pLengths);
    for (uint32_t k = 0; k < symbols; ++k) {
      const uint32_t c = cUsed[FRng() % cUsed.size()];
      FWriter.Put(cCodes[c], cLengths[c]);
      if (c < 256) {
        FOut.push_back(static_cast<uint8_t>(c));
      } else {
        const uint32_t p = singleP ? onlyP : pUsed[FRng() % pUsed.size()];
        if (!singleP) FWriter.Put(pCodes[p], pLengths[p]);
        uint32_t distance = p;
        if (p > 1) {
          const uint32_t extra = FRng() & ((1u << (p - 1)) - 1);
          FWriter.Put(extra, static_cast<int>(p - 1));
          distance = (1u << (p - 1)) + extra;
        }
        const size_t from = FOut.size() - distance - 1;
        for (uint32_t i = 0; i < c - 253; ++i) FOut.push_back(FOut[from + i]);
      }
      FEnds.push_back(FOut.size() - 8192);
    }
  }

  TBytes Stream() const { return FWriter.Bytes(); }
  int64_t Size() const { return static_cast<int64_t>(FOut.size()) - 8192; }
  // What a decoder told to produce `size` bytes gives: whole symbols up to the first end
  // at or past it.
  TBytes ExpandedTo(int64_t size) const {
    const auto end = *std::lower_bound(FEnds.begin(), FEnds.end(), static_cast<size_t>(size));
    return TBytes(FOut.begin() + 8192, FOut.begin() + 8192 + static_cast<std::ptrdiff_t>(end));
  }

 private:
  static constexpr int kNC = 510, kNP = 14, kNT = 19;

  bool Coin(uint32_t oneIn) { return FRng() % oneIn == 0; }

  // `count` distinct symbols below n, with at least `first` ones below 256 when n is the
  // character count (so both literals and matches occur).
  std::vector<uint32_t> Pick(int n, uint32_t count, uint32_t first) {
    std::vector<uint32_t> all(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) all[static_cast<size_t>(i)] = static_cast<uint32_t>(i);
    std::shuffle(all.begin(), all.end(), FRng);
    count = std::min<uint32_t>(count, static_cast<uint32_t>(n));
    std::vector<uint32_t> used(all.begin(), all.begin() + count);
    if (n == kNC) {  // one literal and one match at least
      used.push_back(FRng() % 256);
      used.push_back(256 + first % (kNC - 256));
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    return used;
  }

  // A complete prefix code: leaves split at random (the deepest one, when `deep`) until
  // there is one for each symbol used.
  void AssignLengths(const std::vector<uint32_t>& used, std::vector<uint8_t>& lengths, bool deep) {
    std::vector<uint8_t> leaves = {0};
    while (leaves.size() < used.size()) {
      size_t at = FRng() % leaves.size();
      if (deep)
        at = static_cast<size_t>(std::max_element(leaves.begin(), leaves.end()) - leaves.begin());
      if (leaves[at] >= 16)
        at = static_cast<size_t>(std::min_element(leaves.begin(), leaves.end()) - leaves.begin());
      const uint8_t depth = static_cast<uint8_t>(leaves[at] + 1);
      leaves[at] = depth;
      leaves.push_back(depth);
    }
    std::shuffle(leaves.begin(), leaves.end(), FRng);
    for (size_t i = 0; i < used.size(); ++i) lengths[used[i]] = leaves[i];
  }

  static std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
    std::vector<uint32_t> codes(lengths.size(), 0);
    uint32_t code = 0;
    for (uint8_t len = 1; len <= 16; ++len) {
      for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] == len) codes[s] = code++;
      code <<= 1;
    }
    return codes;
  }

  // 3 bits, a 7 followed by one 1 bit per unit above 7 and a 0.
  void PutLength(uint8_t len) {
    FWriter.Put(std::min<uint8_t>(len, 7), 3);
    if (len >= 7) {
      for (int i = 7; i < len; ++i) FWriter.Put(1, 1);
      FWriter.Put(0, 1);
    }
  }

  // The code-length code: symbols 0..12 of length 4, 13..18 of length 5.
  static uint8_t PtLength(uint32_t s) { return s < 13 ? 4 : 5; }
  void WriteCodeLengthCode() {
    FWriter.Put(kNT, 5);
    for (uint32_t s = 0; s < kNT; ++s) {
      PutLength(PtLength(s));
      if (s == 2) FWriter.Put(0, 2);  // no zero run after the third
    }
  }
  void PutPt(uint32_t s) {
    static const std::vector<uint32_t> codes = [] {
      std::vector<uint8_t> l(kNT);
      for (uint32_t s2 = 0; s2 < kNT; ++s2) l[s2] = PtLength(s2);
      return CanonicalCodes(l);
    }();
    FWriter.Put(codes[s], PtLength(s));
  }

  // The character lengths up to the last one used, zeros in runs of every form.
  void WriteCLengths(const std::vector<uint8_t>& lengths) {
    int n = kNC;
    while (lengths[static_cast<size_t>(n - 1)] == 0) --n;
    FWriter.Put(static_cast<uint32_t>(n), 9);
    for (int i = 0; i < n;) {
      if (lengths[static_cast<size_t>(i)] != 0) {
        PutPt(lengths[static_cast<size_t>(i)] + 2u);
        ++i;
        continue;
      }
      int zeros = 0;
      while (i + zeros < n && lengths[static_cast<size_t>(i + zeros)] == 0) ++zeros;
      if (zeros >= 20 && Coin(2)) {
        const int run = std::min(zeros, 20 + 511);
        PutPt(2);
        FWriter.Put(static_cast<uint32_t>(run - 20), 9);
        i += run;
      } else if (zeros >= 3 && Coin(2)) {
        const int run = std::min(zeros, 18);
        PutPt(1);
        FWriter.Put(static_cast<uint32_t>(run - 3), 4);
        i += run;
      } else {
        PutPt(0);
        ++i;
      }
    }
  }

  void WritePLengths(const std::vector<uint8_t>& lengths) {
    int n = kNP;
    while (lengths[static_cast<size_t>(n - 1)] == 0) --n;
    FWriter.Put(static_cast<uint32_t>(n), 4);
    for (int i = 0; i < n; ++i) PutLength(lengths[static_cast<size_t>(i)]);
  }

  std::mt19937 FRng;
  TBitWriter FWriter;
  TBytes FOut;                // the 8192 spaces of the dictionary, then the output
  std::vector<size_t> FEnds;  // the output's size after each symbol
};

TEST(Lh5Decoder, WrittenStreamsExpandAtEverySize) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    TLh5StreamWriter writer(seed);
    std::mt19937 rng(seed);
    while (writer.Size() < 300000) {
      const uint32_t kind = rng() % 4;
      writer.Block(kind == 0 ? 1 + rng() % 3 : kind == 1 ? 1 + rng() % 100 : 500 + rng() % 4000);
    }
    const TBytes stream = writer.Stream();
    std::vector<int64_t> sizes = {1, 2, 3, writer.Size()};
    for (int i = 0; i < 12; ++i) sizes.push_back(1 + static_cast<int64_t>(rng() % writer.Size()));
    // Around the ends of the decoder's output buffer (64 KiB) and of the input blocks.
    for (const int64_t at : {65535, 65536, 65537, 131071, 131072, 196608, 262144})
      if (at <= writer.Size()) sizes.push_back(at);
    for (const int64_t size : sizes) {
      // The symbol that reaches the size is decoded whole, but nothing past the size is
      // written or checksummed.
      const TBytes whole = writer.ExpandedTo(size);
      const TBytes expected(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      ASSERT_EQ(ExpandLh5Checked(stream, static_cast<int32_t>(size), expected), expected)
          << "size " << size;
      ASSERT_EQ(ExpandLh5PortableBytes(stream, size), expected) << "size " << size;
    }
  }
}

TEST(Lh5Decoder, PortableLoopExpandsEveryVector) {
  for (const auto& v : test::CodecVectors()) {
    if (v.method != "LH5") continue;
    SCOPED_TRACE(v.file);
    const TBytes raw = test::ReadAll(test::CodecDataDir() + v.file);
    const TBytes expected = test::ReadAll(test::CodecDataDir() + v.OutFile());
    EXPECT_EQ(ExpandLh5PortableBytes(raw, v.expandedSize), expected);
  }
}

}  // namespace
}  // namespace kvr
