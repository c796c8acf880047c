// Where the encoders put their bytes: a fixed block buffer in front of the destination
// stream, and an MSB-first bit writer on top of it (the bit order the decoders read).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "util/Streams.h"

namespace kvr {

class TEncodedOutput {
 public:
  explicit TEncodedOutput(TStream& dest) : FDest(dest) {}
  TEncodedOutput(const TEncodedOutput&) = delete;
  TEncodedOutput& operator=(const TEncodedOutput&) = delete;

  void Put(uint8_t b) {
    FBuffer[FLength++] = b;
    if (FLength == FBuffer.size()) [[unlikely]]
      Flush();
  }
  void Put(const uint8_t* data, size_t count) {
    while (count > 0) {
      const size_t n = std::min(count, FBuffer.size() - FLength);
      std::memcpy(FBuffer.data() + FLength, data, n);
      FLength += n;
      data += n;
      count -= n;
      if (FLength == FBuffer.size()) Flush();
    }
  }
  // Hands the buffered bytes to the destination.
  void Flush() {
    FDest.WriteBuffer(FBuffer.data(), FLength);
    FWritten += static_cast<int64_t>(FLength);
    FLength = 0;
  }
  // Bytes put so far, flushed or not.
  int64_t Count() const { return FWritten + static_cast<int64_t>(FLength); }

 private:
  TStream& FDest;
  int64_t FWritten = 0;
  size_t FLength = 0;
  std::array<uint8_t, 65536> FBuffer{};
};

class TBitWriter {
 public:
  explicit TBitWriter(TEncodedOutput& out) : FOut(out) {}

  // The low `n` bits of `value` (n from 0 to 32), most significant first.
  void Put(int n, uint32_t value) {
    if (n == 0) return;
    const uint64_t v = value & ((uint64_t{1} << n) - 1);
    FBits |= v << (64 - FCount - n);
    FCount += n;
    if (FCount >= 32) {
      FOut.Put(static_cast<uint8_t>(FBits >> 56));
      FOut.Put(static_cast<uint8_t>(FBits >> 48));
      FOut.Put(static_cast<uint8_t>(FBits >> 40));
      FOut.Put(static_cast<uint8_t>(FBits >> 32));
      FBits <<= 32;
      FCount -= 32;
    }
  }
  // The top `n` bits of `value` (n from 0 to 64).
  void PutTop(int n, uint64_t value) {
    while (n > 32) {
      Put(32, static_cast<uint32_t>(value >> 32));
      value <<= 32;
      n -= 32;
    }
    if (n > 0) Put(n, static_cast<uint32_t>(value >> (64 - n)));
  }
  // Writes the bits still held, the last byte filled up with 0 bits, and flushes the
  // output.
  void Flush() {
    while (FCount > 0) {
      FOut.Put(static_cast<uint8_t>(FBits >> 56));
      FBits <<= 8;
      FCount -= 8;
    }
    FCount = 0;
    FBits = 0;
    FOut.Flush();
  }

 private:
  TEncodedOutput& FOut;
  uint64_t FBits = 0;
  int FCount = 0;
};

}  // namespace kvr
