#include "packer/Lh5Encoder.h"

#include <algorithm>
#include <array>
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
// Each segment of the parse is one block: at most this many symbols (the count is sent
// in 16 bits).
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

  void Add(uint32_t length, uint32_t distance, uint8_t literal) {
    if (length == 1) {
      Symbols.push_back(literal);
      Distances.push_back(0);
      ++CFreq[literal];
      return;
    }
    const uint32_t c = length + 256 - kThreshold;
    const uint32_t d = distance - 1;
    Symbols.push_back(static_cast<uint16_t>(c));
    Distances.push_back(static_cast<uint16_t>(d));
    ++CFreq[c];
    ++PFreq[PositionSymbol(d)];
  }

  // Takes a parse into the block's symbols and frequencies.
  void Collect(const uint32_t* lengths, const uint32_t* distances, size_t count,
               const uint8_t* bytes) {
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
      Add(lengths[i], distances[i], bytes[at]);
      at += lengths[i];
    }
  }

  // Prices from code lengths; a symbol without a code is priced as a long one, so a parse
  // takes it only where it saves much.
  void SetPrices() {
    auto price = [](int used, uint8_t len) -> uint32_t {
      if (used < 2) return len == 0 ? 14 : 1;
      return len == 0 ? 14 : len;
    };
    const int cUsed =
        static_cast<int>(std::count_if(CFreq.begin(), CFreq.end(), [](uint32_t f) { return f; }));
    const int pUsed =
        static_cast<int>(std::count_if(PFreq.begin(), PFreq.end(), [](uint32_t f) { return f; }));
    for (uint32_t b = 0; b < 256; ++b)
      FPrices.literal[b] = cUsed < 2 && CFreq[b] ? 1 : price(cUsed, CLen[b]);
    for (uint32_t len = kThreshold; len <= kMaxMatch; ++len) {
      const uint32_t c = len + 256 - kThreshold;
      FPrices.length[len] = cUsed < 2 && CFreq[c] ? 1 : price(cUsed, CLen[c]);
    }
    for (uint32_t d = 1; d <= kDicSize; ++d) {
      const uint32_t p = PositionSymbol(d - 1);
      FPrices.distance[d] =
          (pUsed < 2 && PFreq[p] ? 0 : price(pUsed, PLen[p])) + (p > 1 ? p - 1 : 0);
    }
  }

  void PricesFor(const uint32_t* lengths, const uint32_t* distances, size_t count,
                 const uint8_t* bytes) {
    Collect(lengths, distances, count, bytes);
    MakeCodeLengths(CFreq.data(), kNC, kMaxCodeLength, CLen.data());
    MakeCodeLengths(PFreq.data(), kNP, kMaxCodeLength, PLen.data());
    SetPrices();
    Clear();
  }

  void Segment(const uint32_t* lengths, const uint32_t* distances, size_t count,
               const uint8_t* bytes) {
    Collect(lengths, distances, count, bytes);
    SendBlock();
  }

  // Lengths of the code-length code and of the position code: 3 bits, or for 7 and more
  // a 7 followed by one 1 bit per unit above 7 and a closing 0. After the entry at
  // `special` a 2-bit count of zero lengths follows (up to the sixth entry).
  void WritePtLengths(const uint8_t* lengths, int n, int nbit, int special) {
    while (n > 0 && lengths[n - 1] == 0) --n;
    Bits.Put(nbit, static_cast<uint32_t>(n));
    int i = 0;
    while (i < n) {
      const int k = lengths[i++];
      if (k <= 6) {
        Bits.Put(3, static_cast<uint32_t>(k));
      } else {
        Bits.Put(k - 3, (1u << (k - 3)) - 2);
      }
      if (i == special) {
        while (i < 6 && lengths[i] == 0) ++i;
        Bits.Put(2, static_cast<uint32_t>(i - 3));
      }
    }
  }

  // Walks the character code lengths as they will be sent: a zero length alone or in a
  // run, or a length; `emit` gets each code-length symbol and its extra bits.
  template <class Emit>
  void WalkCLengths(int n, Emit&& emit) {
    int i = 0;
    while (i < n) {
      const int k = CLen[static_cast<size_t>(i++)];
      if (k != 0) {
        emit(k + 2, 0, 0);
        continue;
      }
      int run = 1;
      while (i < n && CLen[static_cast<size_t>(i)] == 0) {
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

  void SendBlock() {
    if (Symbols.empty()) return;
    Bits.Put(16, static_cast<uint32_t>(Symbols.size()));

    const int cUsed = MakeCodeLengths(CFreq.data(), kNC, kMaxCodeLength, CLen.data());
    if (cUsed >= 2) {
      MakeCodes(CLen.data(), kNC, CCode.data());
      int n = kNC;
      while (n > 0 && CLen[static_cast<size_t>(n - 1)] == 0) --n;
      std::array<uint32_t, kNT> tFreq{};
      WalkCLengths(n, [&](int symbol, int, int) { ++tFreq[static_cast<size_t>(symbol)]; });
      std::array<uint8_t, kNT> tLen{};
      std::array<uint16_t, kNT> tCode{};
      const int tUsed = MakeCodeLengths(tFreq.data(), kNT, kMaxCodeLength, tLen.data());
      if (tUsed >= 2) {
        MakeCodes(tLen.data(), kNT, tCode.data());
        WritePtLengths(tLen.data(), kNT, kTBit, 3);
      } else {
        const auto only = std::find_if(tFreq.begin(), tFreq.end(), [](uint32_t f) { return f; });
        Bits.Put(kTBit, 0);
        Bits.Put(kTBit, static_cast<uint32_t>(only - tFreq.begin()));
      }
      Bits.Put(kCBit, static_cast<uint32_t>(n));
      WalkCLengths(n, [&](int symbol, int extraBits, int extra) {
        Bits.Put(tLen[static_cast<size_t>(symbol)], tCode[static_cast<size_t>(symbol)]);
        Bits.Put(extraBits, static_cast<uint32_t>(extra));
      });
    } else {
      // One symbol throughout: no code-length code, and the symbol itself.
      const auto only = std::find_if(CFreq.begin(), CFreq.end(), [](uint32_t f) { return f; });
      Bits.Put(kTBit, 0);
      Bits.Put(kTBit, 0);
      Bits.Put(kCBit, 0);
      Bits.Put(kCBit, static_cast<uint32_t>(only - CFreq.begin()));
    }

    const int pUsed = MakeCodeLengths(PFreq.data(), kNP, kMaxCodeLength, PLen.data());
    if (pUsed >= 2) {
      MakeCodes(PLen.data(), kNP, PCode.data());
      WritePtLengths(PLen.data(), kNP, kPBit, -1);
    } else {
      const auto only = std::find_if(PFreq.begin(), PFreq.end(), [](uint32_t f) { return f; });
      Bits.Put(kPBit, 0);
      Bits.Put(kPBit, only == PFreq.end() ? 0 : static_cast<uint32_t>(only - PFreq.begin()));
    }

    for (size_t i = 0; i < Symbols.size(); ++i) {
      const uint32_t c = Symbols[i];
      Bits.Put(CLen[c], CCode[c]);
      if (c >= 256) {
        const uint32_t d = Distances[i];
        const uint32_t p = PositionSymbol(d);
        Bits.Put(PLen[p], PCode[p]);
        if (p > 1) Bits.Put(static_cast<int>(p - 1), d);
      }
    }
    // The next block's trial parse starts from this block's codes.
    SetPrices();
    Clear();
  }

  void Clear() {
    Symbols.clear();
    Distances.clear();
    CFreq.fill(0);
    PFreq.fill(0);
    CLen.fill(0);
    PLen.fill(0);
  }

  // The 8 KiB window is small enough to search deeply; matches of the fast length or
  // longer are taken whole.
  static constexpr int kMaxChain = 96;
  static constexpr uint32_t kFastLength = 64;
  TLzPrices FPrices;

  TBitWriter Bits;
  std::vector<uint16_t> Symbols;
  std::vector<uint16_t> Distances;
  std::array<uint32_t, kNC> CFreq{};
  std::array<uint32_t, kNP> PFreq{};
  std::array<uint8_t, kNC> CLen{};
  std::array<uint16_t, kNC> CCode{};
  std::array<uint8_t, kNP> PLen{};
  std::array<uint16_t, kNP> PCode{};
  TOptimalParser<kDicSize, kMaxMatch, TState> Parser;
};

TLh5Encoder::TLh5Encoder(TEncodedOutput& out) : FState(std::make_unique<TState>(out)) {}
TLh5Encoder::~TLh5Encoder() = default;

void TLh5Encoder::Write(const uint8_t* data, size_t count) {
  FState->Parser.Write(data, count);
}

void TLh5Encoder::Finish() {
  FState->Parser.Finish();
  FState->SendBlock();
  FState->Bits.Flush();
}

}  // namespace kvr
