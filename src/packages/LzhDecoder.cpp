#include "packages/LzhDecoder.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "packages/CompressBits.h"

namespace kvr {
namespace {

constexpr uint32_t kRingSize = 4096;                       // N
constexpr uint32_t kMaxMatch = 60;                         // F
constexpr uint32_t kThreshold = 2;                         // a match is at least 3 bytes
constexpr uint32_t kNChar = 256 - kThreshold + kMaxMatch;  // 314 symbols
constexpr uint32_t kT = kNChar * 2 - 1;                    // 627 tree nodes
constexpr uint32_t kR = kT - 1;                            // the root
constexpr uint32_t kMaxFreq = 0x8000;  // rebuild the tree when the root gets here

// The window is twice the ring: byte k of the output sits at k mod 8192, so a distance of up
// to 4095 still finds its byte, and a full window is exactly one output block for the sink.
// Bytes before the start of the output read the blank fill, as the ring's would.
constexpr uint32_t kWindowSize = 8192;
constexpr uint32_t kWindowMask = kWindowSize - 1;
static_assert(kWindowSize >= 2 * kRingSize, "every ring distance must stay inside the window");

// The upper 6 bits of a position and the length of their code, by the first byte read.
struct TPositionCodes {
  std::array<uint8_t, 256> code{};
  std::array<uint8_t, 256> length{};
  constexpr TPositionCodes() {
    // byte values per upper-bits value, and the code length, for each range
    const struct {
      int values, perCode, bits;
    } ranges[] = {{32, 32, 3}, {48, 16, 4}, {64, 8, 5}, {48, 4, 6}, {48, 2, 7}, {16, 1, 8}};
    int byte = 0, upper = 0;
    for (const auto& r : ranges) {
      for (int v = 0; v < r.values; ++v, ++byte) {
        code[static_cast<size_t>(byte)] = static_cast<uint8_t>(upper + v / r.perCode);
        length[static_cast<size_t>(byte)] = static_cast<uint8_t>(r.bits);
      }
      upper += r.values / r.perCode;
    }
  }
};
constexpr TPositionCodes kPositionCodes;

// The adaptive Huffman tree: frequencies, children and parents of the nodes. A child entry
// of kT + s or more is the leaf of symbol s; parent[kT + s] is where that leaf sits.
class TAdaptiveTree {
 public:
  TAdaptiveTree() {
    for (uint32_t i = 0; i < kNChar; ++i) {
      FFreq[i] = 1;
      FSon[i] = static_cast<uint16_t>(i + kT);
      FParent[i + kT] = static_cast<uint16_t>(i);
    }
    for (uint32_t i = 0, j = kNChar; j <= kR; i += 2, ++j) {
      FFreq[j] = static_cast<uint16_t>(FFreq[i] + FFreq[i + 1]);
      FSon[j] = static_cast<uint16_t>(i);
      FParent[i] = FParent[i + 1] = static_cast<uint16_t>(j);
    }
    FFreq[kT] = 0xFFFF;  // stops the search for a place in Update
    FParent[kR] = 0;
  }

  const uint16_t* Son() const { return FSon.data(); }

  // Counts one more occurrence of symbol c and keeps the nodes ordered by frequency.
  void Update(uint32_t c) {
    if (FFreq[kR] == kMaxFreq) Rebuild();
    uint16_t* freq = FFreq.data();
    uint16_t* son = FSon.data();
    uint16_t* parent = FParent.data();
    c = parent[c + kT];
    do {
      const uint32_t k = ++freq[c];
      uint32_t l = c + 1;
      if (k > freq[l]) {
        // Swap with the last node whose frequency is still below the new one.
        while (k > freq[++l]) {
        }
        --l;
        freq[c] = freq[l];
        freq[l] = static_cast<uint16_t>(k);

        const uint32_t i = son[c];
        parent[i] = static_cast<uint16_t>(l);
        if (i < kT) parent[i + 1] = static_cast<uint16_t>(l);

        const uint32_t j = son[l];
        son[l] = static_cast<uint16_t>(i);
        parent[j] = static_cast<uint16_t>(c);
        if (j < kT) parent[j + 1] = static_cast<uint16_t>(c);
        son[c] = static_cast<uint16_t>(j);

        c = l;
      }
      c = parent[c];
    } while (c != 0);
  }

 private:
  // Halves every leaf frequency (rounding up) and builds the tree anew from the leaves.
  void Rebuild() {
    uint32_t j = 0;
    for (uint32_t i = 0; i < kT; ++i) {
      if (FSon[i] >= kT) {
        FFreq[j] = static_cast<uint16_t>((FFreq[i] + 1) / 2);
        FSon[j] = FSon[i];
        ++j;
      }
    }
    for (uint32_t i = 0, n = kNChar; n < kT; i += 2, ++n) {
      const uint32_t f = static_cast<uint32_t>(FFreq[i]) + FFreq[i + 1];
      FFreq[n] = static_cast<uint16_t>(f);
      uint32_t k = n - 1;
      while (f < FFreq[k]) --k;
      ++k;
      // Moves n - k nodes up by one to make room at k.
      std::memmove(&FFreq[k + 1], &FFreq[k], (n - k) * sizeof(FFreq[0]));
      FFreq[k] = static_cast<uint16_t>(f);
      std::memmove(&FSon[k + 1], &FSon[k], (n - k) * sizeof(FSon[0]));
      FSon[k] = static_cast<uint16_t>(i);
    }
    for (uint32_t i = 0; i < kT; ++i) {
      const uint32_t k = FSon[i];
      if (k >= kT) {
        FParent[k] = static_cast<uint16_t>(i);
      } else {
        FParent[k] = FParent[k + 1] = static_cast<uint16_t>(i);
      }
    }
  }

  std::array<uint16_t, kT + 1> FFreq{};
  std::array<uint16_t, kT> FSon{};
  std::array<uint16_t, kT + kNChar> FParent{};
};

}  // namespace

void ExpandLzh(TCodecSource& source, TCodecSink& sink, int64_t expandedSize) {
  if (expandedSize <= 0) return;
  auto tree = std::make_unique<TAdaptiveTree>();
  std::vector<uint8_t> windowBuffer(kWindowSize, 0x20);
  uint8_t* const window = windowBuffer.data();
  uint32_t pos = 0;
  int64_t produced = 0;

  uint64_t bits = 0;
  int count = 0;
  const uint8_t* in = nullptr;
  const uint8_t* inEnd = nullptr;
  auto refill = [&] {
    while (count <= 56) {
      if (in == inEnd) [[unlikely]] {
        const TCodecSource::TBlock block = source.NextBlock();
        in = block.Begin;
        inEnd = block.End;
      }
      bits |= static_cast<uint64_t>(*in++) << (56 - count);
      count += 8;
    }
  };

  while (produced < expandedSize) {
    // Walk down from the root, one bit per level.
    const uint16_t* son = tree->Son();
    uint32_t c = son[kR];
    while (c < kT) {
      if (count == 0) [[unlikely]]
        refill();
      c += static_cast<uint32_t>(bits >> 63);
      bits <<= 1;
      --count;
      c = son[c];
    }
    c -= kT;
    tree->Update(c);

    if (c < 256) {
      window[pos] = static_cast<uint8_t>(c);
      ++produced;
      if (++pos == kWindowSize) [[unlikely]] {
        sink.WriteBlock(window, kWindowSize);
        pos = 0;
      }
      continue;
    }

    // The position: a byte whose value selects the upper 6 bits and the length of their
    // code, then the rest of that code; the lowest 6 bits of the result are the lower bits.
    if (count < 16) refill();
    uint32_t i = static_cast<uint32_t>(bits >> 56);
    bits <<= 8;
    count -= 8;
    const uint32_t upper = kPositionCodes.code[i];
    const int more = kPositionCodes.length[i] - 2;
    i = (i << more) | static_cast<uint32_t>(bits >> (64 - more));
    bits <<= more;
    count -= more;
    const uint32_t distance = (upper << 6) | (i & 0x3F);

    const uint32_t length = c - 255 + kThreshold;
    uint32_t from = (pos - distance - 1) & kWindowMask;
    produced += length;
    if (pos + length <= kWindowSize && from + length <= kWindowSize &&
        !(from < pos && pos - from < length)) [[likely]] {
      std::memmove(window + pos, window + from, length);
      pos += length;
      if (pos == kWindowSize) {
        sink.WriteBlock(window, kWindowSize);
        pos = 0;
      }
    } else {
      for (uint32_t k = 0; k < length; ++k) {
        window[pos] = window[from];
        from = (from + 1) & kWindowMask;
        if (++pos == kWindowSize) {
          sink.WriteBlock(window, kWindowSize);
          pos = 0;
        }
      }
    }
  }
  sink.WriteBlock(window, pos);
}

}  // namespace kvr
