// A cost-driven LZ77 parse for a coder with static codes per block (LH5): the input is
// cut into segments; for every position of a segment the hash chains give each match
// length that a nearer match cannot reach, and a shortest-path search over the segment
// picks literals and matches by their price in bits under the codes the sink reports.
// The sink gets the whole segment's parse at once and makes it one block. Input passes
// through a buffer of fixed size, as in TLzParser.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kvr {

// The price of each symbol in bits, as the sink's codes have it.
struct TLzPrices {
  std::vector<uint32_t> literal;   // by byte
  std::vector<uint32_t> length;    // by match length
  std::vector<uint32_t> distance;  // by distance (from 1), position code and extra bits
};

// `Sink` has:
//   const TLzPrices& Prices() const;
//   // a trial parse of a segment, whose codes then give the prices
//   void PricesFor(const uint32_t* lengths, const uint32_t* distances, size_t count,
//                  const uint8_t* bytes);
//   // the parse of a segment: a length of 1 is the literal at that place of `bytes`
//   void Segment(const uint32_t* lengths, const uint32_t* distances, size_t count,
//                const uint8_t* bytes);
template <uint32_t Window, uint32_t MaxMatch, class Sink>
class TOptimalParser {
  static_assert((Window & (Window - 1)) == 0);

 public:
  static constexpr uint32_t kMinMatch = 3;

  TOptimalParser(Sink& sink, int maxChain, uint32_t fastLength)
      : FSink(sink),
        FMaxChain(maxChain),
        FFastLength(fastLength),
        FHead(size_t{1} << kHashBits, -1),
        FPrev(Window, -1) {}

  void Write(const uint8_t* data, size_t count) {
    while (count > 0) {
      if (FEnd == kCapacity) {
        // Full: parse what has its look-ahead, then drop whole windows from the front.
        while (FEnd - FPos >= kSegment + MaxMatch) ParseSegment(kSegment);
        Slide();
      }
      const size_t n = std::min<size_t>(count, kCapacity - FEnd);
      // The buffer, too, grows with the input up to its fixed size (8 bytes of slack for
      // the word-wise comparisons).
      if (FBuffer.size() < FEnd + n + 8)
        FBuffer.resize(std::min<size_t>(kCapacity + 8, std::max(FBuffer.size() * 2, FEnd + n + 8)));
      std::memcpy(FBuffer.data() + FEnd, data, n);
      FEnd += static_cast<uint32_t>(n);
      data += n;
      count -= n;
    }
  }

  void Finish() {
    while (FPos < FEnd) ParseSegment(std::min(kSegment, FEnd - FPos));
  }

 private:
  static constexpr int kHashBits = 15;
  static constexpr uint32_t kSegment = 16384;
  static constexpr uint32_t kCapacity = Window + 4 * Window + kSegment + MaxMatch;
  static constexpr uint32_t kMask = Window - 1;
  static constexpr uint32_t kMaxCandidates = 24;
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  struct TCandidate {
    uint16_t length;
    uint16_t distance;  // counted from 1; Window fits as Window - 1 + 1 in 16 bits
  };

  static uint32_t Hash(const uint8_t* p) {
    const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16;
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  int32_t Insert(uint32_t p) {
    int32_t& head = FHead[Hash(FBuffer.data() + p)];
    const int32_t previous = head;
    FPrev[p & kMask] = previous;
    head = static_cast<int32_t>(p);
    return previous;
  }

  static uint32_t CommonLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t n = 0;
    while (n + 8 <= limit) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + static_cast<uint32_t>(__builtin_ctzll(x ^ y)) / 8;
      n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
  }

  // Every length the chain can give at p, each with its nearest distance; returns the
  // count (the longest last).
  uint32_t FindMatches(uint32_t p, int32_t candidate, uint32_t limit, TCandidate* out) {
    const uint8_t* const base = FBuffer.data();
    const uint8_t* const scan = base + p;
    const int32_t lowest = p > Window ? static_cast<int32_t>(p - Window) : 0;
    uint32_t best = kMinMatch - 1;
    uint32_t found = 0;
    int chain = FMaxChain;
    while (candidate >= lowest && chain-- > 0) {
      const uint8_t* m = base + candidate;
      if (m[best] == scan[best] && m[0] == scan[0] && m[1] == scan[1]) {
        const uint32_t len = CommonLength(scan, m, limit);
        if (len > best) {
          best = len;
          const TCandidate c{static_cast<uint16_t>(len), static_cast<uint16_t>(p - candidate)};
          if (found == kMaxCandidates) {
            out[found - 1] = c;
          } else {
            out[found++] = c;
          }
          if (len >= limit) break;
        }
      }
      const int32_t next = FPrev[static_cast<uint32_t>(candidate) & kMask];
      if (next >= candidate) break;
      candidate = next;
    }
    return found;
  }

  // The cheapest path through n bytes from FPos under the sink's prices; leaves the parse
  // in FLengths/FDistances (count returned), first symbol first.
  size_t ShortestPath(uint32_t n) {
    const TLzPrices& prices = FSink.Prices();
    const uint8_t* const bytes = FBuffer.data() + FPos;
    std::fill(FCost.begin(), FCost.begin() + n + 1, kInfinite);
    FCost[0] = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t here = FCost[i];
      const uint32_t lit = here + prices.literal[bytes[i]];
      if (lit < FCost[i + 1]) {
        FCost[i + 1] = lit;
        FFrom[i + 1] = 1;
      }
      const TCandidate* c = FCandidates.get() + static_cast<size_t>(i) * kMaxCandidates;
      uint32_t shorter = kMinMatch - 1;
      for (uint32_t k = 0; k < FCount[i]; ++k) {
        const uint32_t dcost = here + prices.distance[c[k].distance];
        const uint32_t top = c[k].length;
        // A match as long as the fast length is taken whole, its shorter forms unpriced.
        const uint32_t from = top >= FFastLength ? top : shorter + 1;
        for (uint32_t len = from; len <= top; ++len) {
          const uint32_t total = dcost + prices.length[len];
          if (total < FCost[i + len]) {
            FCost[i + len] = total;
            FFrom[i + len] = static_cast<uint16_t>(len);
            FFromDistance[i + len] = c[k].distance;
          }
        }
        shorter = top;
      }
    }
    size_t count = 0;
    for (uint32_t i = n; i > 0;) {
      const uint32_t len = FFrom[i];
      FLengths[count] = len;
      FDistances[count] = len == 1 ? 0 : FFromDistance[i];
      ++count;
      i -= len;
    }
    std::reverse(FLengths.begin(), FLengths.begin() + static_cast<std::ptrdiff_t>(count));
    std::reverse(FDistances.begin(), FDistances.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
  }

  void ParseSegment(uint32_t n) {
    ReserveCandidates(n);
    const uint32_t stop = FPos + n;
    // Matches end inside the segment, so that every segment is a block of its own.
    uint32_t skip = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t p = FPos + i;
      FCount[i] = 0;
      if (FEnd - p < kMinMatch) continue;
      const int32_t head = Insert(p);
      if (skip > 0) {
        --skip;
        continue;
      }
      const uint32_t limit = std::min(MaxMatch, stop - p);
      if (head < 0 || limit < kMinMatch) continue;
      TCandidate* out = FCandidates.get() + static_cast<size_t>(i) * kMaxCandidates;
      FCount[i] = static_cast<uint8_t>(FindMatches(p, head, limit, out));
      // Inside a long repeat the positions after its start add little but time.
      if (FCount[i] > 0 && out[FCount[i] - 1].length >= FFastLength)
        skip = out[FCount[i] - 1].length - 1;
    }
    // Two rounds: the first parse sets the prices of the block's own codes, the second
    // parses under them.
    const uint8_t* const bytes = FBuffer.data() + FPos;
    size_t count = ShortestPath(n);
    FSink.PricesFor(FLengths.data(), FDistances.data(), count, bytes);
    count = ShortestPath(n);
    FSink.Segment(FLengths.data(), FDistances.data(), count, bytes);
    FPos = stop;
  }

  // The candidate table (24 per position, 1.5 MiB for a whole segment) and the path
  // tables grow to the longest segment parsed so far, the candidates left uninitialised:
  // a short input (most files of a container) never pays for a whole segment's tables,
  // and only the FCount[i] candidates written at i are ever read.
  void ReserveCandidates(uint32_t n) {
    if (n <= FCandidateRows) return;
    FCandidates.reset(new TCandidate[static_cast<size_t>(n) * kMaxCandidates]);
    FCount.resize(n);
    FCost.resize(n + 1);
    FFrom.resize(n + 1);
    FFromDistance.resize(n + 1);
    FLengths.resize(n);
    FDistances.resize(n);
    FCandidateRows = n;
  }

  // Drops whole windows before the last window behind FPos.
  void Slide() {
    const uint32_t amount = (FPos - Window) / Window * Window;
    if (amount == 0) return;
    std::memmove(FBuffer.data(), FBuffer.data() + amount, FEnd - amount);
    FPos -= amount;
    FEnd -= amount;
    auto shift = [amount](int32_t& v) {
      v = v >= static_cast<int32_t>(amount) ? v - static_cast<int32_t>(amount) : -1;
    };
    for (int32_t& v : FHead) shift(v);
    for (int32_t& v : FPrev) shift(v);
  }

  Sink& FSink;
  const int FMaxChain;
  const uint32_t FFastLength;
  std::vector<uint8_t> FBuffer;
  std::vector<int32_t> FHead;
  std::vector<int32_t> FPrev;
  std::unique_ptr<TCandidate[]> FCandidates;
  uint32_t FCandidateRows = 0;
  std::vector<uint8_t> FCount;
  std::vector<uint32_t> FCost;
  std::vector<uint16_t> FFrom;
  std::vector<uint16_t> FFromDistance;
  std::vector<uint32_t> FLengths;
  std::vector<uint32_t> FDistances;
  uint32_t FPos = 0;
  uint32_t FEnd = 0;
};

}  // namespace kvr
