// The byte source and byte sink that the decoders of the compressed stream work on.
//
// Both move data in blocks of 8192 bytes, so the decoders touch the streams (and their
// virtual calls) once per block, never per byte. The source unscrambles locked data, reports
// progress and, past the end of the compressed data, yields zero bytes for ever: a short
// stream then decodes into wrong bytes, which the checksum test rejects. The sink sums every
// byte it passes on for that test.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "packages/Compress.h"
#include "util/Streams.h"

namespace kvr {

constexpr size_t kCodecBlockSize = 8192;

class TCodecSource {
 public:
  // Reads `count` bytes of compressed data from the source's position. With `scramble`, each
  // byte is combined by exclusive-or with the bytes of `key`, lowest first, cycling every 4.
  // `progress` may be empty.
  TCodecSource(TStream& source, int64_t count, bool scramble, int32_t key,
               const TShowProgressEvent& progress);
  TCodecSource(const TCodecSource&) = delete;
  TCodecSource& operator=(const TCodecSource&) = delete;

  // The next byte; at the end of the input 0, and Eof() turns true.
  uint8_t ReadByte() {
    if (FPos != FEnd) [[likely]]
      return *FPos++;
    const TBlock block = NextBlock();
    FPos = block.Begin + 1;
    FEnd = block.End;
    return *block.Begin;
  }

  struct TBlock {
    const uint8_t* Begin;
    const uint8_t* End;
  };
  // Hands the rest of the current block, or the next one, to a decoder that reads bytes
  // through its own pointers (and so must not mix this with ReadByte). Past the end it hands
  // out a block of zero bytes, every time it is asked. Never empty.
  TBlock NextBlock();

  bool Eof() const { return FEof; }

  // Raised when a decoder has taken kZeroBlocksPastEnd blocks of zeros past the end of the
  // input. A whole stream never needs more than the few bytes of its bit reader's
  // look-ahead there, so such a stream is damaged or made up; without this, a few bytes
  // claiming gigabytes would be decoded from zeros up to the claim.
  struct EInputExhausted {};
  static constexpr int kZeroBlocksPastEnd = 4;
  // Compressed bytes read from the source so far.
  int64_t BytesRead() const { return FRead; }

 private:
  TStream& FSource;
  const int64_t FTotal;
  int64_t FRead = 0;
  const bool FScramble;
  std::array<uint8_t, 4> FKeyBytes{};
  const TShowProgressEvent& FProgress;
  bool FStopped = false;
  bool FEof = false;
  int FZeroBlocks = 0;
  const uint8_t* FPos = nullptr;
  const uint8_t* FEnd = nullptr;
  // The compressed bytes are read from the stream up to kReadAhead at a time (one call into
  // the file system for eight blocks) and handed out a block at a time; the buffer is no
  // larger than the input.
  void FillAhead(size_t n);
  static constexpr size_t kReadAhead = 8 * kCodecBlockSize;
  std::vector<uint8_t> FAhead;
  size_t FAheadPos = 0;
  size_t FAheadLength = 0;
  static const std::array<uint8_t, 64> FZeros;
};

class TCodecSink {
 public:
  // `size` 0 or more: the bytes past that many are neither passed on nor summed (the LZ
  // decoders copy the last match whole, and that may reach past the expanded size).
  // `limit` above 0: the most bytes the sink passes on; more raise ECodecOutOfMemory.
  explicit TCodecSink(TStream& dest, int64_t size = -1, int64_t limit = 0)
      : FDest(dest), FSize(size), FLimit(limit) {}
  TCodecSink(const TCodecSink&) = delete;
  TCodecSink& operator=(const TCodecSink&) = delete;

  // One byte through the sink's own block buffer.
  void Put(uint8_t b) {
    FBuffer[FLength++] = b;
    if (FLength == kCodecBlockSize) [[unlikely]] {
      WriteBlock(FBuffer.data(), FLength);
      FLength = 0;
    }
  }

  // Bytes that a decoder produced in a window of its own, of any length; a piece that
  // completes a block of 8192 bytes lets other threads run first.
  void WriteBlock(const uint8_t* data, size_t count);

  // Writes what is left in the sink's buffer; call once the decoder is done.
  void Finish();

  uint32_t Checksum() const { return FChecksum; }
  // Bytes passed on to the destination.
  int64_t BytesWritten() const { return FWritten; }

 private:
  TStream& FDest;
  const int64_t FSize;
  const int64_t FLimit;
  uint32_t FChecksum = 0;
  int64_t FWritten = 0;
  size_t FLength = 0;
  std::array<uint8_t, kCodecBlockSize> FBuffer{};
};

}  // namespace kvr
