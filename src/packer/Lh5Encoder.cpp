#include "packer/Lh5Encoder.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "packer/OptimalParser.h"

namespace kvr {
namespace {

constexpr uint32_t kDicSize = 8192;
constexpr uint32_t kMaxMatch = 256;
constexpr uint32_t kThreshold = 3;
constexpr int kNC = 255 + kMaxMatch + 2 - kThreshold;  // 510
constexpr int kNP = 14;
constexpr int kNT = 19;
constexpr int kPBit = 4;
constexpr int kTBit = 5;
constexpr int kCBit = 9;
constexpr int kMaxCodeLength = 16;
// A segment of the parse (16 KiB of input) has at most this many symbols.
constexpr uint32_t kSegmentSymbols = 16384;

// The position symbol of a distance code d (distance - 1): its bit length.
inline uint32_t PositionSymbol(uint32_t d) {
  return d == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(d));
}

// Canonical codes: shorter codes first, within a length by symbol, as the decoder hands
// them out.
void MakeCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  uint32_t count[kMaxCodeLength + 1] = {};
  for (int i = 0; i < n; ++i) ++count[lengths[i]];
  count[0] = 0;
  uint32_t next[kMaxCodeLength + 2] = {};
  for (int len = 1; len <= kMaxCodeLength; ++len) next[len + 1] = (next[len] + count[len]) << 1;
  for (int i = 0; i < n; ++i)
    if (lengths[i] != 0) codes[i] = static_cast<uint16_t>(next[lengths[i]]++);
}

}  // namespace

int MakeCodeLengths(const uint32_t* freq, int n, int maxLength, uint8_t* lengths) {
  std::fill(lengths, lengths + n, 0);
  std::vector<int> symbols;
  for (int i = 0; i < n; ++i)
    if (freq[i] != 0) symbols.push_back(i);
  const int m = static_cast<int>(symbols.size());
  if (m < 2) return m;
  std::stable_sort(symbols.begin(), symbols.end(), [&](int a, int b) { return freq[a] < freq[b]; });
  // Huffman's merge with two queues: the sorted leaves and the merged nodes, which come
  // out in order of weight by themselves.
  std::vector<uint64_t> weight(static_cast<size_t>(2 * m - 1));
  std::vector<int> parent(static_cast<size_t>(2 * m - 1), 0);
  for (int i = 0; i < m; ++i)
    weight[static_cast<size_t>(i)] = freq[symbols[static_cast<size_t>(i)]];
  int leaf = 0, inner = m;
  auto pick = [&](int next) {
    if (leaf < m &&
        (inner >= next || weight[static_cast<size_t>(leaf)] <= weight[static_cast<size_t>(inner)]))
      return leaf++;
    return inner++;
  };
  for (int next = m; next < 2 * m - 1; ++next) {
    const int a = pick(next);
    const int b = pick(next);
    weight[static_cast<size_t>(next)] =
        weight[static_cast<size_t>(a)] + weight[static_cast<size_t>(b)];
    parent[static_cast<size_t>(a)] = parent[static_cast<size_t>(b)] = next;
  }
  std::vector<int> depth(static_cast<size_t>(2 * m - 1), 0);
  for (int i = 2 * m - 3; i >= 0; --i)
    depth[static_cast<size_t>(i)] = depth[static_cast<size_t>(parent[static_cast<size_t>(i)])] + 1;

  // Lengths past the limit are cut to it, then codes are moved down one level at a time
  // until the lengths fill the code space exactly again.
  std::vector<uint32_t> count(static_cast<size_t>(maxLength) + 2, 0);
  for (int i = 0; i < m; ++i)
    ++count[static_cast<size_t>(std::min(depth[static_cast<size_t>(i)], maxLength))];
  uint64_t total = 0;
  for (int len = 1; len <= maxLength; ++len)
    total += static_cast<uint64_t>(count[static_cast<size_t>(len)]) << (maxLength - len);
  for (; total > (uint64_t{1} << maxLength); --total) {
    --count[static_cast<size_t>(maxLength)];
    for (int len = maxLength - 1; len > 0; --len) {
      if (count[static_cast<size_t>(len)] != 0) {
        --count[static_cast<size_t>(len)];
        count[static_cast<size_t>(len) + 1] += 2;
        break;
      }
    }
  }
  // The most frequent symbols get the shortest codes.
  int k = m - 1;
  for (int len = 1; len <= maxLength; ++len)
    for (uint32_t c = 0; c < count[static_cast<size_t>(len)]; ++c)
      lengths[symbols[static_cast<size_t>(k--)]] = static_cast<uint8_t>(len);
  return m;
}

// A block's symbol frequencies and the codes made from them.
struct TBlockCode {
  std::array<uint32_t, kNC> cFreq{};
  std::array<uint32_t, kNP> pFreq{};
  std::array<uint8_t, kNC> cLen{};
  std::array<uint8_t, kNP> pLen{};
  std::array<uint8_t, kNT> tLen{};
  std::array<uint32_t, kNT> tFreq{};
  int cUsed = 0, pUsed = 0, tUsed = 0;
  int cSent = 0;  // character lengths sent: up to the last one that is not 0

  void Add(uint32_t c, uint32_t d) {
    ++cFreq[c];
    if (c >= 256) ++pFreq[PositionSymbol(d)];
  }
  void AddAll(const TBlockCode& other) {
    for (size_t i = 0; i < cFreq.size(); ++i) cFreq[i] += other.cFreq[i];
    for (size_t i = 0; i < pFreq.size(); ++i) pFreq[i] += other.pFreq[i];
  }

  // Walks the character code lengths as they are sent: a zero length alone or in a run,
  // or a length; `emit` gets each code-length symbol and its extra bits.
  template <class Emit>
  void WalkCLengths(Emit&& emit) const {
    int i = 0;
    while (i < cSent) {
      const int k = cLen[static_cast<size_t>(i++)];
      if (k != 0) {
        emit(k + 2, 0, 0);
        continue;
      }
      int run = 1;
      while (i < cSent && cLen[static_cast<size_t>(i)] == 0) {
        ++i;
        ++run;
      }
      if (run <= 2) {
        for (int r = 0; r < run; ++r) emit(0, 0, 0);
      } else if (run <= 18) {
        emit(1, 4, run - 3);
      } else if (run == 19) {
        emit(0, 0, 0);
        emit(1, 4, 15);
      } else {
        emit(2, kCBit, run - 20);
      }
    }
  }

  void Clear() {
    cFreq.fill(0);
    pFreq.fill(0);
  }

  // The code lengths of the characters and the positions, and with `toSend` those of the
  // code-length code too (what sending the block, or its size, needs).
  void MakeLengths(bool toSend) {
    cUsed = MakeCodeLengths(cFreq.data(), kNC, kMaxCodeLength, cLen.data());
    pUsed = MakeCodeLengths(pFreq.data(), kNP, kMaxCodeLength, pLen.data());
    if (!toSend) return;
    cSent = kNC;
    while (cSent > 0 && cLen[static_cast<size_t>(cSent - 1)] == 0) --cSent;
    tFreq.fill(0);
    WalkCLengths([&](int symbol, int, int) { ++tFreq[static_cast<size_t>(symbol)]; });
    tUsed = MakeCodeLengths(tFreq.data(), kNT, kMaxCodeLength, tLen.data());
  }

  // The block as sent: the symbol count, the three code descriptions and the codes of the
  // symbols, without the extra bits of the positions (the same however symbols are
  // grouped into blocks). Needs MakeLengths(true).
  uint64_t Bits() const {
    uint64_t bits = 16;
    const auto put = [&](int n, uint32_t) { bits += static_cast<uint64_t>(n); };
    PutHeader(put, nullptr);
    for (size_t i = 0; i < cFreq.size(); ++i) bits += uint64_t{cFreq[i]} * cLen[i];
    for (size_t i = 0; i < pFreq.size(); ++i) bits += uint64_t{pFreq[i]} * pLen[i];
    return bits;
  }

  // The three code descriptions, with the code-length code's codes in `tCode` (null when
  // only counting).
  template <class Put>
  void PutHeader(Put&& put, const uint16_t* tCode) const {
    if (cUsed >= 2) {
      if (tUsed >= 2) {
        PutPtLengths(put, tLen.data(), kNT, kTBit, 3);
      } else {
        const auto only = std::find_if(tFreq.begin(), tFreq.end(), [](uint32_t f) { return f; });
        put(kTBit, 0);
        put(kTBit, static_cast<uint32_t>(only - tFreq.begin()));
      }
      put(kCBit, static_cast<uint32_t>(cSent));
      WalkCLengths([&](int symbol, int extraBits, int extra) {
        put(tLen[static_cast<size_t>(symbol)], tCode ? tCode[static_cast<size_t>(symbol)] : 0);
        put(extraBits, static_cast<uint32_t>(extra));
      });
    } else {
      // One symbol throughout: no code-length code, and the symbol itself.
      const auto only = std::find_if(cFreq.begin(), cFreq.end(), [](uint32_t f) { return f; });
      put(kTBit, 0);
      put(kTBit, 0);
      put(kCBit, 0);
      put(kCBit, static_cast<uint32_t>(only - cFreq.begin()));
    }
    if (pUsed >= 2) {
      PutPtLengths(put, pLen.data(), kNP, kPBit, -1);
    } else {
      const auto only = std::find_if(pFreq.begin(), pFreq.end(), [](uint32_t f) { return f; });
      put(kPBit, 0);
      put(kPBit, only == pFreq.end() ? 0 : static_cast<uint32_t>(only - pFreq.begin()));
    }
  }

  // Lengths of the code-length code and of the position code: 3 bits, or for 7 and more
  // a 7 followed by one 1 bit per unit above 7 and a closing 0. After the entry at
  // `special` a 2-bit count of zero lengths follows (up to the sixth entry).
  template <class Put>
  static void PutPtLengths(Put&& put, const uint8_t* lengths, int n, int nbit, int special) {
    while (n > 0 && lengths[n - 1] == 0) --n;
    put(nbit, static_cast<uint32_t>(n));
    int i = 0;
    while (i < n) {
      const int k = lengths[i++];
      if (k <= 6) {
        put(3, static_cast<uint32_t>(k));
      } else {
        put(k - 3, (1u << (k - 3)) - 2);
      }
      if (i == special) {
        while (i < 6 && lengths[i] == 0) ++i;
        put(2, static_cast<uint32_t>(i - 3));
      }
    }
  }
};

struct TLh5Encoder::TState {
  explicit TState(TEncodedOutput& out) : Bits(out), Parser(*this, kMaxChain, kFastLength) {
    Symbols.reserve(kSegmentSymbols);
    Distances.reserve(kSegmentSymbols);
    // Before the first block: plain guesses, refined by the block's own trial parse.
    FPrices.literal.assign(256, 8);
    FPrices.length.assign(kMaxMatch + 1, 0);
    for (uint32_t len = kThreshold; len <= kMaxMatch; ++len)
      FPrices.length[len] = len < 5 ? 7 : len < 9 ? 8 : 10;
    FPrices.distance.assign(kDicSize + 1, 0);
    for (uint32_t d = 1; d <= kDicSize; ++d) {
      const uint32_t p = PositionSymbol(d - 1);
      FPrices.distance[d] = 4 + (p > 1 ? p - 1 : 0);
    }
  }

  const TLzPrices& Prices() const { return FPrices; }

  // Counts a parse into `code`; with `keep`, its symbols join the pending block's.
  void Collect(const uint32_t* lengths, const uint32_t* distances, size_t count,
               const uint8_t* bytes, TBlockCode& code, bool keep) {
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t length = lengths[i];
      const uint32_t c = length == 1 ? bytes[at] : length + 256 - kThreshold;
      const uint32_t d = length == 1 ? 0 : distances[i] - 1;
      code.Add(c, d);
      if (keep) {
        Symbols.push_back(static_cast<uint16_t>(c));
        Distances.push_back(static_cast<uint16_t>(d));
      }
      at += length;
    }
  }

  // Prices from code lengths; a symbol without a code is priced as a long one, so a parse
  // takes it only where it saves much.
  void SetPrices(const TBlockCode& code) {
    auto price = [](int used, uint8_t len) -> uint32_t {
      if (used < 2) return len == 0 ? 14 : 1;
      return len == 0 ? 14 : len;
    };
    const int cUsed = code.cUsed, pUsed = code.pUsed;
    for (uint32_t b = 0; b < 256; ++b)
      FPrices.literal[b] = cUsed < 2 && code.cFreq[b] ? 1 : price(cUsed, code.cLen[b]);
    for (uint32_t len = kThreshold; len <= kMaxMatch; ++len) {
      const uint32_t c = len + 256 - kThreshold;
      FPrices.length[len] = cUsed < 2 && code.cFreq[c] ? 1 : price(cUsed, code.cLen[c]);
    }
    for (uint32_t d = 1; d <= kDicSize; ++d) {
      const uint32_t p = PositionSymbol(d - 1);
      FPrices.distance[d] =
          (pUsed < 2 && code.pFreq[p] ? 0 : price(pUsed, code.pLen[p])) + (p > 1 ? p - 1 : 0);
    }
  }

  void PricesFor(const uint32_t* lengths, const uint32_t* distances, size_t count,
                 const uint8_t* bytes) {
    FTrial->Clear();
    Collect(lengths, distances, count, bytes, *FTrial, false);
    FTrial->MakeLengths(false);
    SetPrices(*FTrial);
  }

  // A parsed segment joins the pending block when one block of both is no longer than the
  // two apart (one set of codes less to send, and to build when expanding), else the
  // pending block is sent and the segment starts the next.
  void Segment(const uint32_t* lengths, const uint32_t* distances, size_t count,
               const uint8_t* bytes) {
    if (count == 0) return;
    const size_t pending = Symbols.size();
    FSegment->Clear();
    Collect(lengths, distances, count, bytes, *FSegment, true);
    FSegment->MakeLengths(true);
    // The next segment's trial parse starts from this segment's codes.
    SetPrices(*FSegment);
    if (!FHasBlock) {
      std::swap(FBlock, FSegment);
      FHasBlock = true;
      FBlockBits = kUnknownBits;
      return;
    }
    if (Symbols.size() <= kMaxBlockSymbols) {
      // What the pending block costs is worked out once another segment could join it.
      if (FBlockBits == kUnknownBits) FBlockBits = FBlock->Bits();
      *FJoined = *FBlock;
      FJoined->AddAll(*FSegment);
      FJoined->MakeLengths(true);
      const uint64_t joinedBits = FJoined->Bits();
      if (joinedBits <= FBlockBits + FSegment->Bits()) {
        std::swap(FBlock, FJoined);
        FBlockBits = joinedBits;
        return;
      }
    }
    SendBlock(pending);
    std::swap(FBlock, FSegment);
    FHasBlock = true;
    FBlockBits = kUnknownBits;
  }

  // Sends the first `count` symbols as the pending block.
  void SendBlock(size_t count) {
    if (!FHasBlock || count == 0) return;
    const TBlockCode& code = *FBlock;
    Bits.Put(16, static_cast<uint32_t>(count));
    std::array<uint16_t, kNC> cCode{};
    std::array<uint16_t, kNP> pCode{};
    std::array<uint16_t, kNT> tCode{};
    MakeCodes(code.cLen.data(), kNC, cCode.data());
    MakeCodes(code.pLen.data(), kNP, pCode.data());
    MakeCodes(code.tLen.data(), kNT, tCode.data());
    code.PutHeader([&](int n, uint32_t v) { Bits.Put(n, v); }, tCode.data());
    for (size_t i = 0; i < count; ++i) {
      const uint32_t c = Symbols[i];
      Bits.Put(code.cLen[c], cCode[c]);
      if (c >= 256) {
        const uint32_t d = Distances[i];
        const uint32_t p = PositionSymbol(d);
        Bits.Put(code.pLen[p], pCode[p]);
        if (p > 1) Bits.Put(static_cast<int>(p - 1), d);
      }
    }
    Symbols.erase(Symbols.begin(), Symbols.begin() + static_cast<std::ptrdiff_t>(count));
    Distances.erase(Distances.begin(), Distances.begin() + static_cast<std::ptrdiff_t>(count));
    FHasBlock = false;
  }

  void Finish() {
    Parser.Finish();
    SendBlock(Symbols.size());
    Bits.Flush();
  }

  // The 8 KiB window is small enough to search deeply; matches of the fast length or
  // longer are taken whole.
  static constexpr int kMaxChain = 96;
  static constexpr uint32_t kFastLength = 64;
  // A block counts its symbols in 16 bits.
  static constexpr size_t kMaxBlockSymbols = 65535;
  TLzPrices FPrices;

  TBitWriter Bits;
  std::vector<uint16_t> Symbols;  // of the pending block, then of the segment just parsed
  std::vector<uint16_t> Distances;
  // The pending block's code, and room for a segment's, a trial parse's and a joined one's
  // (allocated once: they are rebuilt for every segment).
  std::unique_ptr<TBlockCode> FBlock = std::make_unique<TBlockCode>();
  std::unique_ptr<TBlockCode> FSegment = std::make_unique<TBlockCode>();
  std::unique_ptr<TBlockCode> FTrial = std::make_unique<TBlockCode>();
  std::unique_ptr<TBlockCode> FJoined = std::make_unique<TBlockCode>();
  bool FHasBlock = false;
  static constexpr uint64_t kUnknownBits = ~uint64_t{0};
  uint64_t FBlockBits = kUnknownBits;
  TOptimalParser<kDicSize, kMaxMatch, TState> Parser;
};

TLh5Encoder::TLh5Encoder(TEncodedOutput& out) : FState(std::make_unique<TState>(out)) {}
TLh5Encoder::~TLh5Encoder() = default;

void TLh5Encoder::Write(const uint8_t* data, size_t count) {
  FState->Parser.Write(data, count);
}

void TLh5Encoder::Finish() {
  FState->Finish();
}

}  // namespace kvr
