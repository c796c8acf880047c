// Most-significant-bit-first bit input over the codec's byte source, shared by the LZ
// decoders. The buffer is 64 bits wide and is topped up a byte at a time, so a decoder can
// take a whole symbol with its extra bits after one refill.
#pragma once

#include <cstdint>
#include <cstring>

#include "packages/CompressIO.h"

namespace kvr {

struct TBitReader {
  // The valid bits, at the top; never all 64 of them, so that eight bytes can be loaded
  // below them with one shift by their count. Below them may sit the first bits of the next
  // byte, put there by such a load; they are that byte's own bits.
  uint64_t Bits = 0;
  int Count = 0;  // how many are valid: 0 to 63
  const uint8_t* Pos = nullptr;
  const uint8_t* End = nullptr;
  TCodecSource* Source = nullptr;

  explicit TBitReader(TCodecSource& source) : Source(&source) {}

  // 56 to 63 valid bits afterwards.
  void Refill() {
    while (Count <= 55) {
      if (Pos == End) [[unlikely]] {
        const TCodecSource::TBlock block = Source->NextBlock();
        Pos = block.Begin;
        End = block.End;
      }
      Bits |= static_cast<uint64_t>(*Pos++) << (56 - Count);
      Count += 8;
    }
  }
  // The same, taking eight bytes at once where the block still holds them; only whole bytes
  // count as taken, and adding them sets the count's bits of 8, 16 and 32.
  void RefillWide() {
    if (End - Pos < 8) [[unlikely]] {
      Refill();
      return;
    }
    uint64_t next;
    std::memcpy(&next, Pos, 8);
    Bits |= __builtin_bswap64(next) >> Count;
    Pos += (63 - Count) >> 3;
    Count |= 56;
  }
  // The next n bits (1..32) without taking them; needs n valid bits.
  uint32_t Peek(int n) const { return static_cast<uint32_t>(Bits >> (64 - n)); }
  // Takes n bits (0..Count).
  void Skip(int n) {
    Bits <<= n;
    Count -= n;
  }
  // Takes n bits (0..32), refilling as needed.
  uint32_t Get(int n) {
    if (n == 0) return 0;
    if (Count < n) Refill();
    const uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
};

}  // namespace kvr
