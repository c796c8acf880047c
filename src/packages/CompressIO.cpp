#include "packages/CompressIO.h"

#include <algorithm>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvr {
namespace {

// The sum of `count` bytes, modulo 2^32.
uint32_t ByteSum(const uint8_t* data, size_t count) {
  uint32_t sum = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: the sum of absolute differences from zero adds each half's
  // eight bytes into a 64-bit lane.
  __m128i total = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    total = _mm_add_epi64(total, _mm_sad_epu8(v, zero));
  }
  sum = static_cast<uint32_t>(_mm_cvtsi128_si32(total)) +
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(total, total)));
#endif
  for (; i < count; ++i) sum += data[i];
  return sum;
}

}  // namespace

const std::array<uint8_t, 64> TCodecSource::FZeros{};

TCodecSource::TCodecSource(TStream& source, int64_t count, bool scramble, int32_t key,
                           const TShowProgressEvent& progress)
    : FSource(source),
      FTotal(std::max<int64_t>(count, 0)),
      FScramble(scramble),
      FProgress(progress) {
  const auto k = static_cast<uint32_t>(key);
  for (size_t i = 0; i < 4; ++i) FKeyBytes[i] = static_cast<uint8_t>(k >> (8 * i));
}

TCodecSource::TBlock TCodecSource::NextBlock() {
  if (FPos != FEnd) {  // the rest of the current block first
    const TBlock rest{FPos, FEnd};
    FPos = FEnd = nullptr;
    return rest;
  }
  if (FStopped || FRead >= FTotal) {
    FEof = true;
    if (++FZeroBlocks > kZeroBlocksPastEnd) throw EInputExhausted{};
    return {FZeros.data(), FZeros.data() + FZeros.size()};
  }
  const auto n = static_cast<size_t>(std::min<int64_t>(FTotal - FRead, kCodecBlockSize));
  if (FAheadLength - FAheadPos < n) FillAhead(n);
  uint8_t* const block = FAhead.data() + FAheadPos;
  FAheadPos += n;
  if (FScramble) {
    // The key cycles over every compressed byte after the header, across blocks.
    for (size_t i = 0; i < n; ++i)
      block[i] ^= FKeyBytes[static_cast<size_t>(FRead + static_cast<int64_t>(i)) & 3];
  }
  FRead += static_cast<int64_t>(n);
  if (FProgress) {
    const int64_t total = FTotal;
    int64_t percent = total <= 100000 ? FRead * 100 / total : FRead / (total / 100);
    auto percentage = static_cast<int32_t>(percent);
    FProgress(percentage);
    // The caller wants the expansion to stop: this block is still decoded, nothing after it.
    if (percentage == -1) FStopped = true;
  }
  std::this_thread::yield();
  return {block, block + n};
}

// Reads on: up to kReadAhead bytes in the buffer, as many as the stream gives. Only a block
// the stream cannot complete is a short read, which fails as it always did; so a stream
// that ends early still expands as far as its bytes reach.
void TCodecSource::FillAhead(size_t n) {
  const size_t rest = FAheadLength - FAheadPos;
  const auto want = static_cast<size_t>(std::min<int64_t>(FTotal - FRead, kReadAhead));
  if (FAhead.size() < want) FAhead.resize(want);
  std::memmove(FAhead.data(), FAhead.data() + FAheadPos, rest);
  size_t got = rest;
  while (got < want) {
    const size_t k = FSource.Read(FAhead.data() + got, want - got);
    if (k == 0) break;
    got += k;
  }
  if (got < n) {
    FSource.ReadBuffer(FAhead.data() + got, n - got);
    got = n;
  }
  FAheadPos = 0;
  FAheadLength = got;
}

void TCodecSink::WriteBlock(const uint8_t* data, size_t count) {
  if (count == 0) return;
  // Only the expanded content is passed on and counts in the checksum: the last match of
  // an LZ stream may reach past the expanded size, and those bytes are neither written
  // nor summed, so an accepted stream's checksum is that of the content delivered.
  size_t pass = count;
  if (FSize >= 0)
    pass =
        static_cast<size_t>(std::clamp<int64_t>(FSize - FWritten, 0, static_cast<int64_t>(count)));
  if (pass == 0) return;
  FChecksum += ByteSum(data, pass);
  if (FLimit > 0 && FWritten + static_cast<int64_t>(pass) > FLimit) throw ECodecOutOfMemory(FLimit);
  // Other threads get the processor before a write that completes an 8192-byte block, as
  // before each full output buffer; a decoder handing on several blocks at once yields
  // once for them.
  const int64_t block = static_cast<int64_t>(kCodecBlockSize);
  if ((FWritten + static_cast<int64_t>(pass)) / block != FWritten / block)
    std::this_thread::yield();
  FDest.WriteBuffer(data, pass);
  FWritten += static_cast<int64_t>(pass);
}

void TCodecSink::Finish() {
  WriteBlock(FBuffer.data(), FLength);
  FLength = 0;
}

}  // namespace kvr
