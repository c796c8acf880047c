// The LZ77 parse of the LZH encoder, whose adaptive code has no block prices to weigh a
// parse by: hash chains over the last window of input and lazy matching (a match is held
// back one byte to see whether the next position starts a longer one). Input arrives in
// pieces of any size and passes through a buffer of fixed size, so memory does not grow
// with the input.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kvr {

// How hard the match finder looks.
struct TLzEffort {
  int MaxChain;         // candidates tried per position
  uint32_t GoodLength;  // a held-back match this long quarters the search after it
  uint32_t LazyLength;  // a held-back match this long is taken without looking further
  uint32_t NiceLength;  // a match this long ends the search
  uint32_t TooFar;      // a 3-byte match farther back than this is not worth its code
};

// `Window`: bytes kept behind the current position (a power of two); `MaxDistance`: the
// farthest a match may reach back (at most Window); `MaxMatch`: the longest match. The
// sink gets Literal(byte) and Match(length, distance) calls, distance counted from 1.
template <uint32_t Window, uint32_t MaxDistance, uint32_t MaxMatch, class Sink>
class TLzParser {
  static_assert((Window & (Window - 1)) == 0 && MaxDistance <= Window);

 public:
  static constexpr uint32_t kMinMatch = 3;

  TLzParser(Sink& sink, const TLzEffort& effort)
      : FSink(sink),
        FEffort(effort),
        FBuffer(kCapacity),
        FHead(size_t{1} << kHashBits, -1),
        FPrev(Window, -1) {}

  void Write(const uint8_t* data, size_t count) {
    while (count > 0) {
      const size_t n = std::min<size_t>(count, kCapacity - FEnd);
      std::memcpy(FBuffer.data() + FEnd, data, n);
      FEnd += static_cast<uint32_t>(n);
      data += n;
      count -= n;
      Process(false);
    }
  }

  // Parses what is left; the parser is done afterwards.
  void Finish() { Process(true); }

 private:
  static constexpr int kHashBits = 15;
  static constexpr uint32_t kSlide = Window * 4;  // moved out in one go
  static constexpr uint32_t kLookahead = MaxMatch + kMinMatch + 1;
  static constexpr uint32_t kCapacity = Window + kSlide + kLookahead;
  static constexpr uint32_t kMask = Window - 1;

  static uint32_t Hash(const uint8_t* p) {
    const uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16;
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  // Enters position p into its chain; returns the previous head of that chain.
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

  // The longest match at FPos longer than `best` among the candidates from `candidate`
  // on; its length, or `best` when there is none, with its distance in `distance`.
  uint32_t LongestMatch(int32_t candidate, uint32_t best, uint32_t limit, uint32_t& distance) {
    const uint8_t* const base = FBuffer.data();
    const uint8_t* const scan = base + FPos;
    const int32_t lowest = FPos > MaxDistance ? static_cast<int32_t>(FPos - MaxDistance) : 0;
    int chain = FEffort.MaxChain;
    if (best >= FEffort.GoodLength) chain >>= 2;
    const uint32_t nice = std::min(FEffort.NiceLength, limit);
    if (best >= limit) return best;
    while (candidate >= lowest && chain-- > 0) {
      const uint8_t* m = base + candidate;
      if (m[best] == scan[best] && m[0] == scan[0] && m[1] == scan[1]) {
        const uint32_t len = CommonLength(scan, m, limit);
        if (len > best) {
          best = len;
          distance = FPos - static_cast<uint32_t>(candidate);
          if (len >= nice) break;
        }
      }
      const int32_t next = FPrev[static_cast<uint32_t>(candidate) & kMask];
      if (next >= candidate) break;  // the link was reused by a newer position
      candidate = next;
    }
    return best;
  }

  void Process(bool final) {
    while (FPos < FEnd && (final || FEnd - FPos >= kLookahead)) Step();
    if (final && FPending) {
      FSink.Literal(FBuffer[FPos - 1]);
      FPending = false;
    }
    if (FPos >= Window + kSlide) Slide();
  }

  // One position of the lazy parse: finds the match at FPos, then either emits the match
  // held back at FPos - 1 (when it is at least as long) or that position's byte.
  void Step() {
    const uint32_t available = FEnd - FPos;
    const uint32_t heldLength = FMatchLength;
    const uint32_t heldDistance = FMatchDistance;
    uint32_t length = kMinMatch - 1;
    uint32_t distance = 0;
    if (available >= kMinMatch) {
      const int32_t head = Insert(FPos);
      if (head >= 0 && heldLength < FEffort.LazyLength) {
        length = LongestMatch(head, std::max(heldLength, kMinMatch - 1),
                              std::min(available, MaxMatch), distance);
        if (length <= heldLength) length = kMinMatch - 1;
        if (length == kMinMatch && distance > FEffort.TooFar) length = kMinMatch - 1;
      }
    }
    if (heldLength >= kMinMatch && length <= heldLength) {
      FSink.Match(heldLength, heldDistance);
      const uint32_t stop = FPos - 1 + heldLength;
      for (uint32_t p = FPos + 1; p < stop; ++p)
        if (FEnd - p >= kMinMatch) Insert(p);
      FPos = stop;
      FPending = false;
      FMatchLength = kMinMatch - 1;
      return;
    }
    if (FPending) FSink.Literal(FBuffer[FPos - 1]);
    FPending = true;
    FMatchLength = length;
    FMatchDistance = distance;
    ++FPos;
  }

  // Drops the oldest kSlide bytes; the window behind FPos stays whole.
  void Slide() {
    std::memmove(FBuffer.data(), FBuffer.data() + kSlide, FEnd - kSlide);
    FPos -= kSlide;
    FEnd -= kSlide;
    auto shift = [](int32_t& v) { v = v >= static_cast<int32_t>(kSlide) ? v - kSlide : -1; };
    for (int32_t& v : FHead) shift(v);
    for (int32_t& v : FPrev) shift(v);
  }

  Sink& FSink;
  const TLzEffort FEffort;
  std::vector<uint8_t> FBuffer;
  std::vector<int32_t> FHead;
  std::vector<int32_t> FPrev;
  uint32_t FPos = 0;                      // the next position to parse
  uint32_t FEnd = 0;                      // bytes in the buffer
  bool FPending = false;                  // FPos - 1 awaits its decision
  uint32_t FMatchLength = kMinMatch - 1;  // the match found at FPos - 1
  uint32_t FMatchDistance = 0;
};

}  // namespace kvr
