#include "packages/Lh5Decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "packages/Compress.h"
#include "packages/CompressBits.h"

namespace kvr {
namespace {

constexpr int kDicBits = 13;
constexpr uint32_t kDicSize = 1u << kDicBits;
constexpr int kMaxMatch = 256;
constexpr int kThreshold = 3;
constexpr int kNC = 255 + kMaxMatch + 2 - kThreshold;  // 510 literal and length symbols
constexpr int kNP = kDicBits + 1;                      // 14 position symbols
constexpr int kNT = 16 + 3;                            // 19 code-length symbols
constexpr int kPBit = 4;
constexpr int kTBit = 5;
constexpr int kCBit = 9;
constexpr int kMaxCodeLength = 16;
constexpr int kCRootBits = 12;
constexpr int RoundUp8(int n) {
  return (n + 7) & ~7;
}
constexpr int kPRootBits = 8;

// A canonical Huffman decode table: a first level indexed by the top RootBits of the bit
// buffer and, for codes longer than that, second-level tables indexed by the next SubBits.
// An entry is (symbol << 5) | code length, or, for a second-level table, (its offset << 9) |
// (its index bits << 5) | kSubTable. So a symbol costs one or two lookups instead of a walk
// down a tree.
constexpr uint32_t kSubTable = 31;

// The usual entry: the symbol and its code length.
struct TSymbolEntry {
  uint32_t operator()(uint32_t symbol, uint32_t len) const { return symbol << 5 | len; }
};

// A position symbol's entry holds all that decoding it needs: the bits it takes with its
// extra bits (a code of up to 16 bits and up to 12 extra: at most 28, below kSubTable), the
// mask of the extra bits and the distance they add to. Position symbol p stands for
// distance 0 (p = 0) or 2^(p - 1) plus the next p - 1 bits.
struct TPositionEntry {
  uint32_t operator()(uint32_t p, uint32_t len) const {
    const uint32_t extra = p > 1 ? p - 1 : 0;
    const uint32_t base = (1u << p) >> 1;
    return base << 18 | ((1u << extra) - 1) << 5 | (len + extra);
  }
};

class THuffmanTable {
 public:
  THuffmanTable(int rootBits, int symbols)
      : FRootBits(rootBits),
        FEntries((1u << rootBits) +
                 static_cast<size_t>(symbols) * (1u << (kMaxCodeLength - rootBits))) {}

  // A block that uses one symbol only: it takes no bits at all.
  template <class EntryOf = TSymbolEntry>
  void SetSingle(uint32_t symbol, EntryOf entryOf = {}) {
    std::fill_n(FEntries.begin(), size_t{1} << FRootBits, entryOf(symbol, 0));
  }

  // Builds the table from code lengths (0: unused, else 1..16), n of them in an array that
  // runs on to a multiple of 8. Lengths that do not fill the code space exactly (too few or
  // too many codes) are a bad table.
  template <class EntryOf = TSymbolEntry>
  void Build(const uint8_t* lengths, int n, EntryOf entryOf = {}) {
    // Counted in four interleaved tallies: most lengths are 0, and one tally taken up
    // symbol after symbol would wait on its own last store each time.
    uint32_t tally[4][kMaxCodeLength + 1] = {};
    for (int i = 0; i < n; ++i) ++tally[i & 3][lengths[i]];
    uint32_t count[kMaxCodeLength + 1];
    for (int len = 0; len <= kMaxCodeLength; ++len)
      count[len] = tally[0][len] + tally[1][len] + tally[2][len] + tally[3][len];
    uint32_t total = 0;
    int maxLength = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
      total += count[len] << (kMaxCodeLength - len);
      if (count[len] != 0) maxLength = len;
    }
    if (total != (1u << kMaxCodeLength)) throw ELZHBadDecodeTable();

    uint32_t next[kMaxCodeLength + 2];
    next[1] = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len)
      next[len + 1] = next[len] + (count[len] << (kMaxCodeLength - len));

    const int subBits = std::max(0, maxLength - FRootBits);
    const uint32_t rootSize = 1u << FRootBits;
    uint32_t* e = FEntries.data();
    // The codes fill the code space exactly, shorter ones first: the root entries below the
    // first code longer than the root's bits are all covered by shorter codes, and each one
    // from there on leads to a sub-table of its own, laid out in root order. So no entry
    // needs clearing first (a block's table is built for every 16 KiB or so of output).
    const uint32_t firstLongRoot = next[FRootBits + 1] >> (kMaxCodeLength - FRootBits);
    for (uint32_t r = firstLongRoot; r < rootSize; ++r)
      e[r] = ((rootSize + ((r - firstLongRoot) << subBits)) << 9) |
             (static_cast<uint32_t>(subBits) << 5) | kSubTable;
    // The symbols with a code, found eight lengths at a time (most lengths are 0); the
    // lengths are read in whole words, so the array runs on to a multiple of 8.
    for (int base = 0; base < n; base += 8) {
      uint64_t word;
      std::memcpy(&word, lengths + base, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      // The top bit of each byte that is not 0.
      uint64_t used =
          (word | ((word & 0x7f7f7f7f7f7f7f7full) + 0x7f7f7f7f7f7f7f7full)) & 0x8080808080808080ull;
      if (n - base < 8) used &= (uint64_t{1} << (8 * (n - base))) - 1;
      while (used != 0) {
        const int i = __builtin_ctzll(used) >> 3;
        used &= used - 1;
        const int symbol = base + i;
        const int len = lengths[symbol];
        // Codes are handed out by length, then by symbol, left-aligned in 16 bits.
        const uint32_t code = next[len];
        next[len] += 1u << (kMaxCodeLength - len);
        const uint32_t entry = entryOf(static_cast<uint32_t>(symbol), static_cast<uint32_t>(len));
        const uint32_t root = code >> (kMaxCodeLength - FRootBits);
        if (len <= FRootBits) {
          Fill(e + root, FRootBits - len, entry);
        } else {
          const uint32_t sub =
              (code >> (kMaxCodeLength - FRootBits - subBits)) & ((1u << subBits) - 1);
          Fill(e + (e[root] >> 9) + sub, FRootBits + subBits - len, entry);
        }
      }
    }
  }

  const uint32_t* Entries() const { return FEntries.data(); }

 private:
  // 2^bits entries: one or two stores, or whole groups of four.
  static void Fill(uint32_t* d, int bits, uint32_t entry) {
    const uint32_t n = 1u << bits;
    if (n < 4) {
      d[0] = entry;
      d[n >> 1] = entry;
      return;
    }
    const uint32_t four[4] = {entry, entry, entry, entry};
    for (uint32_t k = 0; k < n; k += 4) std::memcpy(d + k, four, sizeof four);
  }

  const int FRootBits;
  std::vector<uint32_t> FEntries;
};

// One symbol from the top of a bit buffer that holds at least 16 valid bits.
template <int rootBits>
inline uint32_t DecodeSymbol(const uint32_t* table, uint64_t& bits, int& count) {
  uint32_t e = table[bits >> (64 - rootBits)];
  if ((e & 31) == kSubTable) [[unlikely]]
    e = table[(e >> 9) + static_cast<uint32_t>((bits << rootBits) >> (64 - ((e >> 5) & 15)))];
  const int len = static_cast<int>(e & 31);
  bits <<= len;
  count -= len;
  return e >> 5;
}

class TLh5Decoder {
 public:
  TLh5Decoder(TCodecSource& source, TCodecSink& sink, int64_t expandedSize)
      : FSource(source),
        FSink(sink),
        FArea(static_cast<uint32_t>(std::min<int64_t>(
            kOutArea, (expandedSize + kCodecBlockSize - 1) / kCodecBlockSize * kCodecBlockSize))),
        FBuffer(kDicSize + FArea + kSlack, 0x20) {}

  void Run(int64_t expandedSize);
  void RunPortable(int64_t expandedSize) { DecodePlain(expandedSize); }

 private:
  // The decoding loop, compiled once as it is and once for processors with BMI2, whose
  // shifts by a count in any register shorten the chain from one symbol to the next.
  __attribute__((always_inline)) inline void Decode(int64_t expandedSize);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __attribute__((target("bmi2"))) void DecodeBmi2(int64_t expandedSize);
#endif
  void DecodePlain(int64_t expandedSize);
  uint32_t ReadBlockHeader(TBitReader& in);
  template <class EntryOf>
  void ReadPtLengths(TBitReader& in, THuffmanTable& table, int nn, int nbit, int special,
                     EntryOf entryOf);
  void ReadCLengths(TBitReader& in);
  void Flush(uint32_t& pos);
  // The output is written straight on, never wrapping: the buffer holds the dictionary
  // (the last kDicSize bytes produced; at first the spaces it starts with), then an area of
  // FArea bytes that is handed to the sink whenever it fills, then room for what the last
  // symbol writes past the area's end: the rest of a match and the overrun of wide copies.
  // The area is kOutArea, or the expanded size in whole blocks when that is less, so a
  // small stream sets up no more than it needs.
  static constexpr uint32_t kOutArea = 32 * kCodecBlockSize;
  static constexpr uint32_t kSlack = kMaxMatch + 32;

  TCodecSource& FSource;
  TCodecSink& FSink;
  const uint32_t FArea;
  std::vector<uint8_t> FBuffer;
  THuffmanTable FCTable{kCRootBits, kNC};
  THuffmanTable FPtTable{kPRootBits, kNT};  // the code-length code of the character lengths
  THuffmanTable FPTable{kPRootBits, kNP};
};

// Code lengths of the code-length code and of the positions: 3 bits each, a 7 followed by a
// unary count of further units.
template <class EntryOf>
void TLh5Decoder::ReadPtLengths(TBitReader& in, THuffmanTable& table, int nn, int nbit, int special,
                                EntryOf entryOf) {
  uint8_t lengths[RoundUp8(kNT)] = {};
  const auto n = static_cast<int>(in.Get(nbit));
  if (n == 0) {
    const uint32_t symbol = in.Get(nbit);
    if (symbol >= static_cast<uint32_t>(nn)) throw ELZHBadDecodeTable();
    table.SetSingle(symbol, entryOf);
    return;
  }
  if (n > nn) throw ELZHBadDecodeTable();
  int i = 0;
  while (i < n) {
    if (in.Count < 24) in.Refill();
    uint32_t len = in.Peek(3);
    in.Skip(3);
    if (len == 7) {
      while (in.Peek(1) == 1) {
        // Longer than any code can be: the table is bad anyway, and stopping here bounds
        // the loop on hostile input.
        if (++len > kMaxCodeLength) throw ELZHBadDecodeTable();
        in.Skip(1);
      }
      in.Skip(1);
    }
    lengths[i++] = static_cast<uint8_t>(len);
    if (i == special) i += static_cast<int>(in.Get(2));  // a run of zero lengths
  }
  table.Build(lengths, nn, entryOf);
}

void TLh5Decoder::ReadCLengths(TBitReader& in) {
  uint8_t lengths[RoundUp8(kNC)] = {};
  const auto n = static_cast<int>(in.Get(kCBit));
  if (n == 0) {
    const uint32_t symbol = in.Get(kCBit);
    if (symbol >= static_cast<uint32_t>(kNC)) throw ELZHBadDecodeTable();
    FCTable.SetSingle(symbol);
    return;
  }
  if (n > kNC) throw ELZHBadDecodeTable();
  int i = 0;
  while (i < n) {
    if (in.Count < 32) in.RefillWide();
    const uint32_t c = DecodeSymbol<kPRootBits>(FPtTable.Entries(), in.Bits, in.Count);
    if (c == 0) {
      i += 1;
    } else if (c == 1) {
      i += static_cast<int>(in.Get(4)) + 3;
    } else if (c == 2) {
      i += static_cast<int>(in.Get(kCBit)) + 20;
    } else {
      lengths[i++] = static_cast<uint8_t>(c - 2);  // c < kNT, so at most 16
    }
  }
  FCTable.Build(lengths, kNC);
}

uint32_t TLh5Decoder::ReadBlockHeader(TBitReader& in) {
  const uint32_t symbols = in.Get(16);
  ReadPtLengths(in, FPtTable, kNT, kTBit, 3, TSymbolEntry{});
  ReadCLengths(in);
  ReadPtLengths(in, FPTable, kNP, kPBit, -1, TPositionEntry{});
  // A count of 0 stands for 65536 symbols, as a 16-bit counter taken down before each symbol
  // would have it; it also keeps every block making progress on a stream of zero bits.
  return symbols == 0 ? 0x10000u : symbols;
}

// Hands the full output area to the sink in one piece (one write of up to 256 KiB rather
// than a write per block), and moves the dictionary and what passed the area's end to the
// front.
void TLh5Decoder::Flush(uint32_t& pos) {
  uint8_t* const buffer = FBuffer.data();
  FSink.WriteBlock(buffer + kDicSize, FArea);
  std::memmove(buffer, buffer + FArea, pos - FArea);
  pos -= FArea;
}

void TLh5Decoder::Run(int64_t expandedSize) {
  if (expandedSize <= 0) return;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool bmi2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2") != 0;
  }();
  if (bmi2) {
    DecodeBmi2(expandedSize);
    return;
  }
#endif
  DecodePlain(expandedSize);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
void TLh5Decoder::DecodeBmi2(int64_t expandedSize) {
  Decode(expandedSize);
}
#endif
void TLh5Decoder::DecodePlain(int64_t expandedSize) {
  Decode(expandedSize);
}

void TLh5Decoder::Decode(int64_t expandedSize) {
  TBitReader reader(FSource);
  // The hot state lives in locals that never have their address taken, so the compiler
  // keeps them in registers across the stores into the buffer.
  uint64_t bits = 0;
  int count = 0;
  const uint8_t* in = nullptr;
  const uint8_t* inEnd = nullptr;
  uint8_t* const out = FBuffer.data();
  uint8_t* const areaEnd = out + kDicSize + FArea;
  uint8_t* op = out + kDicSize;  // where the next byte goes
  int64_t left = expandedSize;   // bytes still wanted
  uint32_t blockLeft = 0;
  const uint32_t* cTable = nullptr;
  const uint32_t* pTable = nullptr;

  // One symbol, a literal or a match, whose character table entry `e` was looked up from
  // the top bits already, with a bit buffer that holds at least 44 bits: a character code, a
  // position code and its extra bits (16 + 16 + 12). Needs op < areaEnd.
  const auto symbol = [&](uint32_t e) __attribute__((always_inline)) {
    if ((e & 31) == kSubTable) [[unlikely]]
      e = cTable[(e >> 9) + static_cast<uint32_t>((bits << kCRootBits) >> (64 - ((e >> 5) & 15)))];
    bits <<= e & 31;
    count -= static_cast<int>(e & 31);
    const uint32_t c = e >> 5;
    if (c < 256) {
      *op++ = static_cast<uint8_t>(c);
      return;
    }
    const uint32_t length = c - (256 - kThreshold);
    // The position code and its extra bits in one: the distance is the entry's base plus
    // the extra bits that follow the code.
    uint32_t pe = pTable[bits >> (64 - kPRootBits)];
    if ((pe & 31) == kSubTable) [[unlikely]]
      pe = pTable[(pe >> 9) +
                  static_cast<uint32_t>((bits << kPRootBits) >> (64 - ((pe >> 5) & 15)))];
    const uint32_t taken = pe & 31;
    const uint32_t distance =
        (pe >> 18) + (static_cast<uint32_t>((bits >> 1) >> (63 - taken)) & ((pe >> 5) & 0x1FFF));
    bits <<= taken;
    count -= static_cast<int>(taken);
    // The dictionary lies right before op, so the copy never wraps; it may overlap the
    // bytes it produces (a repeated pattern). Wide copies write up to 31 bytes past the
    // match, into bytes not produced yet; a chunk never reads bytes it has to write.
    uint8_t* const d = op;
    const uint8_t* from = d - distance - 1;
    if (distance >= 15) [[likely]] {
      std::memcpy(d, from, 16);
      std::memcpy(d + 16, from + 16, 16);
      for (uint32_t k = 32; k < length; k += 16) std::memcpy(d + k, from + k, 16);
    } else if (distance >= 7) {
      for (uint32_t k = 0; k < length; k += 8) std::memcpy(d + k, from + k, 8);
    } else if (distance == 0) {
      std::memset(d, *from, length);
    } else {
      for (uint32_t k = 0; k < length; ++k) d[k] = from[k];
    }
    op += length;
  };

  while (left > 0) {
    if (blockLeft == 0) [[unlikely]] {
      reader.Bits = bits;
      reader.Count = count;
      reader.Pos = in;
      reader.End = inEnd;
      blockLeft = ReadBlockHeader(reader);
      reader.Refill();
      bits = reader.Bits;
      count = reader.Count;
      in = reader.Pos;
      inEnd = reader.End;
      cTable = FCTable.Entries();
      pTable = FPTable.Entries();
    }
    if (op >= areaEnd) {
      uint32_t pos = static_cast<uint32_t>(op - out);
      Flush(pos);
      op = out + pos;
    }
    // A stretch of symbols that looks at none of the ends on the way: it stops at the
    // area's end or at the wanted size, takes no more symbols than the block has, and no
    // more than the input block holds eight bytes ahead for (a refill takes at most 7).
    uint8_t* const begin = op;
    uint8_t* const stop = left < areaEnd - op ? op + left : areaEnd;
    const int64_t ahead = inEnd - in;
    uint32_t n =
        ahead >= 8 ? static_cast<uint32_t>(std::min<int64_t>(blockLeft, (ahead - 1) / 7)) : 0;
    blockLeft -= n;
    while (n != 0 && op < stop) {
      // The buffer holds at least 12 bits here (a refill leaves 56 or more, a symbol takes
      // at most 44), enough for the first lookup, which so need not wait for the refill.
      const uint32_t e = cTable[bits >> (64 - kCRootBits)];
      // Eight bytes at once, big-endian, below the bits held; only whole bytes count as
      // taken, so the buffer holds 56 to 63 bits afterwards (never all 64, so the shift
      // stays below 64 and the count is topped up by setting its 8, 16 and 32 bits). The
      // bits of a partly taken byte that land below `count` are that byte's own, so filling
      // them in again changes nothing.
      uint64_t next;
      std::memcpy(&next, in, 8);
      bits |= __builtin_bswap64(next) >> count;
      in += (63 - count) >> 3;
      count |= 56;
      --n;
      symbol(e);
    }
    blockLeft += n;  // symbols of the stretch not taken
    if (op == begin && op < stop) {
      // Near the end of the input block: one symbol, refilled a byte at a time.
      while (count <= 55) {
        if (in == inEnd) {
          const TCodecSource::TBlock block = FSource.NextBlock();
          in = block.Begin;
          inEnd = block.End;
        }
        bits |= static_cast<uint64_t>(*in++) << (56 - count);
        count += 8;
      }
      --blockLeft;
      symbol(cTable[bits >> (64 - kCRootBits)]);
    }
    left -= op - begin;
  }
  FSink.WriteBlock(out + kDicSize, static_cast<size_t>(op - (out + kDicSize)));
}

}  // namespace

void ExpandLh5(TCodecSource& source, TCodecSink& sink, int64_t expandedSize) {
  if (expandedSize <= 0) return;
  TLh5Decoder decoder(source, sink, expandedSize);
  decoder.Run(expandedSize);
}

void ExpandLh5Portable(TCodecSource& source, TCodecSink& sink, int64_t expandedSize) {
  if (expandedSize <= 0) return;
  TLh5Decoder decoder(source, sink, expandedSize);
  decoder.RunPortable(expandedSize);
}

}  // namespace kvr
